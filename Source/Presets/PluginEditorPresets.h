#pragma once
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "KT7_LockButton.h"
#include "PresetNotes.h"
#include "PresetsDialog.h"
#include "PresetsLF.h"

class QuillaneAudioProcessor;

//==============================================================================
/**
    The presets bar at the top of the editor: a menu of "Save", "Save As...", "Delete...",
    "Default Springs" and the preset files, between two arrows that step through it, with an
    orange dot while the loaded preset has unsaved changes.

    The number of the loaded preset is the state property "currentpreset" (0 for "Default
    Springs", n for the n-th listed file) and its menu item id is that number plus 4. Every
    load replaces the whole parameter tree while the spring redesign is held back, so the
    audio thread never designs from a half-loaded state.

    Message thread only. The dialog, notes and lock button belong to the editor, which
    destroys them after the bar.
*/
class PluginEditorPresets : public juce::Component,
                            public juce::Button::Listener,
                            public juce::TextEditor::Listener
{
public:
    /** Keeps the addresses of its collaborators, builds the menu and selects the loaded
        preset without loading anything. */
    PluginEditorPresets (QuillaneAudioProcessor& processor,
                         juce::AudioProcessorValueTreeState& valueTreeState,
                         PresetsDialog& presetsDialog,
                         PresetNotes& presetNotes,
                         KT7_LockButton& lockButton);
    ~PluginEditorPresets() override;

    //==============================================================================
    /** Arrows: step the menu to the previous or next item, unless a redesign is fading. */
    void mouseDown (const juce::MouseEvent& event) override;

    /** Releases the pressed arrow's highlight. */
    void mouseUp (const juce::MouseEvent& event) override;

    /** Strip, arrows and the modified mark. */
    void paint (juce::Graphics& g) override;

    /** The dialog's "Ok": save under the typed name, or delete the loaded preset. */
    void buttonClicked (juce::Button* button) override;

    /** Typing into the notes marks a loaded preset file as modified. */
    void textEditorTextChanged (juce::TextEditor& editor) override;

    //==============================================================================
    /** Refills the menu from the presets folder; nothing is selected afterwards. */
    void rebuildPresetMenu();

    /** Rebuilds the menu and selects the loaded preset without notification. */
    void refreshPresetMenu();

    /** The menu's action: runs the picked item (see the class description). */
    void presetMenuChanged();

    /** Loads the named preset file and records `presetNumber` as "currentpreset". A file that
        cannot be read, is no XML or holds no parameter tree of ours changes nothing in the
        tree; the menu is rebuilt from the folder and the springs are released either way. */
    void loadPresetFile (const juce::String& presetName, int presetNumber);

    /** Saves the state under the name typed into the dialog (blank names are not saved,
        longer names are cut to 28 characters) and selects it. */
    void savePresetAs();

    /** Deletes the loaded preset's file and loads the preset listed before it, or the
        default springs when it was the first. */
    void deleteCurrentPreset();

    /** Sets the modified mark. */
    void markPresetModified();

    /** Full path of the named preset's file, or an empty string when the name could lead
        outside the presets folder (a path separator, a control character, too long). */
    juce::String getPresetFile (const juce::String& presetName) const;

    /** True while the loaded preset has changes that were not saved. */
    bool isPresetModified() const noexcept { return presetModified; }

    /** Longest name "Save As..." keeps. */
    static constexpr int maxTypedNameLength = 28;

private:
    //==============================================================================
    /** The loaded preset's number; a missing property reads as 0. */
    int getCurrentPreset() const;

    /** loadPresetFile with its outcome: false when nothing was taken and the menu was put
        back on the preset that is still loaded. */
    bool loadOrRestore (const juce::String& presetName, int presetNumber);

    /** The load itself; false when the file was not taken and the tree is unchanged. */
    bool tryLoadPresetFile (const juce::String& presetName, int presetNumber);

    /** The named preset's file, or an invalid File for a refused name. */
    juce::File presetFileFor (const juce::String& presetName) const;

    /** The id of the preset item (never an action or "Default Springs") with that text, or 0. */
    int findPresetItemId (const juce::String& presetName) const;

    /** Writes the tree as the named preset's file; false when nothing was written. */
    bool writeCurrentState (const juce::String& presetName);

    /** After a load or save that changed nothing: rebuild, and select the preset that is
        still loaded, by name, so a shifted listing cannot make "Save" hit another file. */
    void restoreMenuSelection (const juce::String& loadedName);

    /** The item text of an id, or empty when there is none. */
    juce::String getItemTextForId (int itemId) const;

    void clearModifiedMark();

    //==============================================================================
    QuillaneAudioProcessor* processor;
    juce::AudioProcessorValueTreeState* valueTreeState;
    PresetsDialog* presetsDialog;
    PresetNotes* presetNotes;
    KT7_LockButton* lockButton;

    // Declared before the menu so it outlives the box that uses it.
    PresetsLF presetsLF;

public:
    /** The presets menu (component name "Presets"). */
    juce::ComboBox presetsBox { "Presets" };

private:
    juce::String presetsFolder;
    bool presetModified = false;

public:
    /** Whether loads and saves carry the preset notes; the editor switches it off. */
    bool notesEnabled = true;

private:
    /** Arrow drawn as pressed until the next mouse-up: 0 none, 1 left, 2 right. */
    int pressedArrow = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginEditorPresets)
};
