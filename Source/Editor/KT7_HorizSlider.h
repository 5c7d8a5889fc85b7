#pragma once
#include "KT7_LAFColours.h"

//==============================================================================
/**
    Look-and-feel of the horizontal balance slider: a double rounded frame, a glowing track bar
    and a round translucent thumb. Serves horizontal sliders only.
*/
class KT7_HorizSlider : public KT7_LAFColours
{
public:
    KT7_HorizSlider() = default;

    /** Draws frame, track and thumb; the thumb outline dims when the slider is disabled. */
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KT7_HorizSlider)
};
