// Every factory preset loaded through the presets menu into a running processor: it must
// design, sound and end at full gain, with the tree holding the file's values.

#include <gtest/gtest.h>

#include "FactoryPresets.h"
#include "PresetsBarTestRig.h"

#include <chrono>
#include <cmath>
#include <thread>

using presetsbar::Rig;

namespace
{
    /** Runs blocks of noise through the processor as a host does, under its callback lock,
        and returns the largest output sample (infinity when one is not finite). */
    float runBlocks (QuillaneAudioProcessor& p, juce::AudioBuffer<float>& buffer, juce::Random& random, int blocks)
    {
        juce::MidiBuffer midi;
        float peak = 0.0f;

        for (int b = 0; b < blocks; ++b)
        {
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                for (int n = 0; n < buffer.getNumSamples(); ++n)
                    buffer.setSample (ch, n, (random.nextFloat() * 2.0f - 1.0f) * 0.25f);

            {
                const juce::ScopedLock sl (p.getCallbackLock());
                p.processBlock (buffer, midi);
            }

            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                for (int n = 0; n < buffer.getNumSamples(); ++n)
                {
                    const auto s = buffer.getSample (ch, n);
                    peak = std::isfinite (s) ? juce::jmax (peak, std::abs (s)) : INFINITY;
                }
        }

        return peak;
    }

    /** Plays until a requested redesign has faded back in, or 20 s have passed. */
    bool playUntilFullGain (QuillaneAudioProcessor& p, juce::AudioBuffer<float>& buffer, juce::Random& random)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);

        while ((p.rebuildRequested.load() || p.fadeGain.load() < 1.0f) && std::chrono::steady_clock::now() < deadline)
        {
            runBlocks (p, buffer, random, 1);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        return ! p.rebuildRequested.load() && p.fadeGain.load() == 1.0f;
    }
}

TEST (PresetsBarEndToEnd, EveryFactoryPresetLoadsDesignsAndSounds)
{
    Rig rig;
    auto& p = *rig.processor;
    constexpr int blockSize = 512;

    p.setPlayConfigDetails (2, 2, 48000.0, blockSize);
    p.prepareToPlay (48000.0, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::Random random (1234);

    for (int i = 0; i < FactoryPresets::numPresets; ++i)
    {
        const juce::String name (FactoryPresets::getPreset (i).name);
        SCOPED_TRACE (name);

        rig.pick (name);
        EXPECT_EQ (rig.box().getText(), name);
        EXPECT_EQ (rig.currentPreset(), rig.box().getSelectedId() - 4);
        EXPECT_FALSE (p.springsHeld.load());

        // The tree holds the file's values.
        const auto xml = juce::XmlDocument::parse (rig.folder().getChildFile (name + ".bfpreset"));
        ASSERT_NE (xml, nullptr);

        for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
        {
            const auto id = param->getStringAttribute ("id");
            EXPECT_NEAR (p.parameters.getRawParameterValue (id)->load(), (float) param->getDoubleAttribute ("value"), 1.0e-4f) << id;
        }

        for (const auto& property : { idEchoTime1, idEchoTime2, idCutoff1, idCutoff2, idSpread1On, idSpread2On })
            EXPECT_EQ ((double) rig.state().getProperty (property), xml->getDoubleAttribute (property.toString()))
                << property.toString();

        // Fade out, design on the two threads, fade back in.
        EXPECT_TRUE (playUntilFullGain (p, buffer, random));

        // Then it sounds: finite output, and the springs themselves are heard.
        p.resetMeters();
        const auto peak = runBlocks (p, buffer, random, 40);
        EXPECT_TRUE (std::isfinite (peak));
        EXPECT_GT (peak, 1.0e-3f);

        float dryL, dryR, springL, springR;
        runBlocks (p, buffer, random, 1);
        p.getMeterLevels (dryL, dryR, springL, springR);
        EXPECT_GT (juce::jmax (springL, springR), 1.0e-6f);
        EXPECT_TRUE (std::isfinite (springL) && std::isfinite (springR));
    }

    // A pick whose file has gone bad meanwhile changes nothing and still fades back in.
    const auto before = rig.state().toXmlString();
    rig.folder().getChildFile ("EP - Room 2.bfpreset").replaceWithText ("<APVTSQuillanepluginin");
    rig.pick ("EP - Room 2");

    EXPECT_EQ (rig.state().toXmlString(), before);
    EXPECT_TRUE (playUntilFullGain (p, buffer, random));
    EXPECT_GT (runBlocks (p, buffer, random, 10), 1.0e-3f);

    p.releaseResources();
}
