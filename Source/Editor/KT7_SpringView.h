#pragma once
#include <juce_audio_processors/juce_audio_processors.h>

//==============================================================================
/**
    One spring drawn as a column of 20 coils. The lit coils, counted from the bottom, show the
    spring's echo time; their grey level shows how much of the spring the balance lets through.

    A click sets the echo time from the click's height and writes it at once to the state
    property "echotime1" (spring 1) or "echotime2" (any other spring number). Message thread only.
*/
class KT7_SpringView : public juce::Component
{
public:
    /** The view writes its echo-time property into this tree's state. */
    explicit KT7_SpringView (juce::AudioProcessorValueTreeState& valueTreeState);
    ~KT7_SpringView() override;

    /** Sets the lit coils' grey level from a spring level 0 … 1 (clamped) and repaints. */
    void setLevel (float v);

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    /** Grey level of the lit coils, 0.2 … 1. */
    float getBrightness() const noexcept { return brightness; }

    /** Echo time shown, 0 … 1; the owner writes it directly when it reads the state. */
    float echoTime = 0.0f;

    /** 1: the view writes "echotime1"; any other value: "echotime2". */
    int springNumber = 1;

private:
    juce::AudioProcessorValueTreeState& valueTreeState;
    float brightness = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KT7_SpringView)
};
