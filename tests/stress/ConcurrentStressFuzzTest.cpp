// Parameter fuzz under load: a host thread automates all 15 parameters at random, the message
// thread writes spring settings, loads presets and the default springs, restores state and
// reads the meters, while the audio thread renders blocks of random length. Afterwards the
// output has stayed finite, the rebuild protocol is back to idle at full gain and, once the
// processor is gone, no design thread is left. Run under ThreadSanitizer in CI.

#include "StressFixture.h"

#include "PresetFiles.h"

#include <atomic>
#include <iostream>

using namespace stresstest;

TEST (ConcurrentStressFuzz, AutomationAndSpringChangesWhileRenderingEndIdleAndFinite)
{
    auto p = prepared (48000.0, 1024);
    const auto presets = PresetFiles::listPresetFiles (PresetFiles::getPresetsFolder (p->productFolder));
    ASSERT_FALSE (presets.isEmpty());

    // Let JUCE's own lazily started threads (the timer thread among them) exist before the count.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    const int threadsBefore = countThreads();

    std::atomic<bool> stopHost { false }, stopAudio { false };
    std::atomic<int> blocks { 0 }, nonFiniteBlocks { 0 }, automationSteps { 0 };

    std::thread audio ([&]
    {
        std::mt19937 rng (1);
        std::uniform_int_distribution<int> size (1, 1024);
        const auto source = noise (2, 1024, 2);
        juce::AudioBuffer<float> b (2, 1024);
        juce::MidiBuffer midi;

        while (! stopAudio.load())
        {
            const int n = size (rng);
            juce::AudioBuffer<float> block (b.getArrayOfWritePointers(), 2, 0, n);

            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, source, c, 0, n);

            {
                const juce::ScopedLock sl (p->getCallbackLock());
                p->processBlock (block, midi);
            }

            if (! allFinite (block))
                nonFiniteBlocks.fetch_add (1);

            blocks.fetch_add (1);

            // Roughly real time while silent, so designs can finish.
            if (p->fadeGain.load() <= 0.0f)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    std::thread host ([&]
    {
        std::mt19937 rng (3);
        std::uniform_real_distribution<float> value (0.0f, 1.0f);
        std::uniform_int_distribution<int> which (0, 14);
        const auto& params = p->getParameters();

        while (! stopHost.load())
        {
            auto* param = params[which (rng)];
            param->beginChangeGesture();
            param->setValueNotifyingHost (value (rng));
            param->endChangeGesture();

            // A sweep of all 15 now and then, as a host's automation lanes do at a jump.
            if (automationSteps.fetch_add (1) % 64 == 0)
                for (auto* q : params)
                    q->setValueNotifyingHost (value (rng));

            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    // The message thread (this one): spring settings, presets, default springs, state
    // restores and the editor's meter reads, at random, for a bounded time.
    juce::MemoryBlock chunk;
    p->getStateInformation (chunk);
    juce::Random rng (4);
    auto& state = p->parameters.state;
    const auto end = juce::Time::getMillisecondCounter() + 3000;
    int messageSteps = 0;
    juce::uint32 nextRestore = 0;

    while (juce::Time::getMillisecondCounter() < end)
    {
        // Weighted like a session: mostly the editor's timer, now and then a spring or preset
        // change, rarely a state restore (which designs under the callback lock).
        const int pick = rng.nextInt (100);

        if (pick < 6)        { state.setProperty (idEchoTime1, (double) rng.nextFloat(), nullptr); p->requestSpringRebuild(); }
        else if (pick < 10)  { state.setProperty (idEchoTime2, (double) rng.nextFloat(), nullptr); p->requestSpringRebuild(); }
        else if (pick < 14)  { state.setProperty (idCutoff1, 3.0 + 3.0 * rng.nextDouble(), nullptr); p->requestSpringRebuild(); }
        else if (pick < 18)  { state.setProperty (rng.nextBool() ? idSpread1On : idSpread2On, rng.nextInt (2), nullptr); p->requestSpringRebuild(); }
        else if (pick < 23)  { p->loadDefaultSprings(); }
        else if (pick < 28)  { loadPresetFile (*p, presets[rng.nextInt (presets.size())]); }
        else if (pick < 31 && juce::Time::getMillisecondCounter() > nextRestore)
        {
            p->setStateInformation (chunk.getData(), (int) chunk.getSize());
            nextRestore = juce::Time::getMillisecondCounter() + 250;
        }
        else
        {
            float a, b, c, d;
            p->getMeterLevels (a, b, c, d);
            (void) p->isFading();

            if (rng.nextInt (4) == 0)
                p->resetMeters();
        }

        ++messageSteps;

        // Lets the parameter tree's timer copy the automated values into the tree meanwhile.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1 + rng.nextInt (8));
    }

    stopHost.store (true);
    host.join();

    // The audio thread keeps going until the last request has been served.
    const auto idleBy = juce::Time::getMillisecondCounter() + 20000;

    while ((p->rebuildRequested.load() || p->isFading()) && juce::Time::getMillisecondCounter() < idleBy)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));

    const bool idle = ! p->rebuildRequested.load() && ! p->isFading();
    stopAudio.store (true);
    audio.join();

    std::cout << "[ tally    ] " << blocks.load() << " audio blocks, " << automationSteps.load()
              << " automation steps, " << messageSteps << " message-thread steps" << std::endl;
    RecordProperty ("audioBlocks", blocks.load());
    RecordProperty ("automationSteps", automationSteps.load());
    RecordProperty ("messageSteps", messageSteps);

    EXPECT_GT (blocks.load(), scaled (200, 50));
    EXPECT_GT (messageSteps, 100);
    EXPECT_EQ (nonFiniteBlocks.load(), 0);
    EXPECT_TRUE (idle);
    EXPECT_EQ (p->fadeGain.load(), 1.0f);
    EXPECT_FALSE (p->springsHeld.load());
    EXPECT_FALSE (TA::designThreadsStarted (*p));
    EXPECT_FALSE (TA::fadingIn (*p));
    EXPECT_TRUE (TA::springA (*p).ready.load() && TA::springB (*p).ready.load());
    p.reset();
    EXPECT_TRUE (waitForThreadCount (threadsBefore)) << countThreads() << " threads, " << threadsBefore << " before";
}
