// The state chunk: layout, round trip, what a restore accepts and refuses, and the redesign
// that every restore performs.

#include "EngineProcessorFixture.h"
#include "HostileTrees.h"
#include "QuillaneStateXml.h"

using namespace enginetest;

namespace
{
    juce::MemoryBlock chunkOf (QuillaneAudioProcessor& p)
    {
        juce::MemoryBlock m;
        p.getStateInformation (m);
        return m;
    }

    juce::MemoryBlock chunkFromXml (const juce::XmlElement& xml)
    {
        // Gives the tree the same wrapping that a saved state has, so a test can alter the XML and
        // still pass the checks on the header.
        juce::MemoryBlock m;
        juce::AudioProcessor::copyXmlToBinary (xml, m);
        return m;
    }

    void restore (QuillaneAudioProcessor& p, const juce::MemoryBlock& m)
    {
        p.setStateInformation (m.getData(), (int) m.getSize());
    }

    /** A spring designed directly, with the processor's own order of calls. */
    std::unique_ptr<BF_SpringReverb> designed (float echoTime, float cutoff, bool spread)
    {
        auto s = std::make_unique<BF_SpringReverb>();
        s->setSampleRate (true);
        s->buildModes (echoTime, cutoff, spread);
        return s;
    }

    bool sameDesign (const BF_SpringReverb& a, const BF_SpringReverb& b)
    {
        // Compares the mode count and the base frequencies only; the count comes first so that the
        // loop stays within both arrays.
        if (a.getNumModes() != b.getNumModes())
            return false;

        for (int i = 0; i < a.getNumModes(); ++i)
            if (a.getBaseFrequencies()[i] != b.getBaseFrequencies()[i])
                return false;

        return true;
    }

    /** A processor whose tree differs from the defaults in parameters and properties. */
    std::unique_ptr<QuillaneAudioProcessor> customised()
    {
        auto p = makePrepared (44100.0, 512, false, { { paramIdInputLevel, 37.5f }, { paramIdBalance, -0.42f },
                                                      { paramIdPredelay, 55.0f }, { paramIdBand3, -12.25f } });
        auto& s = p->parameters.state;
        // Widening a float to double is exact, so narrowing it again gives the very float that the
        // reference design is built with.
        s.setProperty (idEchoTime1, (double) 0.33f, nullptr);
        s.setProperty (idCutoff2, (double) 3.7f, nullptr);
        s.setProperty (idSpread2On, 1, nullptr);
        s.setProperty (idCurrentPreset, 4, nullptr);
        return p;
    }
}

//==============================================================================
TEST (ProcessorState, FreshChunkHasTheFrameworksLayout)
{
    auto p = makeProcessor();
    const auto m = chunkOf (*p);
    const auto* bytes = static_cast<const unsigned char*> (m.getData());

    // The sizes below subtract 9 from an unsigned number, which would wrap round for a smaller
    // chunk. The 9 bytes are 4 of magic, 4 of length and the closing zero.
    ASSERT_GT (m.getSize(), 9u);
    EXPECT_EQ (std::string ((const char*) bytes, 4), "VC2!");
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) (m.getSize() - 9));
    EXPECT_EQ (bytes[m.getSize() - 1], 0);

    const std::string text ((const char*) bytes + 8, m.getSize() - 9);
    EXPECT_EQ (text.find ('\n'), std::string::npos);
    EXPECT_EQ (text.find ('\r'), std::string::npos);
    // rfind with position 0 can match only at the start, so this is a test for the prefix. A space
    // follows the XML declaration where a line break could stand.
    EXPECT_EQ (text.rfind ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <APVTSQuillanepluginin echotime1=", 0), 0u);
}

TEST (ProcessorState, RoundTripRestoresParametersAndProperties)
{
    auto source = customised();
    const auto chunk = chunkOf (*source);

    auto target = makePrepared();
    restore (*target, chunk);

    // Goes through all parameters, not just the four that were changed, so the ones left at their
    // defaults are compared too.
    for (auto* param : source->getParameters())
    {
        auto* f = dynamic_cast<juce::AudioParameterFloat*> (param);
        EXPECT_EQ (parameterValue (*target, f->paramID), f->get()) << f->paramID;
    }

    const auto& s = target->parameters.state;
    EXPECT_TRUE (s[idEchoTime1].isString()) << "restored properties hold text";
    // The text is read as a double and then narrowed, and must give exactly the float that was
    // saved.
    EXPECT_EQ ((float) (double) s[idEchoTime1], 0.33f);
    EXPECT_EQ ((float) (double) s[idEchoTime2], 0.7f);
    EXPECT_EQ ((float) (double) s[idCutoff2], 3.7f);
    EXPECT_EQ ((int) s[idSpread2On], 1);
    EXPECT_EQ ((int) s[idCurrentPreset], 4);

    // The expected designs mix changed and default settings: spring A has only its echo time
    // changed, spring B its cutoff and spread, with its echo time still at 0.7.
    EXPECT_TRUE (sameDesign (TA::springA (*target), *designed (0.33f, 5.5f, false)));
    EXPECT_TRUE (sameDesign (TA::springB (*target), *designed (0.7f, 3.7f, true)));
    EXPECT_EQ (TA::smoother (*target, 2).current, parameterValue (*target, paramIdBalance)) << "snapped, no ramp";

    // The restored text gives back the same chunk.
    const auto again = chunkOf (*target);
    // The properties were numbers when first saved and are text now. Equal bytes show that saving
    // and restoring repeatedly does not alter how they are written.
    EXPECT_EQ (again, chunk);
}

TEST (ProcessorState, RootTagInOtherCaseIsAccepted)
{
    auto source = customised();
    auto xml = source->parameters.copyState().createXml();
    // Differs from the processor's own tag in case only.
    xml->setTagName ("apvtsQUILLANEpluginin");

    auto target = makePrepared();
    restore (*target, chunkFromXml (*xml));
    EXPECT_EQ (parameterValue (*target, paramIdPredelay), 55.0f);
    // The tree takes over the tag as received, and the next save writes it in that spelling. A
    // reader that insisted on the usual case would therefore refuse the processor's own later
    // chunks.
    EXPECT_EQ (target->parameters.state.getType().toString(), "apvtsQUILLANEpluginin");

    const auto later = chunkOf (*target);
    const juce::String text (static_cast<const char*> (later.getData()) + 8, later.getSize() - 9);
    EXPECT_TRUE (text.contains ("<apvtsQUILLANEpluginin ")) << text;
}

TEST (ProcessorState, RefusedChunksLeaveTheTreeButStillRedesign)
{
    auto good = chunkOf (*customised());
    // Points into the good chunk, which must stay unchanged while the cases are cut from it; each
    // altered case is a copy.
    const auto* g = static_cast<const char*> (good.getData());

    // The header alone, with no text after it.
    juce::MemoryBlock eightBytes (g, 8);
    juce::MemoryBlock wrongMagic (good);
    static_cast<char*> (wrongMagic.getData())[2] = '3';
    juce::MemoryBlock zeroLength (good);
    *reinterpret_cast<juce::uint32*> (static_cast<char*> (zeroLength.getData()) + 4) = 0;
    // As a signed 32-bit number this length is -2147483647.
    juce::MemoryBlock negativeLength (good);
    *reinterpret_cast<juce::uint32*> (static_cast<char*> (negativeLength.getData()) + 4) = 0x80000001u;
    // The header still announces the full length, but only half of the chunk is there.
    juce::MemoryBlock truncated (g, good.getSize() / 2);
    // The opposite case: all the bytes are there, but the stated length ends the text after 120 of
    // them, in the middle of the XML.
    juce::MemoryBlock shortLength (good);
    *reinterpret_cast<juce::uint32*> (static_cast<char*> (shortLength.getData()) + 4) = 120;
    // Well formed and correctly wrapped, so only the root tag can get it refused. If it were
    // taken, its echo time of 0.1 would show in the design.
    juce::XmlElement foreign ("SOMEOTHERPLUGIN");
    foreign.setAttribute ("echotime1", 0.1);
    const auto foreignRoot = chunkFromXml (foreign);

    juce::MemoryBlock random (4096);
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    juce::Random rng (77);
    rng.fillBitsRandomly (random.getData(), random.getSize());
    // Keeps the magic so that the reader gets as far as the length, which is set to the largest
    // positive int, far beyond the chunk's real end.
    juce::MemoryBlock randomAfterMagic (good);
    rng.fillBitsRandomly (static_cast<char*> (randomAfterMagic.getData()) + 8, randomAfterMagic.getSize() - 8);
    *reinterpret_cast<juce::uint32*> (static_cast<char*> (randomAfterMagic.getData()) + 4) = 0x7fffffff;

    // Text that ends in the first byte of a multi-byte character, with no zero byte after it:
    // decoding must not read past the chunk (ASan shows it if it does).
    juce::MemoryBlock endsMidCharacter ("VC2!\x03\0\0\0<a\xF0", 11);

    const std::pair<const char*, const juce::MemoryBlock*> cases[] = {
        { "8 bytes", &eightBytes }, { "wrong magic", &wrongMagic }, { "zero length", &zeroLength },
        { "negative length", &negativeLength }, { "truncated", &truncated }, { "short length", &shortLength },
        { "foreign root", &foreignRoot }, { "random bytes", &random }, { "random text", &randomAfterMagic },
        { "ends inside a character", &endsMidCharacter } };

    for (const auto& [name, chunk] : cases)
    {
        SCOPED_TRACE (name);
        // The good chunk holds a damping of 50, so a damaged copy that was taken after all would
        // replace the 22 and change the tree.
        auto p = makePrepared (44100.0, 512, false, { { paramIdDamping, 22.0f } });
        const auto before = p->parameters.copyState().toXmlString();

        // Changed on the tree without a rebuild request: only a redesign picks it up.
        p->parameters.state.setProperty (idEchoTime1, (double) 0.15f, nullptr);
        const auto expected = p->parameters.copyState().toXmlString();
        ASSERT_NE (before, expected);

        restore (*p, *chunk);
        // Two separate rules: the refused chunk changes nothing in the tree, yet the springs are
        // designed again from what the tree holds. The design is finished when the restore
        // returns, with no request left for the audio thread.
        EXPECT_EQ (p->parameters.copyState().toXmlString(), expected);
        EXPECT_TRUE (sameDesign (TA::springA (*p), *designed (0.15f, 5.5f, false)));
        EXPECT_FALSE (p->rebuildRequested.load());
    }

    auto p = makePrepared();
    p->setStateInformation (nullptr, 0);
    // The data is valid and only the size is negative, so the size has to be checked before
    // anything is read.
    p->setStateInformation (good.getData(), -5);
    EXPECT_EQ (parameterValue (*p, paramIdDamping), 50.0f);
}

TEST (ProcessorState, EachRestoreDesignsBothSprings)
{
    auto p = makePrepared();
    juce::XmlElement foreign ("Other");
    // This chunk is refused for its root tag, so both restores below leave the tree alone and
    // whatever changes in the springs comes from the redesign.
    const auto chunk = chunkFromXml (foreign);

    p->parameters.state.setProperty (idCutoff1, (double) 3.2f, nullptr);
    restore (*p, chunk);
    EXPECT_TRUE (sameDesign (TA::springA (*p), *designed (0.8f, 3.2f, false)));

    p->parameters.state.setProperty (idCutoff1, (double) 4.4f, nullptr);
    // The second restore changes one setting of each spring, so neither a design kept from the
    // first restore nor a redesign of one spring alone would pass.
    p->parameters.state.setProperty (idEchoTime2, (double) 0.2f, nullptr);
    restore (*p, chunk);
    EXPECT_TRUE (sameDesign (TA::springA (*p), *designed (0.8f, 4.4f, false)));
    EXPECT_TRUE (sameDesign (TA::springB (*p), *designed (0.2f, 5.1f, false)));
}

TEST (ProcessorState, RestoreChangesTheSoundAtOnceWithoutAFade)
{
    auto source = makePrepared (44100.0, 512, false, dryOnly());
    const auto chunk = chunkOf (*source);

    auto p = makePrepared();
    // Runs the default settings first, so the processor has sound and smoother values of its own
    // that the restore must not let through.
    renderConstant (*p, 2, 2048, 0.5f);
    restore (*p, chunk);
    EXPECT_EQ (p->fadeGain.load(), 1.0f);
    EXPECT_FALSE (p->rebuildRequested.load());

    const auto in = noise (2, 4096, 12);
    auto out = in;
    // 333 does not divide 4096: twelve such blocks leave 100 samples. A ramp from the old settings
    // would already break the bit-exact comparison in the first block.
    render (*p, out, { 333 });
    EXPECT_TRUE (bitEqual (in, out, 2)) << "the restored identity settings hold from the first sample";
}

TEST (ProcessorState, MissingSpringPropertiesDesignWithTheStartValues)
{
    auto xml = makeProcessor()->parameters.copyState().createXml();
    xml->removeAttribute (idCutoff1);
    xml->removeAttribute (idEchoTime2);
    // Present but zero, unlike the two removed above. It must lead to the start value of 5.1 as
    // well.
    xml->setAttribute (idCutoff2, "0");

    auto p = makePrepared();
    restore (*p, chunkFromXml (*xml));
    // The start value is used for the design only; it is not written into the tree.
    EXPECT_FALSE (p->parameters.state.hasProperty (idCutoff1));
    EXPECT_TRUE (sameDesign (TA::springA (*p), *designed (0.8f, 5.5f, false)));
    EXPECT_TRUE (sameDesign (TA::springB (*p), *designed (0.7f, 5.1f, false)));
    // Two springs without modes would also compare as equal, so this makes sure that the designs
    // above are real ones.
    EXPECT_GT (TA::springA (*p).getNumModes(), 0);
}

TEST (ProcessorState, RestoreDuringABackgroundDesignWaitsForIt)
{
    auto p = makePrepared (44100.0, 512, false, dryOnly());
    p->parameters.state.setProperty (idEchoTime1, 0.6, nullptr);
    p->requestSpringRebuild();

    // The fade-out takes 4411 samples, so the tenth block starts at zero gain and sets the designs
    // going.
    for (int i = 0; i < 10; ++i)
        renderConstant (*p, 2, 512, 1.0f);

    ASSERT_TRUE (TA::designThreadsStarted (*p));
    // The restore has to wait for the threads. Otherwise their design for 0.6 could still be
    // written into the springs after, or during, the one for 0.33.
    restore (*p, chunkOf (*customised()));
    EXPECT_TRUE (sameDesign (TA::springA (*p), *designed (0.33f, 5.5f, false)));
    EXPECT_TRUE (renderUntilRebuilt (*p, 2, 512)) << "the rebuild in flight still completes";
    // Checked again because completing the earlier rebuild must not bring back the echo time it
    // was requested with.
    EXPECT_TRUE (sameDesign (TA::springA (*p), *designed (0.33f, 5.5f, false)));
}

//==============================================================================
namespace
{
    /** A chunk around raw text, without the trailing zero, so nothing follows the text. */
    juce::MemoryBlock chunkOfText (const std::string& text)
    {
        juce::MemoryBlock m;
        m.append ("VC2!", 4);
        // Keeps the length little-endian on any machine, as the chunk layout requires.
        const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) text.size());
        m.append (&length, 4);
        m.append (text.data(), text.size());
        return m;
    }

    std::string textOf (const juce::MemoryBlock& chunk)
    {
        // Drops the 8 header bytes and the closing zero. It suits chunks saved by the processor;
        // one from chunkOfText has no closing zero and would lose its last character.
        return { static_cast<const char*> (chunk.getData()) + 8, chunk.getSize() - 9 };
    }
}

TEST (ProcessorState, HostileChunksAreRefusedOrTakenQuicklyAndNeverGrowTheState)
{
    auto p = makePrepared();
    const auto fresh = chunkOf (*p);

    // The largest state a user can have: notes at their cap, every character in its widest escape.
    p->parameters.state.setProperty (idPresetNotes, juce::String::repeatedString (juce::String::charToString (0x10ffff),
                                                                                  QuillaneStateXml::maxNotesChars), nullptr);
    // Serves as the upper bound for every state saved in the loop below.
    const auto largestState = chunkOf (*p).getSize();

    for (const auto& c : hostiletrees::cases (textOf (fresh)))
    {
        SCOPED_TRACE (c.name);
        const auto chunk = chunkOfText (c.text);
        juce::String before;

        // The second function puts the fresh state back and records the tree, so that the
        // comparison for a refused chunk does not depend on what an earlier case left behind.
        const auto fastest = hostiletrees::fastestOfThreeMs ([&] { restore (*p, chunk); }, [&]
        {
            restore (*p, fresh);
            before = p->parameters.copyState().toXmlString();
        });

        EXPECT_LT (fastest, hostiletrees::hangGuardMs);

        // A refused chunk leaves the tree exactly as recorded. One that is taken must end with its
        // notes at the cap, neither longer nor dropped.
        if (c.outcome == hostiletrees::Outcome::refused)
            EXPECT_EQ (p->parameters.copyState().toXmlString(), before);
        else
            EXPECT_EQ (p->parameters.state.getProperty (idPresetNotes).toString().length(), QuillaneStateXml::maxNotesChars);

        for (auto* parameter : p->getParameters())
            EXPECT_TRUE (std::isfinite (parameter->getValue()));

        // Whatever was taken, the state saved from it passes the reader again.
        const auto saved = chunkOf (*p);
        EXPECT_NE (QuillaneStateXml::parseStateChunk (saved.getData(), (int) saved.getSize()), nullptr);
        EXPECT_LE (saved.getSize(), largestState);
    }
}

TEST (ProcessorState, EverySavedStateHoldsAValueForEveryParameter)
{
    const auto freshTree = makeProcessor()->parameters.copyState().createXml();

    // Each restore starts from a tone of 33, off its default of 80; the predelay stands at its
    // default. A parameter without a child keeps its value, a child without a readable value
    // gives the default.
    const struct { const char* what; std::function<void (juce::XmlElement&)> spoil; float tone; } cases[] = {
        { "no PARAM children", [] (juce::XmlElement& t) { t.deleteAllChildElements(); }, 33.0f },
        { "no values", [] (juce::XmlElement& t) { for (auto* c : t.getChildIterator()) c->removeAttribute ("value"); }, 80.0f },
        { "values of nan", [] (juce::XmlElement& t) { for (auto* c : t.getChildIterator()) c->setAttribute ("value", "nan"); }, 80.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A copy for each case, so the damage done by one does not carry over to the next.
        auto tree = *freshTree;
        c.spoil (tree);
        auto p = makePrepared (44100.0, 512, false, { { paramIdTone, 33.0f } });
        restore (*p, chunkFromXml (tree));

        const auto chunk = chunkOf (*p);
        const auto saved = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
        // All 15 parameters must be written, even when the restored tree had no children for them.
        ASSERT_EQ (saved->getNumChildElements(), 15);

        for (auto* child : saved->getChildIterator())
            EXPECT_TRUE (child->hasAttribute ("value")) << child->getStringAttribute ("id");

        // The saved text and the live parameter are both checked, since a state that only sounds
        // right could still be saved with a different value.
        EXPECT_EQ ((float) saved->getChildByAttribute ("id", paramIdTone)->getDoubleAttribute ("value"), c.tone);
        EXPECT_EQ ((float) saved->getChildByAttribute ("id", paramIdPredelay)->getDoubleAttribute ("value"), 1.0f);
        EXPECT_EQ (parameterValue (*p, paramIdTone), c.tone);
    }
}

TEST (ProcessorState, TheLargestTreeTheCapsAdmitIsRestoredQuicklyAndSavedBackWhole)
{
    auto p = makePrepared();
    const auto chunk = chunkFromXml (*hostiletrees::largestAdmittedTree (p->parameters.copyState().createXml()));
    const auto fastest = hostiletrees::fastestOfThreeMs ([&] { restore (*p, chunk); });

    EXPECT_LT (fastest, hostiletrees::hangGuardMs);

    const auto saved = chunkOf (*p);
    const auto reread = QuillaneStateXml::parseStateChunk (saved.getData(), (int) saved.getSize());
    ASSERT_NE (reread, nullptr);
    // Wrapping the parsed tree again must give the same bytes, so the reader neither drops nor
    // changes anything in a tree that is at the limits.
    EXPECT_EQ (chunkFromXml (*reread), saved);
}
