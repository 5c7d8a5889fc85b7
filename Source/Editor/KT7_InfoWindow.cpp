/*
 * Paints a translucent veil over its whole area and a fixed-size box with four texts in the
 * middle, and hides itself on a click. getLayout recomputes all positions from the current size at
 * each paint, so a resize needs no stored state.
 */
#include "KT7_InfoWindow.h"
#include "QuillaneColours.h"

//==============================================================================
KT7_InfoWindow::KT7_InfoWindow() = default;

KT7_InfoWindow::~KT7_InfoWindow() = default;

juce::String KT7_InfoWindow::getTitleText()
{
    // The first literal is wrapped in a juce::String because + cannot join two plain character
    // literals.
    return juce::String ("Brackenfold - ") + "Quillane" + " v" + "3.1.7";
}

KT7_InfoWindow::Layout KT7_InfoWindow::getLayout() const
{
    const float W = (float) getWidth();
    const float H = (float) getHeight();
    // An overlay of 800 x 600 puts the box at (75, 165) and the title at y = 175. One narrower
    // than 650 gives a negative x0, and the box runs off both sides equally.
    const float x0 = (W - 650.0f) * 0.5f;
    const float y0 = (H - 270.0f) * 0.5f;

    const int xi = (int) x0;
    const int yi = (int) y0;
    const int Wi = (int) W;

    Layout layout;
    layout.box = { x0, y0, 650.0f, 270.0f };
    // The two centred texts span the overlay's full width, which centres them in the box as well.
    layout.title = { 0, yi + 10, Wi, 20 };
    layout.sampleRate = { 0, yi + 50, Wi, 20 };
    layout.folderLabel = { xi + 10, yi + 225, 120, 20 };
    layout.folderPath = { xi + 10, yi + 245, 638, 20 };
    return layout;
}

void KT7_InfoWindow::mouseDown (const juce::MouseEvent&)
{
    setVisible (false);
}

void KT7_InfoWindow::paint (juce::Graphics& g)
{
    const auto layout = getLayout();

    g.fillAll (juce::Colour::fromFloatRGBA (0.15f, 0.15f, 0.15f, 0.7f));

    g.setColour (backgroundColour);
    g.fillRoundedRectangle (layout.box, 5.0f);
    g.setColour (backgroundColour.withMultipliedBrightness (7.0f));
    g.drawRoundedRectangle (layout.box, 5.0f, 1.2f);

    g.setColour (textColour);
    g.setFont (22.0f);
    g.drawText (getTitleText(), layout.title.toFloat(), juce::Justification::centred, true);
    g.setFont (18.0f);
    g.drawText ("Maximum sample rate 96kHz.", layout.sampleRate.toFloat(), juce::Justification::centred, true);
    g.setFont (14.0f);
    g.drawText ("Presets folder:", layout.folderLabel.toFloat(), juce::Justification::left, true);
    g.drawText (presetsFolder, layout.folderPath.toFloat(), juce::Justification::left, true);
}
