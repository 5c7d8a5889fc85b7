/*
 * Paints a slider from back to front as two nested outlines, a track with a glow in its middle and
 * a thumb at sliderPos.
 */
#include "KT7_HorizSlider.h"
#include "QuillaneColours.h"

namespace
{
    juce::Colour grey (float g, float a = 1.0f) { return juce::Colour::fromFloatRGBA (g, g, g, a); }
}

void KT7_HorizSlider::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                        float, float, juce::Slider::SliderStyle, juce::Slider& slider)
{
    const auto fx = (float) x, fy = (float) y, fw = (float) width, fh = (float) height;
    const juce::PathStrokeType hairline (1.0f);

    juce::Path outerFrame;
    outerFrame.addRoundedRectangle (fx - 8.0f, fy + 0.5f, fw + 14.0f, fh - 1.5f, 7.0f, 7.0f, true, true, true, true);
    g.setColour (grey (0.1f));
    g.strokePath (outerFrame, hairline);

    juce::Path innerFrame;
    innerFrame.addRoundedRectangle (fx - 6.0f, fy + 2.0f, fw + 10.0f, fh - 4.5f, 5.0f, 5.0f, true, true, true, true);
    g.setColour (grey (0.0f));
    g.strokePath (innerFrame, hairline);

    const auto glow = accentColour.brighter (0.4f);
    const auto dim = glow.withBrightness (0.1f);
    // A radial gradient centred near the track's left end, dim at its centre and rim and bright at
    // half the radius. For a width of 200 the radius is about 198, so the glow peaks near x = 106,
    // the middle of the track.
    juce::ColourGradient trackFill (dim, 7.0f, 10.0f, dim, fw + 5.0f, 0.0f, true);
    trackFill.addColour (0.5, glow);
    g.setGradientFill (trackFill);
    g.fillRect (juce::Rectangle<float> (10.0f, (float) (height / 2) - 1.0f, fw + 1.0f, 3.0f));

    juce::Path thumb;
    // The circle is centred at sliderPos - 1 and always spans y = 2 … 16, whatever the slider's
    // height.
    thumb.addEllipse (sliderPos - 8.0f, 2.0f, 14.0f, 14.0f);
    g.setColour (grey (0.2f, 0.6f));
    g.fillPath (thumb);
    g.setColour (slider.isEnabled() ? grey (0.5f) : grey (0.2f));
    g.strokePath (thumb, hairline);
}
