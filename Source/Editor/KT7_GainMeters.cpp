/*
 * Peaks enter through setLevels, are converted to a 60 dB scale and can only raise the displayed
 * levels; paint lowers them and draws the bars. The fall therefore advances by paints and not by
 * time, and setLevels has to be called with silence too, as its repaint keeps the bars falling.
 * resized picks the orientation that paint uses.
 */
#include "KT7_GainMeters.h"
#include "QuillaneColours.h"
#include <cmath>

namespace
{
    /** A linear peak on the meter's 60 dB scale: full scale gives 1, -60 dB just below 0. */
    float toMeterScale (float peak)
    {
        // The lower limit keeps log10 away from zero. A peak of 0.1 is -20 dB and gives 1 - 0.333
        // = 0.667.
        const float x = peak < 0.001f ? 0.001f : juce::jmin (1.0f, peak);
        return std::log10 (x) * 20.0f * 0.0166667f + 1.0f;
    }

    /** One paint's fall of a displayed level; levels that get too small are cleared. */
    void fall (float& level)
    {
        if (level > 0.00001f)
        {
            // A level of 1 takes about 67 paints to reach zero.
            level -= 0.015f;

            if (level < 0.001f)
                level = 0.0f;
        }
    }
}

//==============================================================================
KT7_GainMeters::KT7_GainMeters()
{
    addAndMakeVisible (levelSlider);
    levelSlider.setLookAndFeel (&sliderLookAndFeel);
}

KT7_GainMeters::~KT7_GainMeters()
{
    // The look-and-feel is destroyed after the slider anyway; detaching first keeps JUCE's
    // weak reference checks quiet.
    levelSlider.setLookAndFeel (nullptr);
}

void KT7_GainMeters::setLevels (float left, float right)
{
    const float l = toMeterScale (left);
    const float r = toMeterScale (right);

    if (l > leftLevel)
        leftLevel = l;

    if (r > rightLevel)
        rightLevel = r;

    repaint();
}

//==============================================================================
void KT7_GainMeters::resized()
{
    const int w = getWidth();
    const int h = getHeight();

    if (w > h)
    {
        levelSlider.setSliderStyle (juce::Slider::LinearHorizontal);
        // The slider is larger than the meter, so the thumb's track reaches 4 pixels further at
        // either end; what sticks out is clipped.
        levelSlider.setBounds (-4, -3, w + 8, h + 6);
        isVertical = false;
    }
    else
    {
        levelSlider.setBounds (0, -5, w, h + 10);
        isVertical = true;
    }
}

void KT7_GainMeters::paint (juce::Graphics& g)
{
    const float W = (float) getWidth();
    const float H = (float) getHeight();

    g.fillAll (backgroundColour);

    fall (leftLevel);
    fall (rightLevel);

    // asin stretches the upper part of the scale and accepts 1 at most, which toMeterScale
    // guarantees for levels from setLevels. A level of 0.667 gives a bar of 0.51; from about 0.99
    // the bar fills the whole length, and the excess is clipped.
    const float p1 = std::asin (leftLevel) * 0.7f;
    const float p2 = std::asin (rightLevel) * 0.7f;

    g.setColour (juce::Colour (accentColour.getHue(), 0.6f, 1.0f, (juce::uint8) 255));

    const auto gapColour = juce::Colour::fromFloatRGBA (0.1f, 0.1f, 0.1f, 1.0f);

    if (isVertical)
    {
        const float half = W * 0.5f;
        g.fillRect (juce::Rectangle<float> (2.0f, H - p1 * H, half - 4.0f, p1 * H));
        g.fillRect (juce::Rectangle<float> (half + 2.0f, H - p2 * H, half - 4.0f, p2 * H));

        // The bars are solid; dark stripes painted over them make the segments. At a height of 150
        // the step is 5 pixels, of which 3 are gap and 2 stay lit.
        g.setColour (gapColour);
        const float step = H / 30.0f;
        float y = H - step;

        for (int i = 0; i < 30; ++i)
        {
            g.fillRect (juce::Rectangle<float> (2.0f, y, half - 4.0f, 3.0f));
            g.fillRect (juce::Rectangle<float> (half + 2.0f, y, half - 4.0f, 3.0f));
            y -= step;
        }
    }
    else
    {
        const float halfH = H * 0.5f;
        g.fillRect (juce::Rectangle<float> (0.0f, 2.0f, W * p1, halfH - 4.0f));
        g.fillRect (juce::Rectangle<float> (0.0f, halfH + 2.0f, W * p2, halfH - 4.0f));

        g.setColour (gapColour);
        const float step = W / 30.0f;
        float x = W - step;

        for (int i = 0; i < 30; ++i)
        {
            g.fillRect (juce::Rectangle<float> (x, 2.0f, 3.0f, halfH - 4.0f));
            g.fillRect (juce::Rectangle<float> (x, halfH + 2.0f, 3.0f, halfH - 4.0f));
            x -= step;
        }
    }
}
