// processBlock cost as a real-time factor: seconds of stereo audio processed per second of
// CPU, with default settings and 512-sample blocks. "awake" feeds continuous noise, so both
// springs run all their modes; "asleep" feeds silence after a stretch of noise whose tail has
// died away, so the springs sleep and the chain rests, as in a session between takes. The counter "xRealTime" is the factor. The same blocks
// run once more through the per-sample chain (the reference the block-wise chain must match
// bit for bit), and "vs_perSample" is the block-wise chain's speed over it, measured in the
// same run.

#include <juce_gui_basics/juce_gui_basics.h>

#include "BenchSupport.h"
#include "QuillaneAudioProcessor.h"
#include "QuillaneIdentifiers.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <tuple>

namespace
{
    constexpr int blockSize = 512;

    /** Seconds of audio per second of CPU of the per-sample chain, one per setting, measured
        once per run (best of three passes of 200 blocks). */
    double perSampleFactor (double rate, bool awake, float drive);

    /** A prepared processor fed cycled noise for two seconds, then, asleep, silence for six. */
    struct Rig
    {
        Rig (double rate, bool awake, float drive, bool perSample)
            : rate (rate), processor (std::make_unique<QuillaneAudioProcessor>()), source (2, 8 * blockSize),
              block (2, blockSize)
        {
            if (drive > 0.0f)
            {
                auto* param = processor->parameters.getParameter (paramIdDrive);
                param->setValueNotifyingHost (param->convertTo0to1 (drive));
            }

            processor->setPerSampleProcessing (perSample);
            processor->setRateAndBufferSizeDetails (rate, blockSize);
            processor->prepareToPlay (rate, blockSize);

            std::mt19937 rng (1);
            std::uniform_real_distribution<float> dist (-0.5f, 0.5f);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < source.getNumSamples(); ++i)
                    source.setSample (c, i, dist (rng));

            // Two seconds of noise; asleep, then silence until the tail has died away.
            for (int i = 0; i < (int) (2.0 * rate) / blockSize; ++i)
                run();

            silent = ! awake;

            for (int i = 0; silent && i < (int) (6.0 * rate) / blockSize; ++i)
                run();
        }

        void run()
        {
            for (int c = 0; c < 2; ++c)
            {
                if (silent)
                    block.clear (c, 0, blockSize);
                else
                    block.copyFrom (c, 0, source, c, (which % 8) * blockSize, blockSize);
            }

            ++which;
            const juce::ScopedLock sl (processor->getCallbackLock());
            processor->processBlock (block, midi);
        }

        double rate;
        std::unique_ptr<QuillaneAudioProcessor> processor;
        juce::AudioBuffer<float> source, block;
        juce::MidiBuffer midi;
        int which = 0;
        bool silent = false;
    };

    double perSampleFactor (double rate, bool awake, float drive)
    {
        static std::map<std::tuple<double, bool, float>, double> measured;
        const auto key = std::make_tuple (rate, awake, drive);

        if (const auto found = measured.find (key); found != measured.end())
            return found->second;

        Rig rig (rate, awake, drive, true);
        double best = 1.0e30;

        for (int pass = 0; pass < 3; ++pass)
        {
            const auto t0 = std::chrono::steady_clock::now();

            for (int i = 0; i < 200; ++i)
                rig.run();

            best = std::min (best, std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count());
        }

        return measured[key] = 200.0 * blockSize / rate / best;
    }

    void runRealTime (benchmark::State& state, double rate, bool awake, float drive, bool perSample)
    {
        BenchHome env;
        const double reference = perSample ? 0.0 : perSampleFactor (rate, awake, drive);
        Rig rig (rate, awake, drive, perSample);

        const auto t0 = std::chrono::steady_clock::now();

        for (auto _ : state)
        {
            rig.run();
            benchmark::DoNotOptimize (rig.block.getReadPointer (0));
        }

        const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
        const double audioSeconds = (double) state.iterations() * blockSize / rate;

        state.counters["xRealTime"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);

        if (! perSample && elapsed > 0.0)
            state.counters["vs_perSample"] = audioSeconds / elapsed / reference;
    }

    void processBlockRealTime (benchmark::State& state)
    {
        runRealTime (state, (double) state.range (0), state.range (1) != 0, 0.0f, false);
    }

    void processBlockRealTimeDrive100 (benchmark::State& state)
    {
        runRealTime (state, (double) state.range (0), true, 100.0f, false);
    }

    void processBlockPerSampleReference (benchmark::State& state)
    {
        runRealTime (state, (double) state.range (0), state.range (1) != 0, (float) state.range (2), true);
    }
}

BENCHMARK (processBlockRealTime)
    ->ArgNames ({ "rate", "awake" })
    ->ArgsProduct ({ { 44100, 48000, 88200, 96000 }, { 1, 0 } })
    ->Unit (benchmark::kMicrosecond);

BENCHMARK (processBlockRealTimeDrive100)
    ->ArgNames ({ "rate" })
    ->Arg (44100)
    ->Unit (benchmark::kMicrosecond);

BENCHMARK (processBlockPerSampleReference)
    ->ArgNames ({ "rate", "awake", "drive" })
    ->Args ({ 44100, 1, 0 })->Args ({ 96000, 1, 0 })->Args ({ 44100, 1, 100 })->Args ({ 44100, 0, 0 })
    ->Unit (benchmark::kMicrosecond);
