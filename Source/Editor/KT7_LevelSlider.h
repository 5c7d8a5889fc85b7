#pragma once
#include "KT7_LAFColours.h"

//==============================================================================
/**
    Look-and-feel of the level slider that lies over a gain meter: only a small translucent
    rounded thumb, so the meter bars behind it stay visible.
*/
class KT7_LevelSlider : public KT7_LAFColours
{
public:
    KT7_LevelSlider() = default;

    /** Draws the thumb alone: a vertical bar for a horizontal slider, a horizontal bar otherwise. */
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KT7_LevelSlider)
};
