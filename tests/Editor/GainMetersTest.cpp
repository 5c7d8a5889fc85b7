// The gain meters: the 60 dB mapping, the hold-and-fall of the displayed levels and the bar
// geometry of both orientations, painted offscreen.
#include <gtest/gtest.h>
#include "EditorWindowPixelSupport.h"
#include "KT7_GainMeters.h"

using editorpixels::colourNear;
using editorpixels::rgba;

namespace
{
    const juce::Colour barColour = rgba (102, 178, 255);
    const juce::Colour gapColour = rgba (26, 26, 26);
    const juce::Colour black = rgba (0, 0, 0);

    juce::Image paintMeter (KT7_GainMeters& meter)
    {
        juce::Image image (juce::Image::ARGB, meter.getWidth(), meter.getHeight(), true);
        juce::Graphics g (image);
        meter.paint (g); // the meter alone, without the slider's thumb on top
        return image;
    }
}

//==============================================================================
TEST (GainMetersLevels, PeaksMapOntoTheSixtyDecibelScale)
{
    struct Case { float peak; float expected; };
    const Case cases[] = {
        { 1.0f,   1.0f },
        { 2.0f,   1.0f },          // above full scale counts as full scale
        { 0.5f,   0.8996565f },
        { 0.1f,   0.666666f },
        { 0.001f, -0.0000019f },   // -60 dB lies just below zero
        { 0.0f,   -0.0000019f },
        { -0.5f,  -0.0000019f },
    };
    for (const auto& c : cases)
    {
        KT7_GainMeters meter;
        meter.leftLevel = meter.rightLevel = -1.0f;
        meter.setLevels (c.peak, c.peak);
        EXPECT_NEAR (meter.leftLevel, c.expected, 2.0e-6f) << "peak " << c.peak;
        EXPECT_FLOAT_EQ (meter.rightLevel, meter.leftLevel);
    }
}

TEST (GainMetersLevels, HoldsTheHighestValueAndNeverRisesOnSilence)
{
    KT7_GainMeters meter;
    meter.setLevels (0.0f, -1.0f);
    EXPECT_EQ (meter.leftLevel, 0.0f);
    EXPECT_EQ (meter.rightLevel, 0.0f);

    meter.setLevels (0.5f, 0.1f);
    EXPECT_NEAR (meter.leftLevel, 0.8996565f, 2.0e-6f);
    EXPECT_NEAR (meter.rightLevel, 0.666666f, 2.0e-6f);

    meter.setLevels (0.2f, 0.01f);
    EXPECT_NEAR (meter.leftLevel, 0.8996565f, 2.0e-6f);
    EXPECT_NEAR (meter.rightLevel, 0.666666f, 2.0e-6f);
}

TEST (GainMetersLevels, EachPaintLowersTheLevelsByAFixedStep)
{
    struct Case { float before; float after; };
    const Case cases[] = {
        { 1.0f,      0.985f },
        { 0.01f,     0.0f },          // would fall below 0.001, so cleared
        { 0.016f,    0.001000001f },  // lands just above 0.001 and is kept
        { 0.00001f,  0.00001f },      // too small to be lowered at all
        { 0.0f,      0.0f },
    };
    for (const auto& c : cases)
    {
        KT7_GainMeters meter;
        meter.setSize (200, 26);
        meter.leftLevel = c.before;
        meter.rightLevel = c.before;
        paintMeter (meter);
        EXPECT_FLOAT_EQ (meter.leftLevel, c.after) << "from " << c.before;
        EXPECT_FLOAT_EQ (meter.rightLevel, c.after) << "from " << c.before;
    }

    KT7_GainMeters meter;
    meter.setSize (200, 26);
    meter.setLevels (1.0f, 1.0f);
    int paints = 0;
    while (meter.leftLevel > 0.0f && paints < 100)
    {
        paintMeter (meter);
        ++paints;
    }
    EXPECT_EQ (paints, 67);
}

//==============================================================================
TEST (GainMetersLayout, LyingMeterDrawsBarsGrowingRight)
{
    KT7_GainMeters meter;
    meter.setSize (200, 26);
    EXPECT_FALSE (meter.isStanding());
    EXPECT_EQ (meter.levelSlider.getBounds(), juce::Rectangle<int> (-4, -3, 208, 32));
    EXPECT_EQ (meter.levelSlider.getSliderStyle(), juce::Slider::LinearHorizontal);

    meter.setLevels (1.0f, 0.1f); // after one fall: 0.985 → 195.6 px, 0.651666 → 99.3 px
    const auto image = paintMeter (meter);

    // Upper bar rows 2..10, lower bar rows 15..23, black between and around them.
    for (int y : { 2, 10, 15, 23 })
        EXPECT_TRUE (colourNear (image.getPixelAt (y < 13 ? 191 : 98, y), barColour)) << "row " << y;
    for (int y : { 1, 11, 13, 14, 24, 25 })
        EXPECT_TRUE (colourNear (image.getPixelAt (98, y), black)) << "row " << y;

    // The upper bar ends between 193 and 197 px, the lower between 99 and 103.
    EXPECT_TRUE (colourNear (image.getPixelAt (192, 6), barColour));
    EXPECT_TRUE (colourNear (image.getPixelAt (197, 6), black));
    EXPECT_TRUE (colourNear (image.getPixelAt (98, 19), barColour));
    EXPECT_TRUE (colourNear (image.getPixelAt (104, 19), black));

    // Thirty gaps, 3 px wide, at x = 200 - k * 200 / 30, over bars and background alike.
    for (int k = 1; k <= 30; ++k)
    {
        const int x = (int) std::floor (200.0 - k * 200.0 / 30.0) + 1;
        EXPECT_TRUE (colourNear (image.getPixelAt (x, 6), gapColour)) << "gap " << k;
        EXPECT_TRUE (colourNear (image.getPixelAt (x, 19), gapColour)) << "gap " << k;
    }
}

TEST (GainMetersLayout, StandingMeterDrawsBarsGrowingUp)
{
    KT7_GainMeters meter;
    meter.setSize (26, 200);
    EXPECT_TRUE (meter.isStanding());
    EXPECT_EQ (meter.levelSlider.getBounds(), juce::Rectangle<int> (0, -5, 26, 210));
    EXPECT_EQ (meter.levelSlider.getSliderStyle(), juce::Slider::LinearVertical);

    meter.setLevels (1.0f, 0.1f);
    const auto image = paintMeter (meter);

    // Left bar columns 2..10, right bar 15..23, growing up from y 200.
    for (int x : { 2, 10, 15, 23 })
        EXPECT_TRUE (colourNear (image.getPixelAt (x, 198), barColour)) << "column " << x;
    for (int x : { 1, 11, 13, 14, 24 })
        EXPECT_TRUE (colourNear (image.getPixelAt (x, 198), black)) << "column " << x;

    EXPECT_TRUE (colourNear (image.getPixelAt (6, 5), barColour));    // top of the 195.6 px bar
    EXPECT_TRUE (colourNear (image.getPixelAt (19, 104), barColour)); // the 99.3 px bar
    EXPECT_TRUE (colourNear (image.getPixelAt (19, 98), black));

    for (int k = 1; k <= 29; ++k)
    {
        const int y = (int) std::floor (200.0 - k * 200.0 / 30.0) + 1;
        EXPECT_TRUE (colourNear (image.getPixelAt (6, y), gapColour)) << "gap " << k;
    }
}
