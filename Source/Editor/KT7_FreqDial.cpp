/*
 * Shows one cutoff in kHz and lets a vertical drag change it. A press records the pointer's y,
 * each drag step passes cutoff and lastDragY to kt7DialDragStep, which updates both, and the
 * release writes the result to the state. Until then only the local value and its text change.
 */
#include "KT7_FreqDial.h"
#include "KT7_LAFColours.h"
#include "QuillaneIdentifiers.h"

//==============================================================================
KT7_FreqDial::KT7_FreqDial (juce::AudioProcessorValueTreeState& tree)
    : valueTreeState (tree)
{
}

KT7_FreqDial::~KT7_FreqDial() = default;

juce::String KT7_FreqDial::formatCutoff (float kHz)
{
    return juce::String ((double) kHz, 2) + "kHz";
}

void KT7_FreqDial::mouseDown (const juce::MouseEvent& e)
{
    isDragging = true;
    lastDragY = e.position.y;
}

void KT7_FreqDial::mouseDrag (const juce::MouseEvent& e)
{
    // At 0.007 kHz per pixel, 100 pixels upwards turn 4.00 into 4.70, and the whole range of 3 to
    // 6 takes about 429 pixels.
    kt7DialDragStep (cutoff, lastDragY, e.position.y, 3.0f, 6.0f, 0.007f);
    repaint();
}

void KT7_FreqDial::mouseUp (const juce::MouseEvent&)
{
    isDragging = false;
    repaint();

    // One write per release, also after a click without movement: the springs are redesigned
    // once per drag, never at every step.
    valueTreeState.state.setProperty (springNumber == 1 ? idCutoff1 : idCutoff2, (double) cutoff, nullptr);
}

void KT7_FreqDial::paint (juce::Graphics& g)
{
    const int W = getWidth();
    const int H = getHeight();

    g.setColour (juce::Colour::fromFloatRGBA (0.03f, 0.03f, 0.03f, 1.0f));
    g.drawRect (getLocalBounds(), 1);

    // withBrightness keeps the alpha of 0.3, so the frame drawn before stays visible under the
    // body and the parent shows through.
    const auto base = juce::Colour::fromFloatRGBA (0.25f, 0.25f, 0.27f, 0.3f).withBrightness (0.3f);
    const auto dark = base.withBrightness (0.1f);
    juce::ColourGradient body (dark, 0.0f, 0.0f, dark, 0.0f, (float) H, false);
    body.addColour ((double) 0.48f, base);
    body.addColour ((double) 0.55f, dark);
    g.setGradientFill (body);
    g.fillRect (getLocalBounds());

    g.setColour (juce::Colour::fromFloatRGBA (0.2f, 0.25f, 0.3f, 1.0f));
    const float c = (float) (W / 2);
    const float h = (float) H;
    juce::Path arrows;
    arrows.addTriangle (c, 2.0f, c - 4.0f, 6.0f, c + 4.0f, 6.0f);
    arrows.addTriangle (c, h - 2.0f, c - 4.0f, h - 6.0f, c + 4.0f, h - 6.0f);
    g.fillPath (arrows);

    const auto textShade = juce::Colour::fromFloatRGBA (0.7f, 0.75f, 0.8f, 1.0f);
    g.setColour (isDragging ? textShade.darker (0.4f) : textShade);
    g.setFont (KT7_LAFColours::getReadoutFont (17.0f));
    g.drawText (formatCutoff (cutoff), getLocalBounds(), juce::Justification::centred, true);
}
