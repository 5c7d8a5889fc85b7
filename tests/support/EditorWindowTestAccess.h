#pragma once
// Test access to the editor window's members, and a fixture that opens one on a fresh processor.
#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>
#include <cstdlib>
#include "QuillaneAudioProcessor.h"
#include "QuillaneAudioProcessorEditor.h"
#include "PresetsTestHome.h"

/** Reaches the window's private members; named as the window's friend. */
struct QuillaneAudioProcessorEditorTestAccess
{
    QuillaneAudioProcessorEditor& e;

    KT7_SpringView& springView (int n) { return n == 1 ? e.springView1 : e.springView2; }
    KT7_FreqDial& freqDial (int n) { return n == 1 ? e.freqDial1 : e.freqDial2; }
    KT7_EQView& eqView() { return e.eqView; }
    KT7_PreDelayDial& preDelayDial() { return e.preDelayDial; }
    KT7_GainMeters& inputMeters() { return e.inputMeters; }
    KT7_GainMeters& springMeters() { return e.springMeters; }
    PluginEditorPresets& presetsBar() { return e.presetsBar; }
    PresetNotes& presetNotes() { return e.presetNotes; }
    PresetsDialog& presetsDialog() { return e.presetsDialog; }
    KT7_InfoWindow& infoWindow() { return e.infoWindow; }
    KT7_InfoButton& infoButton() { return e.infoButton; }
    KT7_LockButton& mixLockButton() { return e.mixLockButton; }
    juce::Slider& balanceSlider() { return e.balanceSlider; }
    juce::Slider& dampingSlider() { return e.dampingSlider; }
    juce::Slider& toneSlider() { return e.toneSlider; }
    juce::Slider& boingSlider() { return e.boingSlider; }
    juce::Slider& driveSlider() { return e.driveSlider; }
    bool spread1On() const { return e.spread1On; }
    bool spread2On() const { return e.spread2On; }
    double lastHostTime() const { return e.lastHostTime; }
    void tick() { e.timerCallback(); }
};

/** A processor with its own HOME and an editor window on it. */
class EditorWindowFixture : public ::testing::Test
{
protected:
    PresetsTestHome home;
    QuillaneAudioProcessor processor;
    std::unique_ptr<QuillaneAudioProcessorEditor> editor { new QuillaneAudioProcessorEditor (processor, processor.parameters) };
    QuillaneAudioProcessorEditorTestAccess access { *editor };

    juce::ValueTree state() { return processor.parameters.state; }

    /** Sets a parameter from its plain value, as a host or a control does. */
    void setParameter (const juce::String& id, float plainValue)
    {
        auto* p = processor.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
    }
};
