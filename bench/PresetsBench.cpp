// Cost of constructing a processor, which a host pays for every instance and for the probe of
// every scan: once with an empty presets folder, so the 21 factory presets must be written
// (the first scan), and once with the presets already there. The reference is the same
// construction with the presets folder code taken out of the picture: a bare parameter tree
// with the processor's layout, measured in the same run.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "PresetFiles.h"
#include "QuillaneAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace
{
    /** A message manager for the parameter trees, and a private HOME for the presets folder,
        both for the length of one benchmark. */
    class BenchHome
    {
    public:
        BenchHome()
            : root (juce::File::getSpecialLocation (juce::File::tempDirectory)
                        .getChildFile ("quillane-presets-bench-" + juce::Uuid().toString()))
        {
            root.createDirectory();

            if (const char* previous = std::getenv ("HOME"))
            {
                hadHome = true;
                previousHome = previous;
            }

            ::setenv ("HOME", root.getFullPathName().toRawUTF8(), 1);
        }

        ~BenchHome()
        {
            if (hadHome)
                ::setenv ("HOME", previousHome.toRawUTF8(), 1);
            else
                ::unsetenv ("HOME");

            root.deleteRecursively();
        }

        juce::File getPresetsFolder() const
        {
            return PresetFiles::getPresetsFolder (PresetFiles::getProductFolder().getFullPathName());
        }

    private:
        juce::ScopedJuceInitialiser_GUI juce;
        juce::File root;
        juce::String previousHome;
        bool hadHome = false;
    };

    /** The smallest processor that owns the same parameter tree. */
    struct BareProcessor : juce::AudioProcessor
    {
        BareProcessor() : parameters (*this, nullptr, "APVTSQuillanepluginin", QuillaneAudioProcessor::createParameterLayout()) {}

        const juce::String getName() const override                 { return {}; }
        void prepareToPlay (double, int) override                    {}
        void releaseResources() override                             {}
        void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
        double getTailLengthSeconds() const override                 { return 0.0; }
        bool acceptsMidi() const override                            { return false; }
        bool producesMidi() const override                           { return false; }
        juce::AudioProcessorEditor* createEditor() override          { return nullptr; }
        bool hasEditor() const override                              { return false; }
        int getNumPrograms() override                                { return 1; }
        int getCurrentProgram() override                             { return 0; }
        void setCurrentProgram (int) override                        {}
        const juce::String getProgramName (int) override             { return {}; }
        void changeProgramName (int, const juce::String&) override   {}
        void getStateInformation (juce::MemoryBlock&) override       {}
        void setStateInformation (const void*, int) override         {}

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
