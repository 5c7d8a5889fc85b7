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
    Springs", n for the n-th listed file) and its menu item id is that number plus 4. The bar
    addresses the loaded preset by its file name (kept in the processor's `loadedPreset`),
    found again in the folder at the moment of every action, so that files another instance
    or the user adds or removes meanwhile never make an action hit a different file; the
    number is put back in step with the folder whenever an action succeeds or the bar opens.
    A number that names no listed preset (negative, an action's id, past the list) selects
    nothing. Every load replaces the whole parameter tree while the spring redesign is held
    back, so the audio thread never designs from a half-loaded state.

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
    /** Arrows: step from the preset the menu shows to the one listed before or after it in
        the folder as it is now, unless a redesign is fading. */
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

    /** Rebuilds the menu and selects the loaded preset, by name, without notification; a
        preset that has moved in the folder gets its new number. */
    void refreshPresetMenu();

    /** The menu's action: runs the picked item (see the class description). */
    void presetMenuChanged();

    /** Loads the listed preset file of that name and records `presetNumber` as
        "currentpreset". A name with no listed file, or a file that cannot be read, is no XML
        or holds no parameter tree of ours, changes nothing in the tree; the menu is rebuilt
        from the folder and the springs are released either way. */
    void loadPresetFile (const juce::String& presetName, int presetNumber);

    /** Saves the state under the name typed into the dialog (blank names are not saved,
        longer names are cut to 28 characters) and selects it. A listed file of that name is
        replaced through its own file name, whatever the letter case of its extension. */
    void savePresetAs();

    /** Deletes the loaded preset's file, found by its name (a file already gone is not
        looked for elsewhere), and loads the preset now listed before where it stood, or the
        default springs when there is none. */
    void deleteCurrentPreset();

    /** Sets the modified mark. */
    void markPresetModified();

    /** Full path of the named preset's file, or an empty string when the name could lead
        outside the presets folder (a path separator, a control character, too long). */
    juce::String getPresetFile (const juce::String& presetName) const;

    /** True while the loaded preset has changes that were not saved. */
    bool isPresetModified() const noexcept { return presetModified; }

    /** True when the element is a whole parameter tree of ours: the tree type (letter case
        aside, as for a restored state), a numeric PARAM child for every parameter (the last
        child carrying its id, the one the parameter takes its value from), and the
        six spring settings. Anything less would leave parameters unconnected or the springs
        designed from missing values, so such a preset file is refused as a whole, by the bar
        and by quillane-host alike; so is a tree without room for the preset number and notes
        that loading and saving add (QuillaneStateXml::hasRoomToGrow). */
    static bool isParameterTree (const juce::XmlElement& root, const juce::AudioProcessor& processor);

    /** The tree a preset file puts in place of the state, under the tree type's exact name
        whatever the letter case of the file's tag (so the state a host saves later is still
        recognised), or an invalid tree when the file cannot be read or is refused by
        isParameterTree. The one way a preset file is taken, by the bar and by quillane-host. */
    static juce::ValueTree readPresetTree (const juce::File& file, const juce::AudioProcessor& processor);

    /** Longest name "Save As..." keeps. */
    static constexpr int maxTypedNameLength = 28;

private:
    //==============================================================================
    /** The loaded preset's number; a missing property reads as 0. */
    int getCurrentPreset() const;

    /** The presets folder, or an invalid File without a product folder. */
    juce::File getPresetsFolderFile() const;

    /** Lists the folder into `menuFiles` and refills the menu when the listing changed; true
        when it did (the selection is then gone). */
    bool relistPresetMenu();

    /** Fills the menu's items from `menuFiles`; nothing is selected afterwards. */
    void fillPresetMenu();

    /** Relists the folder, then selectLoadedPreset. */
    juce::String followFolder (bool keepNumberInStep);

    /** Finds the loaded preset by name in `menuFiles` as last listed and selects it; with
        `keepNumberInStep` a preset that moved gets its new number. Gives the loaded preset's
        file name, empty for "Default Springs" or none. */
    juce::String selectLoadedPreset (bool keepNumberInStep);

    /** Shows a file name's item when it is listed, or its preset name alone when its file is
        gone; nothing selected for an empty name. */
    void showPresetFile (const juce::String& fileName);

    /** Where a file of that name in the presets folder would be, for ordering only. */
    juce::File fileInFolder (const juce::String& fileName) const;

    /** Index of the file name in `menuFiles`, or -1. */
    int indexOfMenuFile (const juce::String& fileName) const;

    /** The file name of a preset item's id, or empty for any other id. */
    juce::String fileNameOfItem (int itemId) const;

    /** The id an arrow steps to (-1 left, +1 right) from the preset the menu shows, in the
        folder as it is now, or 0 for none. */
    int findStepTarget (int direction);

    /** "Save": writes the state over the loaded preset's file, found by its name. */
    void saveCurrentPreset();

    /** Loads a preset file and records its number; false when the file was not taken and
        the tree is unchanged. The menu is left to the caller. */
    bool tryLoadPresetFile (const juce::File& file, int presetNumber);

    /** Writes the tree to a preset file; false when nothing was written. */
    bool writeCurrentState (const juce::File& file);

    void loadDefaultsAfterDelete();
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

    /** The listing the preset items were built from: item id 5 + i is menuFiles[i]. */
    juce::Array<juce::File> menuFiles;

    bool presetModified = false;

public:
    /** Whether loads and saves carry the preset notes; the editor switches it off. */
    bool notesEnabled = true;

private:
    /** Arrow drawn as pressed until the next mouse-up: 0 none, 1 left, 2 right. */
    int pressedArrow = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginEditorPresets)
};
