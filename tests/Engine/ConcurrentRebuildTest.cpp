// Thread safety of the rebuild protocol: a message thread changes spring settings, replaces the
// tree and restores state while an audio thread renders. Run under ThreadSanitizer in CI.

#include "EngineProcessorFixture.h"

#include <atomic>

using namespace enginetest;

namespace
{
    // Exact comparison works because equal settings should lead to identical arithmetic, so no
    // tolerance is needed. The mode counts are compared first, which keeps the loop's index within
    // both frequency arrays.
    bool sameDesign (const BF_SpringReverb& a, const BF_SpringReverb& b)
    {
        if (a.getNumModes() != b.getNumModes())
            return false;

        for (int i = 0; i < a.getNumModes(); ++i)
            if (a.getBaseFrequencies()[i] != b.getBaseFrequencies()[i])
                return false;

        return true;
    }
}

TEST (ConcurrentRebuild, MessageThreadWritesWhileTheAudioThreadRenders)
{
    auto p = makePrepared (44100.0, 256);
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&]
    {
        // The noise is made once and copied into b before each block, since processBlock works in
        // place and would otherwise be fed its own output.
        auto input = noise (2, 256, 21);
        juce::AudioBuffer<float> b (2, 256);
        juce::MidiBuffer midi;

        while (! stop.load())
        {
            b.makeCopyOf (input, true);
            {
                // The lock spans processBlock alone and is released before the sleep below, so the
                // message thread is not kept waiting for it while this thread idles.
                const juce::ScopedLock sl (p->getCallbackLock());
                p->processBlock (b, midi);
            }
            blocks.fetch_add (1);

            // Roughly real time while silent, so designs have time to finish.
            if (p->fadeGain.load() <= 0.0f)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    // Captured before the first change, so each restore in case 3 jumps back to the starting
    // settings.
    juce::MemoryBlock chunk;
    p->getStateInformation (chunk);
    juce::Random rng (3);
    // A reference to the member, not a copied handle: after replaceState it still reaches the tree
    // in use, where a copy would go on writing to the replaced one.
    auto& state = p->parameters.state;

    // 240 passes over six cases run each case 40 times, spread over at least 480 ms by the 2 ms
    // sleeps.
    for (int i = 0; i < 240; ++i)
    {
        switch (i % 6)
        {
            case 0: state.setProperty (idEchoTime1, (double) rng.nextFloat(), nullptr); p->requestSpringRebuild(); break;
            case 1: state.setProperty (idCutoff2, 3.0 + 3.0 * rng.nextDouble(), nullptr); p->requestSpringRebuild(); break;
            case 2:
            {
                // A preset load: hold, replace the whole tree, release.
                p->setSpringsHeld (true);
                // The edits go to a detached copy, so the live tree changes only in replaceState,
                // while the springs are held.
                auto copy = p->parameters.copyState();
                copy.setProperty (idEchoTime2, (double) rng.nextFloat(), nullptr);
                copy.setProperty (idSpread1On, rng.nextBool() ? 1 : 0, nullptr);
                p->parameters.replaceState (copy);
                p->setSpringsHeld (false);
                break;
            }
            case 3: p->setStateInformation (chunk.getData(), (int) chunk.getSize()); break;
            case 4:
            {
                setParameter (*p, paramIdDamping, 100.0f * rng.nextFloat());
                p->resetMeters();
                float a, b, c, d;
                p->getMeterLevels (a, b, c, d);
                (void) p->isFading();
                (void) p->hostPlayPosition.load();
                break;
            }
            default: state.setProperty (idSpread2On, rng.nextBool() ? 1 : 0, nullptr); p->requestSpringRebuild(); break;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    // The last settings must be the ones the springs end up with.
    state.setProperty (idEchoTime1, (double) 0.45f, nullptr);
    state.setProperty (idCutoff1, (double) 4.25f, nullptr);
    state.setProperty (idSpread1On, 0, nullptr);
    p->requestSpringRebuild();

    // Rendering continues during this wait. The limit of 20000 sleeps, at least 20 s, turns a
    // stuck rebuild into a failed expectation instead of a hang.
    for (int i = 0; i < 20000 && (p->rebuildRequested.load() || p->isFading()); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    stop.store (true);
    // After the join nothing renders any more, so spring A can be read below without the lock.
    audio.join();

    EXPECT_FALSE (p->rebuildRequested.load());
    // Guards against a pass in which the audio thread hardly ran.
    EXPECT_GT (blocks.load(), 100);

    BF_SpringReverb expected;
    expected.setSampleRate (true);
    expected.buildModes (0.45f, 4.25f, false);
    EXPECT_TRUE (sameDesign (TA::springA (*p), expected));
}

TEST (ConcurrentRebuild, SettingChangedWhilePrepareToPlayDesignsIsDesignedAfterIt)
{
    // A host thread prepares while the message thread changes a spring setting during the
    // synchronous design (seen by spring A's ready flag dropping); the design has the old
    // setting, so the request must outlive prepareToPlay and the rebuild design the new one.
    auto p = makePrepared (44100.0, 256);
    p->parameters.state.setProperty (idEchoTime1, 0.5, nullptr);
    p->requestSpringRebuild();                     // starts the design threads beforehand
    ASSERT_TRUE (renderUntilRebuilt (*p, 2, 256));

    int overlapped = 0;

    // The design takes a fraction of a millisecond; on a busy machine most attempts miss it.
    for (int attempt = 0; attempt < 500 && overlapped < 3; ++attempt)
    {
        const auto echoTime = (float) (0.1 + 0.0016 * attempt);
        std::atomic<bool> prepared { false };
        std::thread host ([&] { prepare (*p, 44100.0, 256); prepared.store (true); });

        while (TA::springA (*p).ready.load() && ! prepared.load())
            std::this_thread::yield();

        bool during = false;

        if (! prepared.load())
        {
            p->parameters.state.setProperty (idEchoTime1, (double) echoTime, nullptr);
            p->requestSpringRebuild();
            during = ! prepared.load();
        }

        host.join();

        if (! during)
            continue;                              // the design ended before the change: try again

        ++overlapped;
        EXPECT_TRUE (p->rebuildRequested.load()) << "attempt " << attempt;
        ASSERT_TRUE (renderUntilRebuilt (*p, 2, 256));

        BF_SpringReverb expected;
        expected.setSampleRate (true);
        expected.buildModes (echoTime, 5.5f, false);
        EXPECT_TRUE (sameDesign (TA::springA (*p), expected)) << "attempt " << attempt;
    }

    EXPECT_GT (overlapped, 0) << "no change landed inside prepareToPlay's design";
}
