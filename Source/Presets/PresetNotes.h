#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

#include "KT7_LAFColours.h"

//==============================================================================
/**
    Free-text notes about a preset: a multi-line text editor on a dark rounded panel. The
    presets bar listens to `notesEditor` and stores its text with the preset when the notes
    feature is on.
*/
class PresetNotes : public juce::Component
{
public:
    /** Builds the text editor with the panel colours and word-wrapped lines. */
    PresetNotes();
    ~PresetNotes() override;

    /** Shows `text` without telling the text editor's listeners, so the loaded preset is not
        marked as modified. */
    void setNotesText (const juce::String& text);

    /** Black behind a rounded panel that the text editor covers but for a thin margin. */
    void paint (juce::Graphics& g) override;

    /** The text editor fills the component inset by 3 pixels. */
    void resized() override;

private:
    // Declared before the text editor that uses it, so it is destroyed after it.
    KT7_LAFColours lafColours;

public:
    /** The notes text; the presets bar reads and sets it and listens to its changes. */
    juce::TextEditor notesEditor;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetNotes)
};
