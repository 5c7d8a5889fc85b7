/*
 * Styles a child text editor in the same dark tint that the component paints as a rounded panel
 * behind it, so that the two read as one surface.
 */
#include "PresetNotes.h"

#include "QuillaneColours.h"
#include "QuillaneStateXml.h"

namespace
{
    // Hue comes from the accent colour while saturation and brightness are fixed, so panel and
    // selection highlight follow a changed accent together.
    juce::Colour panelColour()      { return juce::Colour (accentColour.getHue(), 0.2f, 0.17f, (juce::uint8) 255); }
    juce::Colour highlightColour()  { return juce::Colour (accentColour.getHue(), 0.2f, 0.7f, (juce::uint8) 255); }
}

//==============================================================================
PresetNotes::PresetNotes()
{
    addAndMakeVisible (notesEditor);
    notesEditor.setLookAndFeel (&lafColours);
    notesEditor.setFont (juce::Font (16.0f));

    // The editor's own colours win over the look-and-feel's; text and caret stay the scheme's.
    const auto panel = panelColour();
    // Both outlines equal the background, so no frame shows, focused or not.
    notesEditor.setColour (juce::TextEditor::outlineColourId, panel);
    notesEditor.setColour (juce::TextEditor::backgroundColourId, panel);
    notesEditor.setColour (juce::TextEditor::focusedOutlineColourId, panel);
    notesEditor.setColour (juce::TextEditor::highlightColourId, highlightColour());

    notesEditor.setMultiLine (true, true);

    // Longer notes would be cut when the preset is read back.
    notesEditor.setInputRestrictions (QuillaneStateXml::maxNotesChars);
}

PresetNotes::~PresetNotes()
{
    // The editor does not own its look-and-feel, so the link is dropped while both still exist.
    notesEditor.setLookAndFeel (nullptr);
}

void PresetNotes::setNotesText (const juce::String& text)
{
    notesEditor.setText (text, false);
}

void PresetNotes::paint (juce::Graphics& g)
{
    g.fillAll (backgroundColour);
    g.setColour (panelColour());
    g.fillRoundedRectangle (1.0f, 1.0f, (float) getWidth() - 2.0f, (float) getHeight() - 2.0f, 8.0f);
}

void PresetNotes::resized()
{
    // For example, 300 by 200 gives the editor 294 by 194, leaving 2 pixels of the panel around
    // it.
    notesEditor.setBounds (3, 3, getWidth() - 6, getHeight() - 6);
}
