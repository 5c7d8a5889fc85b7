// Preset loads and saves on the message thread while the audio thread plays: run under
// ThreadSanitizer in CI.

#include <gtest/gtest.h>

#include "FactoryPresets.h"
#include "PresetsBarTestRig.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using presetsbar::Rig;

TEST (ConcurrentPresetsBar, MenuLoadsWhileTheAudioThreadPlays)
{
    Rig rig;
    auto& p = *rig.processor;
    constexpr int blockSize = 256;

    p.setPlayConfigDetails (2, 2, 44100.0, blockSize);
    p.prepareToPlay (44100.0, blockSize);

    std::atomic<bool> stop { false };
    std::atomic<bool> allFinite { true };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        juce::Random random (7);

        while (! stop.load())
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int n = 0; n < blockSize; ++n)
                    buffer.setSample (ch, n, random.nextFloat() - 0.5f);

            {
                const juce::ScopedLock sl (p.getCallbackLock());
                p.processBlock (buffer, midi);
            }

            for (int ch = 0; ch < 2; ++ch)
                for (int n = 0; n < blockSize; ++n)
                    if (! std::isfinite (buffer.getSample (ch, n)))
                        allFinite = false;

            ++blocks;
        }
    });

    auto waitForFullGain = [&p]
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);

        while ((p.rebuildRequested.load() || p.isFading()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (2));

        return ! p.rebuildRequested.load() && ! p.isFading();
    };

    // Loads, the default springs, the mix lock and a save under a new name, each waiting for
    // the previous redesign to finish, since picks made while the sound fades are ignored.
    const char* picks[] = { "Drums - Flangy", "EP - Room 3", "Synths - Saw Warm", "Guitar - Strings 2" };
    rig.lock.lockOpen = false;

    for (auto* name : picks)
    {
        ASSERT_TRUE (waitForFullGain());
        rig.pick (juce::String (name));
        EXPECT_EQ (rig.box().getText(), juce::String (name));
    }

    ASSERT_TRUE (waitForFullGain());
    rig.pick (4);
    ASSERT_TRUE (waitForFullGain());
    rig.setParam (paramIdDamping, 21.0);
    rig.saveAs ("while playing");
    EXPECT_EQ (rig.box().getText(), "while playing");
    ASSERT_TRUE (waitForFullGain());

    stop = true;
    audio.join();

    EXPECT_TRUE (allFinite.load());
    EXPECT_GT (blocks.load(), 0);
    EXPECT_EQ (p.fadeGain.load(), 1.0f);
    p.releaseResources();
}
