#pragma once

// Shared helpers of the stress suite: how hard to push (scaled down under sanitizers), checks
// on whole buffers, and rendering with an arbitrary block partition. Builds on the engine
// tests' fixture, so both suites drive the processor the same way.

#include "EngineProcessorFixture.h"
#include "PresetFiles.h"
#include "SanitizedBuild.h"

#include <cmath>
#include <cstdlib>
#include <thread>

namespace stresstest
{
    using namespace enginetest;

    /** Divisor for loop counts and run times: 1 in a plain build, 4 under a sanitizer, or
        QUILLANE_STRESS_SCALE_DOWN when set (for quick local runs). Never below 1. */
    inline int scaleDown()
    {
        if (const char* v = std::getenv ("QUILLANE_STRESS_SCALE_DOWN"))
            return juce::jmax (1, std::atoi (v));

        return QUILLANE_SANITIZED ? 4 : 1;
    }

    /** `count` scaled down for this build, at least `minimum`. */
    inline int scaled (int count, int minimum = 1)
    {
        return juce::jmax (minimum, count / scaleDown());
    }

    constexpr double supportedRates[] = { 44100.0, 48000.0, 88200.0, 96000.0 };

    /** Points HOME at the suite's temporary folder and lets the first processor write the
        factory presets there. That first processor also restores the default springs, so
        processors made before and after it would not start alike; every comparison in this
        suite runs on processors made after it. */
    inline void ensureHome()
    {
        static const bool done = []
        {
            useTemporaryHome();
            QuillaneAudioProcessor first;
            return true;
        }();
        (void) done;
    }

    /** A processor in the suite's HOME, prepared with the given parameter values. */
    inline std::unique_ptr<QuillaneAudioProcessor> prepared (double rate, int blockSize, bool mono = false,
                                                             std::vector<std::pair<juce::String, float>> params = {})
    {
        ensureHome();
        return makePrepared (rate, blockSize, mono, std::move (params));
    }

    /** True when every sample of the first `numChannels` channels is a finite number. */
    inline bool allFinite (const juce::AudioBuffer<float>& b, int numChannels = -1)
    {
        const int channels = numChannels < 0 ? b.getNumChannels() : numChannels;

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < b.getNumSamples(); ++i)
                if (! std::isfinite (b.getSample (c, i)))
                    return false;

        return true;
    }

    /** Largest magnitude over the first `numChannels` channels from `start` on. */
    inline float peak (const juce::AudioBuffer<float>& b, int numChannels, int start = 0)
    {
        float m = 0.0f;

        for (int c = 0; c < numChannels; ++c)
            for (int i = start; i < b.getNumSamples(); ++i)
                m = juce::jmax (m, std::abs (b.getSample (c, i)));

        return m;
    }

    /** A copy of `input` rendered by a freshly prepared processor in fixed blocks. */
    inline juce::AudioBuffer<float> renderFresh (const juce::AudioBuffer<float>& input, double rate,
                                                 int blockSize, bool mono,
                                                 std::vector<std::pair<juce::String, float>> params = {})
    {
        auto p = prepared (rate, blockSize, mono, params);
        juce::AudioBuffer<float> out;
        out.makeCopyOf (input);
        render (*p, out, { blockSize });
        return out;
    }

    /** Renders noise blocks (without real-time pacing while audible, 1 ms per silent block so
        designs can finish) until the processor is idle at full gain; false after `timeoutMs`. */
    inline bool renderUntilIdle (QuillaneAudioProcessor& p, int numChannels, int blockSize, int timeoutMs = 20000)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        auto input = noise (numChannels, blockSize, 77, 0.25f);
        juce::AudioBuffer<float> b (numChannels, blockSize);

        while (juce::Time::getMillisecondCounter() < deadline)
        {
            if (! p.rebuildRequested.load() && p.fadeGain.load() == 1.0f)
                return true;

            b.makeCopyOf (input, true);
            render (p, b, { blockSize });

            if (p.fadeGain.load() <= 0.0f)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        return false;
    }

    /** A preset load the way the presets bar performs it (hold, replace the tree, release),
        without the bar's checks of the file's values: the processor side alone. */
    inline bool loadPresetFile (QuillaneAudioProcessor& p, const juce::File& file)
    {
        p.setSpringsHeld (true);
        bool loaded = false;

        if (const auto xml = PresetFiles::readPresetFile (file))
        {
            if (xml->getTagName().equalsIgnoreCase (idTreeType.toString()))
            {
                juce::ValueTree newState (idTreeType);
                newState.copyPropertiesAndChildrenFrom (juce::ValueTree::fromXml (*xml), nullptr);
                p.parameters.replaceState (newState);
                loaded = true;
            }
        }

        p.setSpringsHeld (false);
        return loaded;
    }
}
