/*
 * Draws nothing but the thumb, with no track or background, so whatever lies beneath the slider
 * stays visible.
 */
#include "KT7_LevelSlider.h"
#include "QuillaneColours.h"

void KT7_LevelSlider::drawLinearSlider (juce::Graphics& g, int, int, int width, int height, float sliderPos,
                                        float, float, juce::Slider::SliderStyle style, juce::Slider&)
{
    juce::Path thumb;
    // Any style other than LinearHorizontal gets the lying thumb of a vertical slider. Either way
    // it is 8 pixels thick along the travel.
    if (style == juce::Slider::LinearHorizontal)
        thumb.addRoundedRectangle (sliderPos - 5.0f, 6.0f, 8.0f, (float) height - 12.0f, 4.0f, 4.0f, true, true, true, true);
    else
        thumb.addRoundedRectangle (1.0f, sliderPos - 5.0f, (float) width - 2.0f, 8.0f, 4.0f, 4.0f, true, true, true, true);

    g.setColour (juce::Colour (accentColour.getHue(), 0.5f, 0.6f, (juce::uint8) 153));
    g.fillPath (thumb);
    g.setColour (juce::Colour::fromFloatRGBA (0.6f, 0.6f, 0.6f, 1.0f));
    g.strokePath (thumb, juce::PathStrokeType (1.0f));
}
