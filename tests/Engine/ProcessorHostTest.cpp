// What a host and the other subsystems see of a processor before any audio runs.

#include "EngineProcessorFixture.h"

using namespace enginetest;

TEST (ProcessorHost, AnswersTheHostsQuestions)
{
    // makeProcessor is called with no arguments here, unlike the makePrepared calls that take a
    // rate and block size, so these answers must hold before playback is set up.
    auto p = makeProcessor();
    EXPECT_EQ (p->getName(), "Quillane");
    EXPECT_FALSE (p->acceptsMidi());
    EXPECT_FALSE (p->producesMidi());
    EXPECT_TRUE (p->hasEditor());
    EXPECT_EQ (p->getNumPrograms(), 1);
    EXPECT_EQ (p->getCurrentProgram(), 0);
    EXPECT_EQ (p->getProgramName (0), "");
    EXPECT_EQ (p->getTotalNumInputChannels(), 2);
    EXPECT_EQ (p->getTotalNumOutputChannels(), 2);
    EXPECT_EQ (p->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p->getBus (false, 0)->getName(), "Output");

    // createEditor hands over a raw pointer the caller must delete. Declared after p, the editor
    // is destroyed first, as JUCE requires: an editor must not outlive its processor.
    std::unique_ptr<juce::AudioProcessorEditor> editor (p->createEditor());
    EXPECT_NE (editor, nullptr);
}

// A layout passes only when input and output are the same set and that set is mono or stereo. The
// rows cover both ways to fail: mismatched pairs, and matching pairs that are disabled or wider
// than stereo.
TEST (ProcessorHost, AcceptsOnlyMatchingMonoOrStereoLayouts)
{
    using CS = juce::AudioChannelSet;
    struct Case { CS in, out; bool accepted; };
    const Case cases[] = {
        { CS::mono(), CS::mono(), true },
        { CS::stereo(), CS::stereo(), true },
        { CS::mono(), CS::stereo(), false },
        { CS::stereo(), CS::mono(), false },
        { CS::disabled(), CS::stereo(), false },
        { CS::stereo(), CS::disabled(), false },
        { CS::disabled(), CS::disabled(), false },
        { CS::create5point1(), CS::create5point1(), false },
        { CS::createLCR(), CS::createLCR(), false },
        { CS::stereo(), CS::createLCR(), false },
    };

    auto p = makeProcessor();

    for (const auto& c : cases)
    {
        // A fresh layout for each row, because add appends: a reused one would gather a bus pair
        // per pass.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        // This only asks about the layout and does not apply it, so one processor can serve all
        // the rows.
        EXPECT_EQ (p->checkBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST (ProcessorHost, DeclaresTheFifteenParametersInLayoutOrder)
{
    struct Row { const juce::String* id; const juce::String* name; float min, max, def; };
    // Row order is part of the check: row i is compared with params[i], so moving a parameter in
    // the layout fails here even if its range and default are unchanged.
    const Row rows[] = {
        { &paramIdInputLevel, &paramNameInputLevel, 0, 100, 90 },
        { &paramIdSpringLevel, &paramNameSpringLevel, 0, 100, 70 },
        { &paramIdBalance, &paramNameBalance, -1, 1, 0 },
        { &paramIdDamping, &paramNameDamping, 0, 100, 50 },
        { &paramIdTone, &paramNameTone, 0, 100, 80 },
        { &paramIdBoing, &paramNameBoing, 0, 100, 90 },
        { &paramIdDrive, &paramNameDrive, 0, 100, 0 },
        { &paramIdPredelay, &paramNamePredelay, 1, 100, 1 },
        { &paramIdBand0, &paramNameBand0, -20, 10, -5 },
        { &paramIdBand1, &paramNameBand1, -20, 10, -2 },
        { &paramIdBand2, &paramNameBand2, -20, 10, 0 },
        { &paramIdBand3, &paramNameBand3, -20, 10, 1 },
        { &paramIdBand4, &paramNameBand4, -20, 10, 0 },
        { &paramIdBand5, &paramNameBand5, -20, 10, 1 },
        { &paramIdBand6, &paramNameBand6, -20, 10, 0 },
    };

    auto p = makeProcessor();
    const auto& params = p->getParameters();
    // Fatal on a mismatch, since the loop below indexes params up to 14.
    ASSERT_EQ (params.size(), 15);

    for (int i = 0; i < 15; ++i)
    {
        auto* f = dynamic_cast<juce::AudioParameterFloat*> (params[i]);
        ASSERT_NE (f, nullptr);
        EXPECT_EQ (f->paramID, *rows[i].id);
        EXPECT_EQ (f->getName (100), *rows[i].name);
        EXPECT_EQ (f->range.start, rows[i].min);
        EXPECT_EQ (f->range.end, rows[i].max);
        EXPECT_EQ (f->range.interval, 0.01f);
        EXPECT_EQ (f->get(), rows[i].def) << f->paramID;
        // The same default read a second way, looked up by id instead of by position.
        EXPECT_EQ (parameterValue (*p, *rows[i].id), rows[i].def);
    }

    // Parameter 0 is the input level with its default of 90, shown with two decimals.
    EXPECT_EQ (params[0]->getCurrentValueAsText(), "90.00");
}

TEST (ProcessorHost, NewProcessorHoldsTheStartState)
{
    auto p = makeProcessor();
    const auto& state = p->parameters.state;

    EXPECT_EQ (state.getType(), idTreeType);
    // Properties are listed by index in the order they were first set, so this pins the order as
    // well as the names.
    const juce::Identifier order[] = { idEchoTime1, idEchoTime2, idCutoff1, idCutoff2,
                                       idSpread1On, idSpread2On, idCurrentPreset };
    ASSERT_EQ (state.getNumProperties(), 7);

    for (int i = 0; i < 7; ++i)
        EXPECT_EQ (state.getPropertyName (i), order[i]);

    EXPECT_FALSE (state.hasProperty (idPresetNotes));
    EXPECT_TRUE (state[idEchoTime1].isDouble());
    // These are float values widened to double: 0.8f becomes 0.800000011920929, so an exact
    // comparison with 0.8 would fail. 5.5 has an exact float form and needs no such digits.
    EXPECT_EQ ((double) state[idEchoTime1], 0.800000011920929);
    EXPECT_EQ ((double) state[idEchoTime2], 0.699999988079071);
    EXPECT_EQ ((double) state[idCutoff1], 5.5);
    EXPECT_EQ ((double) state[idCutoff2], 5.099999904632568);
    // The type counts as well as the value: the switches are held as int 0, not as a bool.
    EXPECT_TRUE (state[idSpread1On].isInt());
    EXPECT_EQ ((int) state[idSpread1On], 0);
    EXPECT_EQ ((int) state[idSpread2On], 0);
    EXPECT_TRUE (state[idCurrentPreset].isInt());
    EXPECT_EQ ((int) state[idCurrentPreset], 0);

    EXPECT_FALSE (p->rebuildRequested.load());
    EXPECT_FALSE (p->springsHeld.load());
    EXPECT_EQ (p->fadeGain.load(), 1.0f);
    // Starting at -1 exposes an output left unwritten: a single one among zeros would make the sum
    // -1 instead of 0.
    float a = -1, b = -1, c = -1, d = -1;
    p->getMeterLevels (a, b, c, d);
    EXPECT_EQ (a + b + c + d, 0.0f);
    EXPECT_EQ (p->hostPlayPosition.load(), 0.0);
}

TEST (ProcessorHost, RebuildFlagsFollowTheHoldRules)
{
    auto p = makeProcessor();

    p->setSpringsHeld (true);
    EXPECT_TRUE (p->springsHeld.load());
    EXPECT_TRUE (p->rebuildRequested.load());

    // Holding has just raised the flag. It is lowered by hand so that the next check can tell an
    // ignored request from the old one.
    p->rebuildRequested.store (false);
    p->requestSpringRebuild();
    EXPECT_FALSE (p->rebuildRequested.load()) << "a held processor ignores requests";

    p->setSpringsHeld (false);
    EXPECT_FALSE (p->springsHeld.load());
    EXPECT_FALSE (p->rebuildRequested.load()) << "releasing does not itself request";

    // The same call that did nothing under the hold now raises the flag.
    p->requestSpringRebuild();
    EXPECT_TRUE (p->rebuildRequested.load());

    // Just under full gain still counts as fading, so a gain within 0.00001 of 1 is not rounded up
    // to finished.
    p->fadeGain.store (0.99999f);
    EXPECT_TRUE (p->isFading());
    p->fadeGain.store (1.0f);
    EXPECT_FALSE (p->isFading());
}
