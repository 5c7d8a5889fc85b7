#pragma once
#include <juce_audio_processors/juce_audio_processors.h>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "KT7_DefaultLookAndFeel.h"
#include "KT7_EQView.h"
#include "KT7_FreqDial.h"
#include "KT7_GainMeters.h"
#include "KT7_HorizSlider.h"
#include "KT7_InfoButton.h"
#include "KT7_InfoWindow.h"
#include "KT7_LockButton.h"
#include "KT7_PreDelayDial.h"
#include "KT7_RotarySlider.h"
#include "KT7_SpringView.h"
#include "PluginEditorPresets.h"
#include "PresetNotes.h"
#include "PresetsDialog.h"
#include "QuillaneAudioProcessor.h"

//==============================================================================
/**
    The plug-in window: 800 x 360 pixels, not resizable, holding every control by value.

    Sliders follow their parameters through attachments. The window mirrors "balance",
    "predelay" and the seven bands into its views, listens to the whole state tree (a new
    "currentpreset" refreshes the views, any other change marks a loaded preset as modified,
    a new echo time or cutoff asks for a spring redesign), toggles the two spread switches on
    click and feeds the gain meters from a 43 ms timer.

    Listener calls can arrive on a host thread (automation, a state flush while the host saves).
    Those never touch a component: they record what needs doing in `pendingWork` and the timer
    carries it out on the message thread.
*/
class QuillaneAudioProcessorEditor : public juce::AudioProcessorEditor,
                                     private juce::Timer,
                                     private juce::ValueTree::Listener,
                                     private juce::AudioProcessorValueTreeState::Listener
{
public:
    /** Builds, lays out and wires the window; called by createEditor on the message thread. */
    QuillaneAudioProcessorEditor (QuillaneAudioProcessor& processor, juce::AudioProcessorValueTreeState& valueTreeState);

    /** Removes both listeners and stops the timer before any member goes. */
    ~QuillaneAudioProcessorEditor() override;

    /** Toggles a spread switch when the click hits one of the two "Spread" labels. */
    void mouseDown (const juce::MouseEvent& event) override;

    /** Background, the two panels, the fixed labels and the separators. */
    void paint (juce::Graphics& g) override;

    /** Places every child at its fixed bounds. */
    void resized() override;

    /** Reads the spring settings, spread switches, predelay and bands from the state into the
        views. Message thread only. */
    void updateFromState();

private:
    //==============================================================================
    void timerCallback() override;
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    void showBalance (float balance);
    void showPredelay (float delayMs);
    void showBand (int band, float dB);
    void markModifiedIfPresetLoaded();
    void runPendingWork();
    void toggleSpread (bool& flag, const juce::Identifier& property);

    /** Bits of `pendingWork`. */
    enum PendingWork : uint32_t
    {
        pendingBalance  = 1u << 0,
        pendingPredelay = 1u << 1,
        pendingBand0    = 1u << 2,   // pendingBand0 << k for band k
        pendingRefresh  = 1u << 9,
        pendingModified = 1u << 10
    };

    //==============================================================================
    QuillaneAudioProcessor& audioProcessor;
    juce::AudioProcessorValueTreeState& valueTreeState;

    /** Gives every text of the window its embedded typeface. Declared before every component,
        so that no font is resolved before it is the default and it outlives them all. */
    juce::SharedResourcePointer<KT7_DefaultLookAndFeel> productDefaultLookAndFeel;

    KT7_SpringView springView1;
    KT7_SpringView springView2;
    KT7_EQView eqView;

    KT7_HorizSlider horizSliderLookAndFeel;
    juce::Slider balanceSlider { juce::Slider::LinearHorizontal, juce::Slider::NoTextBox };

    KT7_RotarySlider rotarySliderLookAndFeel;
    juce::Slider dampingSlider { juce::Slider::RotaryVerticalDrag, juce::Slider::TextBoxBelow };
    juce::Slider driveSlider { juce::Slider::RotaryVerticalDrag, juce::Slider::TextBoxBelow };
    juce::Slider boingSlider { juce::Slider::RotaryVerticalDrag, juce::Slider::TextBoxBelow };
    juce::Slider toneSlider { juce::Slider::RotaryVerticalDrag, juce::Slider::TextBoxBelow };

    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    std::unique_ptr<SliderAttachment> dampingAttachment;
    std::unique_ptr<SliderAttachment> toneAttachment;
    std::unique_ptr<SliderAttachment> boingAttachment;
    std::unique_ptr<SliderAttachment> driveAttachment;
    std::unique_ptr<SliderAttachment> balanceAttachment;

    KT7_GainMeters inputMeters;
    KT7_GainMeters springMeters;
    std::unique_ptr<SliderAttachment> inputLevelAttachment;
    std::unique_ptr<SliderAttachment> springLevelAttachment;

    KT7_FreqDial freqDial1;
    KT7_FreqDial freqDial2;
    KT7_PreDelayDial preDelayDial;

    KT7_LockButton mixLockButton;
    PresetsDialog presetsDialog;
    PresetNotes presetNotes;
    PluginEditorPresets presetsBar;

    KT7_InfoWindow infoWindow;
    KT7_InfoButton infoButton;

    /** Host play position seen at the previous timer tick, in seconds; 0 means none. */
    double lastHostTime = 0.0;

    /** The window's copies of "spread1on" and "spread2on". */
    bool spread1On = false;
    bool spread2On = false;

    /** Parameter values that the deferred work reads. Owned by the parameter tree, written by
        whichever thread changes a parameter, read here with single atomic loads. */
    std::atomic<float>* balanceValue = nullptr;
    std::atomic<float>* predelayValue = nullptr;
    std::array<std::atomic<float>*, 7> bandValues {};

    /** Work a listener call from another thread left for the message thread. Set (fetch_or) by
        any listener thread, taken (exchange) by the timer; the values themselves are re-read from
        the parameters' atomics, so a late run shows the latest value, never a stale one. */
    std::atomic<uint32_t> pendingWork { 0 };

    friend struct QuillaneAudioProcessorEditorTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuillaneAudioProcessorEditor)
};
