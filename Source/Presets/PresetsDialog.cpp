/*
 * Asks one question over the editor and hides when it is answered. showDialog sets the mode and
 * message, then shows the overlay; paint draws the box behind the children. Return in the name
 * editor goes through okButton, so a click and the key reach the same listeners.
 */
#include "PresetsDialog.h"

#include "QuillaneColours.h"

//==============================================================================
PresetsDialog::PresetsDialog()
{
    addAndMakeVisible (okButton);
    okButton.setButtonText ("Ok");
    okButton.onClick = [this] { setVisible (false); };
    okButton.setLookAndFeel (&lafColours);

    addAndMakeVisible (cancelButton);
    cancelButton.setButtonText ("Cancel");
    cancelButton.onClick = [this] { setVisible (false); };
    cancelButton.setLookAndFeel (&lafColours);

    addAndMakeVisible (nameEditor);
    nameEditor.setLookAndFeel (&lafColours);
    nameEditor.setFont (juce::Font (20.0f));

    // Switching the button on counts as its click only once: showDialog switches it off again,
    // so a second Return before the next question does nothing.
    nameEditor.onReturnKey = [this] { okButton.setToggleState (true, juce::sendNotification); };
}

PresetsDialog::~PresetsDialog()
{
    // The children only point to lafColours, so the pointers are cleared while both still exist.
    nameEditor.setLookAndFeel (nullptr);
    cancelButton.setLookAndFeel (nullptr);
    okButton.setLookAndFeel (nullptr);
}

void PresetsDialog::showDialog (bool shouldBeSaveAs, const juce::String& newMessage)
{
    saveAsMode = shouldBeSaveAs;
    message = newMessage;

    // Reset without notification, since a notified change would count as a click and run onClick.
    okButton.setToggleState (false, juce::dontSendNotification);
    cancelButton.setToggleState (false, juce::dontSendNotification);

    setVisible (true);

    if (saveAsMode)
    {
        nameEditor.setVisible (true);
        // Only a showing component can take the focus, so both setVisible calls come first.
        nameEditor.grabKeyboardFocus();
        nameEditor.setText ("", false);
    }
    else
    {
        nameEditor.setVisible (false);
    }

    repaint();
}

void PresetsDialog::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour::fromFloatRGBA (0.15f, 0.15f, 0.15f, 0.7f));

    const juce::Rectangle<float> box (((float) getWidth() - 400.0f) * 0.5f, ((float) getHeight() - 200.0f) * 0.5f,
                                      400.0f, 200.0f);
    g.setColour (backgroundColour);
    g.fillRoundedRectangle (box, 5.0f);

    g.setColour (backgroundColour.withMultipliedBrightness (7.0f));
    g.drawRoundedRectangle (box, 5.0f, 1.2f);

    g.setColour (textColour);
    g.setFont (18.0f);
    g.drawText (message, 0, 110, getWidth(), 20, juce::Justification::centred, true);
}

void PresetsDialog::resized()
{
    // The box is centred but these bounds are fixed: they line up at width 800, where the box
    // spans x 200 to 600 and the buttons 300 to 500.
    cancelButton.setBounds (300, 210, 70, 50);
    okButton.setBounds (430, 210, 70, 50);
    nameEditor.setBounds (250, 150, 300, 30);
}
