// processBlock CPU time per 512-sample stereo block at 44.1 kHz with input in the denormal range
// against ordinary input, both measured in this run. Denormal arithmetic can be a hundred times
// slower on x86 when the host leaves flush-to-zero off (the plug-in wrappers do not set it), so
// the denormal case must stay within twice the normal one. Cases:
//   normal      half-scale noise;
//   denormal    noise scaled to about 1e-39, far below the smallest normal float;
//   tail        half-scale noise once, then silence: the springs' decaying tail passes through
//               the denormal range on its own, as in every song's ending.
// The counter "vsNormal" of each case is its time per block divided by the normal case's.

#include <juce_gui_basics/juce_gui_basics.h>

#include "BenchSupport.h"
#include "QuillaneAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <random>

namespace
{
    constexpr int blockSize = 512;
    constexpr double rate = 44100.0;

    enum InputKind { normalInput = 0, denormalInput, tailInput };

    /** Seconds per block of the normal case, shared by the later cases for their ratio. */
    double normalSecondsPerBlock = 0.0;

    void processBlockWithInput (benchmark::State& state)
    {
        const auto kind = (InputKind) state.range (0);

        BenchHome env;
        auto p = std::make_unique<QuillaneAudioProcessor>();
        p->setRateAndBufferSizeDetails (rate, blockSize);
        p->prepareToPlay (rate, blockSize);

        juce::AudioBuffer<float> source (2, 8 * blockSize);
        std::mt19937 rng (1);
        std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
        const float scale = kind == denormalInput ? 2.0e-39f : 1.0f;

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < source.getNumSamples(); ++i)
                source.setSample (c, i, kind == tailInput ? 0.0f : dist (rng) * scale);

        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        int which = 0;

        if (kind == tailInput)
        {
            // One second of noise excites every mode; the timed blocks are its tail.
            for (int i = 0; i < (int) rate / blockSize; ++i)
            {
                for (int c = 0; c < 2; ++c)
                    for (int n = 0; n < blockSize; ++n)
                        block.setSample (c, n, dist (rng));

                const juce::ScopedLock sl (p->getCallbackLock());
                p->processBlock (block, midi);
            }
        }

        double seconds = 0.0;
        int64_t blocks = 0;

        for (auto _ : state)
        {
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, source, c, (which % 8) * blockSize, blockSize);

            ++which;
            const auto start = std::chrono::steady_clock::now();
            {
                const juce::ScopedLock sl (p->getCallbackLock());
                p->processBlock (block, midi);
            }
            seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            ++blocks;
            benchmark::DoNotOptimize (block.getReadPointer (0));
        }

        const double perBlock = blocks > 0 ? seconds / (double) blocks : 0.0;

        if (kind == normalInput)
            normalSecondsPerBlock = perBlock;

        state.counters["usPerBlock"] = perBlock * 1.0e6;

        if (normalSecondsPerBlock > 0.0)
            state.counters["vsNormal"] = perBlock / normalSecondsPerBlock;
    }
}

// The normal case first: the others divide by it. The tail case times a tail that keeps
// decaying, so its iteration count is capped at about 20 s of audio.
BENCHMARK (processBlockWithInput)->Arg (normalInput)->Arg (denormalInput)->Unit (benchmark::kMicrosecond);
BENCHMARK (processBlockWithInput)->Arg (tailInput)->Iterations (1700)->Unit (benchmark::kMicrosecond);
