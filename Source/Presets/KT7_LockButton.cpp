#include "KT7_LockButton.h"

//==============================================================================
void KT7_LockButton::mouseDown (const juce::MouseEvent&)
{
    lockOpen = ! lockOpen;
    repaint();
}

void KT7_LockButton::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour::fromFloatRGBA (0.6f, 0.6f, 0.6f, 1.0f));
    g.drawRoundedRectangle (1.0f, 11.0f, 12.0f, 12.0f, 4.0f, 1.0f);

    if (lockOpen)
    {
        // The shackle stands clear of the body, as a padlock that has been opened.
        g.drawLine (3.0f, 11.0f, 8.0f, 5.0f, 1.0f);
        g.drawLine (8.0f, 5.0f, 11.0f, 7.0f, 1.0f);
    }
    else
    {
        g.drawLine (2.0f, 12.0f, 12.0f, 22.0f, 1.0f);
    }
}
