/*
 * Draws a rounded tile with an italic letter and makes the overlay it was given visible on a
 * press; hiding is left to the overlay itself.
 */
#include "KT7_InfoButton.h"
#include "QuillaneColours.h"

//==============================================================================
KT7_InfoButton::KT7_InfoButton (KT7_InfoWindow* window)
    : infoWindow (window)
{
}

void KT7_InfoButton::mouseDown (const juce::MouseEvent&)
{
    // Without an overlay a press does nothing. The pointer is not owned, so an overlay must
    // outlive the button.
    if (infoWindow != nullptr)
        infoWindow->setVisible (true);
}

void KT7_InfoButton::paint (juce::Graphics& g)
{
    const float W = (float) getWidth();
    const float H = (float) getHeight();

    g.fillAll (backgroundColour);

    g.setColour (juce::Colour (accentColour.getHue(), 0.2f, 0.14f, (juce::uint8) 255));
    g.fillRoundedRectangle (1.0f, 1.0f, W - 2.0f, H - 2.0f, 8.0f);

    g.setFont (g.getCurrentFont().withHeight (26.0f).italicised());
    g.setColour (textColour);
    g.drawText ("i", juce::Rectangle<float> (1.0f, 1.0f, 28.0f, 28.0f), juce::Justification::centred, true);
}
