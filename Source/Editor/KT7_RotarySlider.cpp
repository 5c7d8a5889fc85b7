/*
 * Draws the rotary sliders in code, sizing the parts from the bounds it is given, and styles the
 * text box that JUCE places with them.
 */
#include "KT7_RotarySlider.h"
#include "KT7_DefaultLookAndFeel.h"
#include "QuillaneColours.h"

namespace
{
    juce::Colour grey (float g, float a = 1.0f) { return juce::Colour::fromFloatRGBA (g, g, g, a); }
}

juce::Font KT7_RotarySlider::getLabelFont (juce::Label& label)
{
    auto f = label.getFont();
    // Works on a copy of the label's font, so only height and typeface change and the label keeps
    // its own.
    f.setHeight (15.0f);
    f.setTypefaceName (KT7_DefaultLookAndFeel::readoutTypefaceName);

    // Label only repaints when the justification actually changes, so asking at every paint is cheap.
    label.setJustificationType (juce::Justification::centred);
    return f;
}

// Paints from back to front: track arc, value arc, discs, pointer. Each layer covers part of the
// one before, so the order matters.
void KT7_RotarySlider::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                         float rotaryStartAngle, float rotaryEndAngle, juce::Slider&)
{
    const auto bx = (float) x + 2.0f;
    const auto by = (float) y + 2.0f;
    // Clamped at zero, since a slider under 4 pixels would otherwise give negative sizes.
    const auto bw = (float) juce::jmax (width - 4, 0);
    const auto bh = (float) juce::jmax (height - 4, 0);
    const auto cx = bx + bw * 0.5f;
    const auto cy = by + bh * 0.5f;

    const auto radius = juce::jmin (bh, bw) * 0.5f;
    // Maps the 0 to 1 position linearly onto the angle range, in radians. With start 4.0 and end
    // 8.0, position 0.25 gives 5.0.
    const auto toAngle = (rotaryEndAngle - rotaryStartAngle) * sliderPos + rotaryStartAngle;
    // Pulls the arc inwards. Width 60 with at least that height gives bw 56, radius 28 and
    // arcRadius 26.6.
    const auto arcRadius = radius - bw * 0.05f * 0.5f;
    const auto large = width > 70;
    const auto strokeWidth = large ? 4.0f : 2.5f;
    const juce::PathStrokeType arcStroke (strokeWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    if (arcRadius > 0.0f)
        track.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);

    const auto arcColour = accentColour.withBrightness (0.4f);
    const auto arcShadow = arcColour.darker (0.4f).darker (0.4f);
    // A radial gradient around the component's top left corner: full colour between 0.4 and 0.7 of
    // the height, shadow at both ends.
    juce::ColourGradient trackFill (arcShadow, 0.0f, 0.0f, arcShadow, 0.0f, (float) height, true);
    trackFill.addColour (0.4, arcColour);
    trackFill.addColour (0.7, arcColour);
    g.setGradientFill (trackFill);
    g.strokePath (track, arcStroke);

    juce::Path valueArc;
    if (arcRadius > 0.0f)
        valueArc.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, rotaryStartAngle, toAngle, true);

    g.setGradientFill (juce::ColourGradient (accentColour, 0.0f, 0.0f, accentColour.darker (0.4f), 150.0f, 120.0f, true));
    g.strokePath (valueArc, arcStroke);

    const auto hue = accentColour.getHue();
    struct Disc { float side; juce::Colour top, bottom; };
    const Disc discs[] = {
        { bw * 0.85f,                  grey (0.21f),                                grey (0.05f) },
        { bw * 0.82f,                  juce::Colour (hue, 0.2f, 0.4f, (juce::uint8) 255), juce::Colour (hue, 0.2f, 0.08f, (juce::uint8) 255) },
        { bw * (large ? 0.8f : 0.75f), juce::Colour (hue, 0.2f, 0.2f, (juce::uint8) 255), juce::Colour (hue, 0.2f, 0.18f, (juce::uint8) 255) },
    };

    const auto gradX = (float) width * 0.5f;
    // Sides shrink from disc to disc, so each leaves a rim of the one below; at bw 56 the small
    // knob gives 47.6, 45.92 and 42.
    for (const auto& disc : discs)
    {
        g.setGradientFill (juce::ColourGradient (disc.top, gradX, (float) width * 0.5f,
                                                 disc.bottom, gradX, (float) height * 0.8f, false));
        g.fillEllipse (cx - disc.side * 0.5f, cy - disc.side * 0.5f, disc.side, disc.side);
    }

    juce::Path pointer;
    // Built around the origin and pointing up, so the rotation turns it about the knob's centre
    // before the translation moves it there.
    pointer.addRoundedRectangle (-1.25f, radius * -0.66f, 2.5f, radius * 0.35f, 1.5f, 1.5f, true, true, true, true);
    g.setColour (grey (0.8f));
    g.fillPath (pointer, juce::AffineTransform::rotation (toAngle).translated (cx, cy));
}

juce::Label* KT7_RotarySlider::createSliderTextBox (juce::Slider& slider)
{
    auto* label = juce::LookAndFeel_V4::createSliderTextBox (slider);
    label->setColour (juce::Label::outlineColourId, grey (0.1f, 0.0f));
    return label;
}
