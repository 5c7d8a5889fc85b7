#pragma once
#include <juce_audio_processors/juce_audio_processors.h>

//==============================================================================
/**
    The predelay read-out in milliseconds (1 … 100), changed by dragging vertically.

    Every step of a drag is written to the "predelay" parameter inside one change gesture per
    drag, so the host records the movement. Message thread only.
*/
class KT7_PreDelayDial : public juce::Component
{
public:
    /** The dial writes the "predelay" parameter of this tree. */
    explicit KT7_PreDelayDial (juce::AudioProcessorValueTreeState& valueTreeState);
    ~KT7_PreDelayDial() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    /** The text the dial shows for a predelay, e.g. "36.0ms". */
    static juce::String formatDelay (float ms);

    /** Predelay shown and edited, ms; the owner writes it from the parameter. */
    float delayMs = 10.0f;

private:
    void endGesture();

    juce::AudioProcessorValueTreeState& valueTreeState;
    float lastDragY = 0.0f;
    bool gestureOpen = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KT7_PreDelayDial)
};
