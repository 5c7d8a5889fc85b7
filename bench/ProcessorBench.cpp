// processBlock cost as a real-time factor: seconds of stereo audio processed per second of
// CPU, with default settings and 512-sample blocks. "awake" feeds continuous noise, so both
// springs run all their modes; "asleep" feeds silence after the tail has died away, so the
// springs sleep and only the filters and the mix run. The counter "xRealTime" is the factor.

#include <juce_gui_basics/juce_gui_basics.h>

#include "QuillaneAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>

namespace
{
    constexpr int blockSize = 512;

    /** Message manager for the parameter tree and a throw-away HOME for the presets folder. */
    class BenchEnvironment
    {
    public:
        BenchEnvironment()
            : root (juce::File::getSpecialLocation (juce::File::tempDirectory)
                        .getChildFile ("quillane-processor-bench-" + juce::Uuid().toString()))
        {
            root.createDirectory();

            if (const char* previous = std::getenv ("HOME"))
                previousHome = previous;

            ::setenv ("HOME", root.getFullPathName().toRawUTF8(), 1);
        }

        ~BenchEnvironment()
        {
            if (previousHome.isNotEmpty())
                ::setenv ("HOME", previousHome.toRawUTF8(), 1);

            root.deleteRecursively();
        }

    private:
        juce::ScopedJuceInitialiser_GUI juce;
        juce::File root;
        juce::String previousHome;
    };

    void processBlockRealTime (benchmark::State& state)
    {
        const double rate = (double) state.range (0);
        const bool awake = state.range (1) != 0;

        BenchEnvironment env;
        auto p = std::make_unique<QuillaneAudioProcessor>();
        p->setRateAndBufferSizeDetails (rate, blockSize);
        p->prepareToPlay (rate, blockSize);

        // Eight blocks of noise, cycled, or silence.
        juce::AudioBuffer<float> source (2, 8 * blockSize);
        std::mt19937 rng (1);
        std::uniform_real_distribution<float> dist (-0.5f, 0.5f);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < source.getNumSamples(); ++i)
                source.setSample (c, i, awake ? dist (rng) : 0.0f);

        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        int which = 0;

        const auto run = [&]
        {
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, source, c, (which % 8) * blockSize, blockSize);

            ++which;
            const juce::ScopedLock sl (p->getCallbackLock());
            p->processBlock (block, midi);
        };

        // Two seconds first: the springs settle awake, or fall asleep on silence.
        for (int i = 0; i < (int) (2.0 * rate) / blockSize; ++i)
            run();

        for (auto _ : state)
        {
            run();
            benchmark::DoNotOptimize (block.getReadPointer (0));
        }

        state.counters["xRealTime"] = benchmark::Counter ((double) state.iterations() * blockSize / rate,
                                                          benchmark::Counter::kIsRate);
    }
}

BENCHMARK (processBlockRealTime)
    ->ArgNames ({ "rate", "awake" })
    ->ArgsProduct ({ { 44100, 48000, 88200, 96000 }, { 1, 0 } })
    ->Unit (benchmark::kMicrosecond);
