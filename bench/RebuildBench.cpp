// The silence a spring rebuild leaves, with blocks arriving at the pace a host calls them:
// 512-sample blocks at 44.1 kHz, each handed over at its own deadline, so the design threads
// get the wall-clock time they would get in a real session. With the dry signal alone and a
// constant input of 1 each output sample is the fade gain, so the gap is the run of samples
// from the end of the fade-out (gain at or below 0) to the first sample of the fade-in.
// Counters: "gapSamples" and "gapBlocks" (the worst rebuild of the run), "silentBlocks" (the
// whole blocks in the rebuild phase, the rest of the block the fade ends in not counted).

#include <juce_gui_basics/juce_gui_basics.h>

#include "BenchSupport.h"
#include "QuillaneAudioProcessor.h"
#include "QuillaneIdentifiers.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace
{
    void processBlockRebuildGap (benchmark::State& state)
    {
        constexpr int blockSize = 512;
        constexpr double rate = 44100.0;
        const auto blockDuration = std::chrono::duration<double> (blockSize / rate);

        BenchHome env;
        auto processor = std::make_unique<QuillaneAudioProcessor>();

        const auto set = [&processor] (const juce::String& id, float value)
        {
            auto* param = processor->parameters.getParameter (id);
            param->setValueNotifyingHost (param->convertTo0to1 (value));
        };

        set (paramIdInputLevel, 100.0f);
        set (paramIdSpringLevel, 0.0f);
        set (paramIdDrive, 0.0f);
        processor->setRateAndBufferSizeDetails (rate, blockSize);
        processor->prepareToPlay (rate, blockSize);

        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        int worstGap = 0, worstSilentBlocks = 0;
        double echoTime = 0.5;

        for (auto _ : state)
        {
            processor->parameters.state.setProperty (idEchoTime1, echoTime, nullptr);
            echoTime = echoTime == 0.5 ? 0.6 : 0.5;
            processor->requestSpringRebuild();

            auto deadline = std::chrono::steady_clock::now();
            int gap = 0, silentBlocks = 0;
            bool fadeEnded = false, fadingIn = false;

            while (! fadingIn)
            {
                deadline += std::chrono::duration_cast<std::chrono::steady_clock::duration> (blockDuration);
                std::this_thread::sleep_until (deadline);

                for (int c = 0; c < 2; ++c)
                    juce::FloatVectorOperations::fill (block.getWritePointer (c), 1.0f, blockSize);

                const bool rebuildPhase = processor->rebuildRequested.load() && processor->fadeGain.load() <= 0.0f;

                {
                    const juce::ScopedLock sl (processor->getCallbackLock());
                    processor->processBlock (block, midi);
                }

                silentBlocks += rebuildPhase ? 1 : 0;
                const float* out = block.getReadPointer (0);

                for (int i = 0; i < blockSize && ! fadingIn; ++i)
                {
                    if (out[i] <= 0.0f)
                        fadeEnded = true;

                    if (! fadeEnded)
                        continue;

                    if (out[i] > 0.0f)
                        fadingIn = true;
                    else
                        ++gap;
                }
            }

            worstGap = std::max (worstGap, gap);
            worstSilentBlocks = std::max (worstSilentBlocks, silentBlocks);

            // Back to full gain before the next rebuild.
            for (int i = 0; i < 10; ++i)
            {
                const juce::ScopedLock sl (processor->getCallbackLock());
                processor->processBlock (block, midi);
            }
        }

        state.counters["gapSamples"] = worstGap;
        state.counters["gapBlocks"] = (double) worstGap / blockSize;
        state.counters["silentBlocks"] = worstSilentBlocks;
    }
}

BENCHMARK (processBlockRebuildGap)->Iterations (8)->Unit (benchmark::kMillisecond);
