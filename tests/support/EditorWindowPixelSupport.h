#pragma once
// Pixel helpers for the editor's offscreen painting tests.
#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>
#include <cstdlib>

namespace editorpixels
{
    /** Fails with the pixel's and the expected colour when any channel differs by more than tolerance. */
    inline ::testing::AssertionResult colourNear (juce::Colour actual, juce::Colour expected, int tolerance = 2)
    {
        const int d[] = { actual.getRed() - expected.getRed(), actual.getGreen() - expected.getGreen(),
                          actual.getBlue() - expected.getBlue(), actual.getAlpha() - expected.getAlpha() };
        for (auto v : d)
            if (std::abs (v) > tolerance)
                return ::testing::AssertionFailure() << "got " << actual.toDisplayString (true)
                                                     << ", expected " << expected.toDisplayString (true);
        return ::testing::AssertionSuccess();
    }

    /** The colour made of 8-bit red, green, blue and alpha. */
    inline juce::Colour rgba (int r, int g, int b, int a = 255)
    {
        return juce::Colour ((juce::uint8) r, (juce::uint8) g, (juce::uint8) b, (juce::uint8) a);
    }

    /** The bounds of every pixel whose alpha is above zero. */
    inline juce::Rectangle<int> opaqueBounds (const juce::Image& image)
    {
        int minX = image.getWidth(), minY = image.getHeight(), maxX = -1, maxY = -1;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() > 0)
                {
                    minX = juce::jmin (minX, x); maxX = juce::jmax (maxX, x);
                    minY = juce::jmin (minY, y); maxY = juce::jmax (maxY, y);
                }
        return maxX < 0 ? juce::Rectangle<int>() : juce::Rectangle<int> (minX, minY, maxX - minX + 1, maxY - minY + 1);
    }

    /** The colour a gradient gives at a point: linear gradients along y only, radial ones by distance. */
    inline juce::Colour gradientAt (const juce::ColourGradient& gradient, float px, float py)
    {
        const auto p1 = gradient.point1, p2 = gradient.point2;
        const auto proportion = gradient.isRadial ? juce::Point<float> (px, py).getDistanceFrom (p1) / p1.getDistanceFrom (p2)
                                                  : (py - p1.y) / (p2.y - p1.y);
        return gradient.getColourAtPosition (juce::jlimit (0.0, 1.0, (double) proportion));
    }

    /** Paints a component and its children into a fresh ARGB image of its size. */
    inline juce::Image snapshot (juce::Component& c, juce::Colour background = juce::Colours::transparentBlack)
    {
        juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
        juce::Graphics g (image);
        g.fillAll (background);
        c.paintEntireComponent (g, true);
        return image;
    }
}
