// Cost of constructing a processor, which a host pays for every instance and for the probe of
// every scan: once with an empty presets folder, so the 21 factory presets must be written
// (the first scan), and once with the presets already there. The reference is the same
// construction with the presets folder code taken out of the picture: a bare parameter tree
// with the processor's layout, measured in the same run.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "BenchSupport.h"
#include "PresetFiles.h"
#include "QuillaneAudioProcessor.h"
#include "StubAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
    /** The smallest processor that owns the same parameter tree. */
    struct BareProcessor : StubAudioProcessor
    {
        BareProcessor() : parameters (*this, nullptr, "APVTSQuillanepluginin", QuillaneAudioProcessor::createParameterLayout()) {}

        juce::AudioProcessorValueTreeState parameters;
    };

    template <typename Processor>
    void timeConstruction (benchmark::State& state, const BenchHome& home, bool emptyFolderFirst)
    {
        for (auto _ : state)
        {
            if (emptyFolderFirst)
            {
                state.PauseTiming();
                home.getPresetsFolder().deleteRecursively();
                state.ResumeTiming();
            }

            auto processor = std::make_unique<Processor>();
            benchmark::DoNotOptimize (processor.get());

            state.PauseTiming();
            processor.reset();
            state.ResumeTiming();
        }
    }
}

//==============================================================================
static void Presets_ConstructReferenceBareTree (benchmark::State& state)
{
    BenchHome home;
    timeConstruction<BareProcessor> (state, home, false);
}

/** Target: at most 50 ms. */
static void Presets_ConstructWritingFactoryPresets (benchmark::State& state)
{
    BenchHome home;
    timeConstruction<QuillaneAudioProcessor> (state, home, true);
    state.counters["files"] = (double) PresetFiles::listPresetFiles (home.getPresetsFolder()).size();
}

/** Target: at most 5 ms. */
static void Presets_ConstructWithPresetsPresent (benchmark::State& state)
{
    BenchHome home;
    QuillaneAudioProcessor firstScan;
    timeConstruction<QuillaneAudioProcessor> (state, home, false);
}

BENCHMARK (Presets_ConstructReferenceBareTree)->Unit (benchmark::kMillisecond);
BENCHMARK (Presets_ConstructWritingFactoryPresets)->Unit (benchmark::kMillisecond);
BENCHMARK (Presets_ConstructWithPresetsPresent)->Unit (benchmark::kMillisecond);
