#pragma once

// Helpers for driving a QuillaneAudioProcessor as a host does: prepare, then blocks under the
// callback lock. Header-only; shared by the engine test files.

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "QuillaneAudioProcessor.h"
#include "QuillaneIdentifiers.h"

//==============================================================================
/** Read and write access to the processor's audio-path state, for tests only. */
struct QuillaneAudioProcessorTestAccess
{
    static BF_SpringReverb& springA (QuillaneAudioProcessor& p)              { return p.springA; }
    static BF_SpringReverb& springB (QuillaneAudioProcessor& p)              { return p.springB; }
    static BF_ParameterSmoother& smoother (QuillaneAudioProcessor& p, int i) { return p.smoothers[(size_t) i]; }
    static BF_PeakRing& dryPeaks (QuillaneAudioProcessor& p)                 { return p.dryPeaks; }
    static bool designThreadsStarted (const QuillaneAudioProcessor& p)       { return p.designThreadsStarted; }
    static bool fadingIn (const QuillaneAudioProcessor& p)                   { return p.fadingIn; }
    static float fadeStep (const QuillaneAudioProcessor& p)                  { return p.fadeStep; }
    static bool chainResting (const QuillaneAudioProcessor& p)               { return p.chainResting; }
};

using TA = QuillaneAudioProcessorTestAccess;

namespace enginetest
{
    /** Points HOME at a fresh folder once per test program, so no test writes presets
        into the real user folder. */
    inline void useTemporaryHome()
    {
        static const bool done = []
        {
            char pattern[] = "/tmp/quillane-enginetests-XXXXXX";
            if (const char* dir = mkdtemp (pattern))
                setenv ("HOME", dir, 1);
            unsetenv ("XDG_CONFIG_HOME");
            return true;
        }();
        (void) done;
    }

    inline std::unique_ptr<QuillaneAudioProcessor> makeProcessor (bool mono = false)
    {
        useTemporaryHome();
        auto p = std::make_unique<QuillaneAudioProcessor>();

        if (mono)
        {
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (juce::AudioChannelSet::mono());
            layout.outputBuses.add (juce::AudioChannelSet::mono());
            EXPECT_TRUE (p->setBusesLayout (layout));
        }

        return p;
    }

    inline void setParameter (QuillaneAudioProcessor& p, const juce::String& id, float value)
    {
        auto* param = p.parameters.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }

    inline float parameterValue (QuillaneAudioProcessor& p, const juce::String& id)
    {
        return p.parameters.getRawParameterValue (id)->load();
    }

    inline void prepare (QuillaneAudioProcessor& p, double rate, int blockSize)
    {
        p.setRateAndBufferSizeDetails (rate, blockSize);
        p.prepareToPlay (rate, blockSize);
    }

    /** A processor, given parameter values first, then prepared: the smoothers start on them. */
    inline std::unique_ptr<QuillaneAudioProcessor> makePrepared (double rate = 44100.0, int blockSize = 512,
                                                                 bool mono = false,
                                                                 std::vector<std::pair<juce::String, float>> params = {})
    {
        auto p = makeProcessor (mono);

        for (auto& [id, value] : params)
            setParameter (*p, id, value);

        prepare (*p, rate, blockSize);
        return p;
    }

    /** Runs `buffer` through the processor in place, in blocks whose sizes `nextSize` gives,
        each under the callback lock as a host's audio thread does. */
    inline void renderWith (QuillaneAudioProcessor& p, juce::AudioBuffer<float>& buffer,
                            const std::function<int()>& nextSize)
    {
        juce::MidiBuffer midi;
        int pos = 0;

        while (pos < buffer.getNumSamples())
        {
            const int n = juce::jmin (juce::jmax (1, nextSize()), buffer.getNumSamples() - pos);
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), pos, n);
            const juce::ScopedLock sl (p.getCallbackLock());
            p.processBlock (block, midi);
            pos += n;
        }
    }

    /** Runs `buffer` through the processor in blocks whose sizes cycle through `blockSizes`,
        each under the callback lock, as a host's audio thread does. */
    inline void render (QuillaneAudioProcessor& p, juce::AudioBuffer<float>& buffer, std::vector<int> blockSizes = { 512 })
    {
        size_t which = 0;
        renderWith (p, buffer, [&] { return blockSizes[which++ % blockSizes.size()]; });
    }

    /** One block of `numSamples` samples of `value` on every channel, run through the processor. */
    inline juce::AudioBuffer<float> renderConstant (QuillaneAudioProcessor& p, int numChannels, int numSamples, float value)
    {
        juce::AudioBuffer<float> b (numChannels, numSamples);

        for (int c = 0; c < numChannels; ++c)
            juce::FloatVectorOperations::fill (b.getWritePointer (c), value, numSamples);

        render (p, b, { numSamples });
        return b;
    }

    inline juce::AudioBuffer<float> noise (int numChannels, int numSamples, unsigned seed = 1, float level = 0.5f)
    {
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> dist (-level, level);
        juce::AudioBuffer<float> b (numChannels, numSamples);

        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < numSamples; ++i)
                b.setSample (c, i, dist (rng));

        return b;
    }

    /** Renders silent blocks until the rebuild in progress has completed; false on timeout. */
    inline bool renderUntilRebuilt (QuillaneAudioProcessor& p, int numChannels, int blockSize,
                                    std::vector<float>* output = nullptr)
    {
        for (int i = 0; i < 20000; ++i)
        {
            if (! p.rebuildRequested.load())
                return true;

            auto b = renderConstant (p, numChannels, blockSize, 1.0f);

            if (output != nullptr)
                output->insert (output->end(), b.getReadPointer (0), b.getReadPointer (0) + blockSize);

            if (TA::designThreadsStarted (p))
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        return false;
    }

    inline bool bitEqual (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int numChannels)
    {
        for (int c = 0; c < numChannels; ++c)
            if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
                return false;

        return true;
    }

    /** Index of the first sample where the two buffers differ bit for bit, or -1. */
    inline int firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int numChannels)
    {
        for (int i = 0; i < a.getNumSamples(); ++i)
            for (int c = 0; c < numChannels; ++c)
                if (std::memcmp (a.getReadPointer (c) + i, b.getReadPointer (c) + i, sizeof (float)) != 0)
                    return i;

        return -1;
    }

    /** Threads of this process, from the kernel's list; design threads show up here. */
    inline int countThreads()
    {
        return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
    }

    /** Waits until the process has at most `count` threads; false after `timeoutMs`. A joined
        thread may linger in the kernel's list for a moment after the join returned. */
    inline bool waitForThreadCount (int count, int timeoutMs = 5000)
    {
        for (int waited = 0; waited < timeoutMs; waited += 2)
        {
            if (countThreads() <= count)
                return true;

            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }

        return countThreads() <= count;
    }

    /** Identity settings: the dry signal alone, at full level. */
    inline std::vector<std::pair<juce::String, float>> dryOnly()
    {
        return { { paramIdInputLevel, 100.0f }, { paramIdSpringLevel, 0.0f }, { paramIdDrive, 0.0f } };
    }
}
