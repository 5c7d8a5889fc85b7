#pragma once
#include "KT7_LAFColours.h"

//==============================================================================
/**
    Look-and-feel of the four rotary sliders: a two-layer arc (track and value), a knob of
    three stacked discs, a light pointer, and a borderless read-out below in the read-out font.
*/
class KT7_RotarySlider : public KT7_LAFColours
{
public:
    KT7_RotarySlider() = default;

    /** The read-out font at height 15; also keeps the text box centred. */
    juce::Font getLabelFont (juce::Label&) override;

    /** Draws the whole rotary slider; the slider itself is not consulted, so a disabled one looks
        the same. */
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    /** JUCE's text box with its outline made fully transparent. */
    juce::Label* createSliderTextBox (juce::Slider&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KT7_RotarySlider)
};
