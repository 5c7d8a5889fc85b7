// Editor window: a full offscreen repaint of the 800 x 360 window (budget 2 ms), against the cost
// of filling the same image once, measured in the same run.
#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include "BenchSupport.h"
#include "QuillaneAudioProcessor.h"
#include "QuillaneAudioProcessorEditor.h"

namespace
{
    void BM_EditorFillReference (benchmark::State& state)
    {
        juce::ScopedJuceInitialiser_GUI gui;
        juce::Image image (juce::Image::ARGB, 800, 360, true);
        for (auto _ : state)
        {
            juce::Graphics g (image);
            g.fillAll (juce::Colours::black);
            benchmark::DoNotOptimize (image.getPixelAt (400, 180));
        }
    }

    void BM_EditorFullRepaint (benchmark::State& state)
    {
        BenchHome home;
        QuillaneAudioProcessor processor;
        std::unique_ptr<QuillaneAudioProcessorEditor> editor (new QuillaneAudioProcessorEditor (processor, processor.parameters));
        juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);

        // Lit meters, so their bars are part of the work.
        for (auto* child : editor->getChildren())
            if (auto* meters = dynamic_cast<KT7_GainMeters*> (child))
                meters->setLevels (0.7f, 0.4f);

        for (auto _ : state)
        {
            juce::Graphics g (image);
            editor->paintEntireComponent (g, true);
            benchmark::DoNotOptimize (image.getPixelAt (400, 180));
        }
        state.counters["budget_ms"] = 2.0;
        editor.reset();
    }
}

BENCHMARK (BM_EditorFillReference)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_EditorFullRepaint)->Unit (benchmark::kMicrosecond);
