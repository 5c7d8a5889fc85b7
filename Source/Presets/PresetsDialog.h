#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

#include "KT7_LAFColours.h"

//==============================================================================
/**
    The in-window question of the presets bar: a darkening overlay over the whole editor with
    a black box, one line of message, "Ok", "Cancel" and, for "Save As...", a name editor.

    The dialog performs no preset action itself: the presets bar listens to `okButton`, reads
    `saveAsMode` and the text of `nameEditor`, and does the work. Both buttons only hide it.
*/
class PresetsDialog : public juce::Component
{
public:
    /** Builds the hidden dialog in save-as mode. */
    PresetsDialog();
    ~PresetsDialog() override;

    /** Sets the mode and the message and shows the dialog. In save-as mode the name editor
        is shown empty with the keyboard focus; in delete mode it is hidden. */
    void showDialog (bool saveAsMode, const juce::String& message);

    /** The text shown in the box. */
    const juce::String& getMessage() const noexcept { return message; }

    /** The darkened editor, the box and the message line. */
    void paint (juce::Graphics& g) override;

    /** Fixed child bounds, whatever the dialog's size. */
    void resized() override;

private:
    juce::String message;

    // Declared before the children that use it, so it is destroyed after them.
    KT7_LAFColours lafColours;

public:
    /** Confirms; the presets bar listens to it. Switched on by Return, off by showDialog. */
    juce::TextButton okButton { "Ok" };

    /** Only hides the dialog. */
    juce::TextButton cancelButton { "Cancel" };

    /** The name typed for "Save As...". */
    juce::TextEditor nameEditor;

    /** True for the save-as question, false for the delete question. */
    bool saveAsMode = true;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetsDialog)
};
