// The spring-rebuild protocol: fade out, silent design on two threads, fade in; holds,
// reversals, prepareToPlay in the middle, and settings changed while designing.

#include "EngineProcessorFixture.h"
#include "SanitizedBuild.h"

using namespace enginetest;

namespace
{
    // Many block counts below rest on this size. At 44.1 kHz a full fade takes 4411 samples, so 9
    // blocks (4608) finish the fade-out and the tenth is the first to start at zero gain, which is
    // where the designs start.
    constexpr int block = 512;

    /** A spring designed directly, for comparing with the processor's. */
    std::unique_ptr<BF_SpringReverb> designed (float echoTime, float cutoff, bool spread)
    {
        auto s = std::make_unique<BF_SpringReverb>();
        s->setSampleRate (true);
        s->buildModes (echoTime, cutoff, spread);
        return s;
    }

    bool sameDesign (const BF_SpringReverb& a, const BF_SpringReverb& b)
    {
        // The mode counts are compared first, so the loop below can index both frequency arrays.
        // The floats are compared exactly, since equal settings must give equal designs.
        if (a.getNumModes() != b.getNumModes() || a.getInputGain() != b.getInputGain())
            return false;

        for (int i = 0; i < a.getNumModes(); ++i)
            if (a.getBaseFrequencies()[i] != b.getBaseFrequencies()[i])
                return false;

        return true;
    }

    void changeEchoTime1 (QuillaneAudioProcessor& p, double value)
    {
        // The property is set before the request because the design takes its settings from the
        // tree. Setting the property alone starts nothing.
        p.parameters.state.setProperty (idEchoTime1, value, nullptr);
        p.requestSpringRebuild();
    }

    std::vector<float> renderBlocks (QuillaneAudioProcessor& p, int numBlocks, int size = block)
    {
        // Feeds both channels but returns channel 0 only, with the blocks joined end to end, so an
        // index into the result counts samples across block borders.
        std::vector<float> out;

        for (int i = 0; i < numBlocks; ++i)
        {
            auto b = renderConstant (p, 2, size, 1.0f);
            out.insert (out.end(), b.getReadPointer (0), b.getReadPointer (0) + size);
        }

        return out;
    }
}

//==============================================================================
TEST (ProcessorRebuild, FadesOutDesignsInSilenceAndFadesBackIn)
{
    // With the dry signal alone and a constant input of 1, each output sample is the fade gain.
    auto p = makePrepared (44100.0, block, false, dryOnly());
    renderBlocks (*p, 2);
    const float step = TA::fadeStep (*p);
    // 1 / 4410, a fade of 0.1 s at 44.1 kHz.
    ASSERT_FLOAT_EQ (step, 0.00022675737f);

    changeEchoTime1 (*p, 0.3);
    setParameter (*p, paramIdDamping, 10.0f);      // a slow parameter, changed during the fade-out

    auto out = renderBlocks (*p, 9);               // 4608 samples: the fade-out ends in block 9
    EXPECT_EQ (TA::smoother (*p, 5).current, 50.0f) << "slow parameters stand still while fading";

    float g = 1.0f;
    int fadeSamples = 0;

    // Repeats the fade with the same float subtraction, one sample at a time. Computing 1 - n *
    // step would round differently and break the exact comparison. The subtraction comes first
    // because the first output sample is already one step below 1.
    while (g > 0.0f)
    {
        g -= step;
        ASSERT_EQ (out[(size_t) fadeSamples], g) << "sample " << fadeSamples;
        ++fadeSamples;
    }

    // Exact arithmetic would reach 0 after 4410 steps. The rounding errors leave a small positive
    // rest there, so one more step is taken and the gain ends just below 0, by less than a step.
    EXPECT_EQ (fadeSamples, 4411);
    EXPECT_GT (g, -step);

    // The remaining 197 of the 4608 samples keep that slightly negative gain; it is not clamped to
    // 0.
    for (size_t i = (size_t) fadeSamples; i < out.size(); ++i)
        ASSERT_EQ (out[i], g) << "the gain rests at its last value for the rest of the block";

    std::vector<float> silent;
    ASSERT_TRUE (renderUntilRebuilt (*p, 2, block, &silent));
    // Without samples the loop below would pass without checking anything.
    ASSERT_FALSE (silent.empty());

    for (float s : silent)
        ASSERT_EQ (s, 0.0f);

    EXPECT_TRUE (TA::springA (*p).ready.load());
    EXPECT_TRUE (TA::springB (*p).ready.load());
    // Only the echo time was changed, so 5.5 and no spread are the settings spring A started with.
    EXPECT_TRUE (sameDesign (TA::springA (*p), *designed (0.3f, 5.5f, false)));
    EXPECT_EQ (TA::smoother (*p, 5).current, 10.0f) << "applied at once after the rebuild";

    auto fadeIn = renderBlocks (*p, 10);
    // The rise starts from the small negative rest of the fade-out, not from 0. Starting the model
    // at 0 would put every sample of the ramp slightly off.
    float rising = g;

    for (size_t i = 0; i < fadeIn.size(); ++i)
    {
        // The clamp gives exactly 1. The 5120 samples rendered here run past the end of the ramp,
        // so the loop checks the resting gain too.
        rising = rising + step > 1.0f ? 1.0f : rising + step;
        ASSERT_EQ (fadeIn[i], rising) << "fade-in sample " << i;
    }

    EXPECT_EQ (p->fadeGain.load(), 1.0f);
    EXPECT_FALSE (p->isFading());
}

TEST (ProcessorRebuild, RequestDuringFadeInReversesIt)
{
    auto p = makePrepared (44100.0, block, false, dryOnly());
    changeEchoTime1 (*p, 0.4);
    renderBlocks (*p, 9);
    ASSERT_TRUE (renderUntilRebuilt (*p, 2, block));

    // 1000 steps up from about 0 give roughly 0.227, which is well inside the fade-in and within
    // the bounds below.
    const auto in = renderBlocks (*p, 1, 1000);
    const float reached = in.back();
    ASSERT_GT (reached, 0.2f);
    ASSERT_LT (reached, 0.25f);

    changeEchoTime1 (*p, 0.5);
    // 700 steps down from 0.227 leave about 0.068, so the gain is still above 0 at the end of this
    // block. The first sample must continue from the value reached, without a jump.
    const auto out = renderBlocks (*p, 1, 700);
    float g = reached;

    for (size_t i = 0; i < out.size(); ++i)
    {
        g = g > 0.0f ? g - TA::fadeStep (*p) : g;
        ASSERT_EQ (out[i], g) << i;
    }

    renderBlocks (*p, 1, 400);                     // the gain reaches 0 inside this block
    EXPECT_LE (p->fadeGain.load(), 0.0f);
    // False although one rebuild has already been completed: this tells whether designs are under
    // way, not whether the threads exist.
    EXPECT_FALSE (TA::designThreadsStarted (*p));
    renderBlocks (*p, 1);
    EXPECT_TRUE (TA::designThreadsStarted (*p)) << "the first block that starts at 0 starts the designs";
    ASSERT_TRUE (renderUntilRebuilt (*p, 2, block));
    EXPECT_TRUE (sameDesign (TA::springA (*p), *designed (0.5f, 5.5f, false)));
}

TEST (ProcessorRebuild, HeldSpringsPostponeTheDesign)
{
    auto p = makePrepared (44100.0, block, false, dryOnly());
    p->setSpringsHeld (true);
    // No rebuild is requested here. The hold alone must leave a request pending, as the check
    // below expects.
    p->parameters.state.setProperty (idCutoff1, 3.5, nullptr);

    const auto out = renderBlocks (*p, 120);       // about 1.4 s
    EXPECT_FALSE (TA::designThreadsStarted (*p));
    EXPECT_TRUE (p->rebuildRequested.load());

    // Starts past the 4411 samples of the fade and past the end of its block at 4608, where the
    // output still carries the small negative rest.
    for (size_t i = 5000; i < out.size(); ++i)
        ASSERT_EQ (out[i], 0.0f);

    p->setSpringsHeld (false);
    // One block is enough, since the gain has been at 0 throughout the hold and no new fade-out is
    // needed.
    renderBlocks (*p, 1);
    EXPECT_TRUE (TA::designThreadsStarted (*p));
    ASSERT_TRUE (renderUntilRebuilt (*p, 2, block));
    EXPECT_TRUE (sameDesign (TA::springA (*p), *designed (0.8f, 3.5f, false)));
}

TEST (ProcessorRebuild, PrepareToPlayEndsARebuildAtOnce)
{
    for (bool duringDesign : { false, true })
    {
        SCOPED_TRACE (duringDesign ? "during the design" : "during the fade-out");
        auto p = makePrepared (44100.0, block, false, dryOnly());
        changeEchoTime1 (*p, 0.25);
        // 3 blocks (1536 samples) stop inside the fade-out; 10 reach the block that starts the
        // designs.
        renderBlocks (*p, duringDesign ? 10 : 3);
        ASSERT_EQ (TA::designThreadsStarted (*p), duringDesign);

        // The new setting must be designed before this returns: nothing is rendered between here
        // and the checks.
        prepare (*p, 44100.0, block);
        EXPECT_FALSE (p->rebuildRequested.load());
        EXPECT_FALSE (TA::designThreadsStarted (*p));
        EXPECT_FALSE (TA::fadingIn (*p));
        EXPECT_EQ (p->fadeGain.load(), 1.0f);
        EXPECT_TRUE (sameDesign (TA::springA (*p), *designed (0.25f, 5.5f, false)));

        const auto out = renderBlocks (*p, 1);
        EXPECT_EQ (*std::min_element (out.begin(), out.end()), 1.0f) << "full gain, no fade-in";
    }
}

TEST (ProcessorRebuild, SettingChangedWhileDesigningIsDesignedToo)
{
    auto p = makePrepared (44100.0, block, false, dryOnly());
    changeEchoTime1 (*p, 0.3);
    renderBlocks (*p, 10);
    ASSERT_TRUE (TA::designThreadsStarted (*p));

    // The second request arrives before the first rebuild is finished. If finishing the 0.3 design
    // also cleared this request, the spring would stay at 0.3.
    changeEchoTime1 (*p, 0.1);
    ASSERT_TRUE (renderUntilRebuilt (*p, 2, block));
    EXPECT_TRUE (sameDesign (TA::springA (*p), *designed (0.1f, 5.5f, false)));
}

TEST (ProcessorRebuild, OnlyASpreadThatReadsAsOneSwitchesSpreadOn)
{
    const auto off = designed (0.8f, 5.5f, false);
    const auto on = designed (0.8f, 5.5f, true);
    // If spread made no difference to the design, every case below would pass whatever the
    // processor did.
    ASSERT_FALSE (sameDesign (*off, *on));

    // Both numbers and text are tried because a property holds text after a state restore. The 2
    // rules out a plain conversion to bool, which would read it as on.
    const std::pair<juce::var, bool> cases[] = { { 1, true }, { "1", true }, { 2, false }, { "2", false },
                                                 { 0, false }, { "", false } };

    for (const auto& [value, spread] : cases)
    {
        auto p = makePrepared (44100.0, block, false, dryOnly());
        p->parameters.state.setProperty (idSpread1On, value, nullptr);
        p->requestSpringRebuild();
        renderBlocks (*p, 10);
        ASSERT_TRUE (renderUntilRebuilt (*p, 2, block));
        EXPECT_TRUE (sameDesign (TA::springA (*p), spread ? *on : *off)) << value.toString();
    }
}

// There is nothing to compare after the reset, so only a crash, a hang or a sanitizer report can
// fail this test.
TEST (ProcessorRebuild, DestroyingDuringADesignWaitsForIt)
{
    auto p = makePrepared (44100.0, block, false, dryOnly());
    changeEchoTime1 (*p, 0.9);
    renderBlocks (*p, 10);
    ASSERT_TRUE (TA::designThreadsStarted (*p));
    p.reset();                                     // ASan reports a use after free if it does not
    SUCCEED();
}

TEST (ProcessorRebuild, DesignThreadsStartWithTheFirstRequestAndEndWithTheProcessor)
{
    const int before = countThreads();
    auto p = makePrepared (44100.0, block, false, dryOnly());
    EXPECT_EQ (countThreads(), before) << "a processor never asked for a rebuild (a scan's probe) starts none";

    for (double echoTime : { 0.3, 0.6 })
    {
        changeEchoTime1 (*p, echoTime);
        // Checked before any block is rendered, so the request itself must start the threads, not
        // processBlock. The second round finds the same count because the threads stay and are
        // reused.
        EXPECT_EQ (countThreads(), before + 2) << "two, started once";
        renderBlocks (*p, 10);
        ASSERT_TRUE (renderUntilRebuilt (*p, 2, block));
        EXPECT_TRUE (sameDesign (TA::springA (*p), *designed ((float) echoTime, 5.5f, false)));
    }

    p.reset();
    EXPECT_TRUE (waitForThreadCount (before)) << countThreads() << " threads, " << before << " before";
}

TEST (ProcessorRebuild, PrepareToPlayDuringAHeldPresetLoadLeavesTheRebuildToTheRelease)
{
    // The load holds the springs, then replaces the tree, then releases them; prepareToPlay may
    // come before or after the replacement. Either way the springs end up designed from the
    // loaded settings and the output comes back.
    for (bool prepareFirst : { true, false })
    {
        SCOPED_TRACE (prepareFirst ? "prepareToPlay before the tree is replaced" : "after");
        auto p = makePrepared (44100.0, block, false, dryOnly());
        // The copy is changed, not the live tree, so a prepareToPlay before the replacement still
        // designs with the old cutoff of 5.5. Only the rebuild after the release can then give
        // 3.5.
        auto loaded = p->parameters.copyState();
        loaded.setProperty (idCutoff1, 3.5, nullptr);

        p->setSpringsHeld (true);

        if (prepareFirst)
            prepare (*p, 44100.0, block);

        p->parameters.replaceState (loaded);

        if (! prepareFirst)
            prepare (*p, 44100.0, block);

        EXPECT_TRUE (p->rebuildRequested.load()) << "the hold still needs its rebuild";
        p->setSpringsHeld (false);

        renderBlocks (*p, 10);
        ASSERT_TRUE (renderUntilRebuilt (*p, 2, block));
        EXPECT_TRUE (sameDesign (TA::springA (*p), *designed (0.8f, 3.5f, false)));
        // 5120 samples, enough for the whole fade-in of about 4411.
        renderBlocks (*p, 10);
        EXPECT_EQ (p->fadeGain.load(), 1.0f);
    }
}

// Not under a sanitizer: its shadow memory reserves far more address space than the cap leaves.
#if ! QUILLANE_SANITIZED
#include <sys/resource.h>

namespace
{
    /** Requests a rebuild with the address space capped just above what is mapped now, so no
        thread stack can be mapped and the design threads cannot start: the output must come
        back with the old designs. With the cap lifted, the next request starts them and the
        new setting is designed. 0 when both happened. */
    int rebuildWithoutThreads()
    {
        auto p = makePrepared (44100.0, block, false, dryOnly());
        const int modesBefore = TA::springA (*p).getNumModes();

        // The mode count is used below to tell the old design from the new one, so the two
        // settings must differ in it.
        if (designed (0.2f, 5.5f, false)->getNumModes() == modesBefore)
            return 2;

        long pages = 0;

        if (FILE* f = std::fopen ("/proc/self/statm", "r"))
        {
            if (std::fscanf (f, "%ld", &pages) != 1)
                pages = 0;

            std::fclose (f);
        }

        rlimit original;
        getrlimit (RLIMIT_AS, &original);
        rlimit capped = original;
        // The first field of statm is the mapped size in pages. 4 << 20 adds 4 MiB for small
        // allocations while rendering. Only the soft limit is lowered, which is why it can be
        // raised again afterwards.
        capped.rlim_cur = (rlim_t) pages * 4096 + (rlim_t) (4 << 20);
        setrlimit (RLIMIT_AS, &capped);

        changeEchoTime1 (*p, 0.2);

        // 20480 samples, more than twice the 4411 a fade takes, so the output has time to fade out
        // and come back.
        for (int i = 0; i < 40; ++i)
            renderBlocks (*p, 1);

        if (p->rebuildRequested.load() || p->fadeGain.load() != 1.0f)
            return 1;

        // The request was given up, so the design from before it must still be in place.
        if (TA::springA (*p).getNumModes() != modesBefore)
            return 3;

        setrlimit (RLIMIT_AS, &original);
        changeEchoTime1 (*p, 0.2);
        renderBlocks (*p, 10);

        if (! renderUntilRebuilt (*p, 2, block))
            return 4;

        return sameDesign (TA::springA (*p), *designed (0.2f, 5.5f, false)) ? 0 : 5;
    }
}

TEST (ProcessorRebuild, DesignThreadsThatCannotStartDoNotSilenceForEver)
{
    // This style runs the test in a freshly started copy of the program, so the address space cap
    // cannot reach the other tests. _Exit hands over the result as the exit code without running
    // static destructors.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (std::_Exit (rebuildWithoutThreads()), testing::ExitedWithCode (0), "");
}
#endif
