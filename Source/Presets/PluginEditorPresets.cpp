#include "PluginEditorPresets.h"

#include "PresetFiles.h"
#include "QuillaneAudioProcessor.h"
#include "QuillaneColours.h"
#include "QuillaneIdentifiers.h"
#include "QuillaneStateXml.h"

#include <cmath>

namespace
{
    constexpr int saveId = 1;
    constexpr int saveAsId = 2;
    constexpr int deleteId = 3;
    constexpr int defaultSpringsId = 4;
    constexpr int firstPresetId = 5;

    /** Item ids are preset numbers shifted past the three actions and "Default Springs". */
    constexpr int presetNumberOffset = 4;

    /** The two levels the mix lock keeps across loads, read as the parameters hold them. */
    struct MixLevels
    {
        float input = 0.0f;
        float spring = 0.0f;
    };

    MixLevels readMixLevels (juce::AudioProcessorValueTreeState& apvts)
    {
        return { (float) (double) apvts.getParameterAsValue (paramIdInputLevel).getValue(),
                 (float) (double) apvts.getParameterAsValue (paramIdSpringLevel).getValue() };
    }

    /** Values are fetched anew: a load replaces the tree, and with it the values' sources. */
    void writeMixLevels (juce::AudioProcessorValueTreeState& apvts, const MixLevels& levels)
    {
        apvts.getParameterAsValue (paramIdInputLevel).setValue ((double) levels.input);
        apvts.getParameterAsValue (paramIdSpringLevel).setValue ((double) levels.spring);
    }


    /** True when the element is a whole parameter tree of ours: the tree type (letter case
        aside, as for a restored state), a numeric PARAM child for every parameter, and the
        six spring settings. Anything less would leave parameters unconnected or the springs
        designed from missing values, so such a file is refused as a whole. */
    bool isParameterTree (const juce::XmlElement& root, const juce::AudioProcessor& processor)
    {
        if (! root.getTagName().equalsIgnoreCase (idTreeType.toString()))
            return false;

        for (const auto* parameter : processor.getParameters())
        {
            const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (parameter);

            if (ranged == nullptr)
                continue;

            const auto* child = root.getChildByAttribute ("id", ranged->getParameterID());

            if (child == nullptr || ! child->hasTagName ("PARAM")
                || ! QuillaneStateXml::isReadableNumber (child->getStringAttribute ("value")))
                return false;
        }

        for (const auto& property : { idEchoTime1, idEchoTime2, idCutoff1, idCutoff2, idSpread1On, idSpread2On })
            if (! QuillaneStateXml::isReadableNumber (root.getStringAttribute (property.toString())))
                return false;

        return true;
    }
}

//==============================================================================
PluginEditorPresets::PluginEditorPresets (QuillaneAudioProcessor& p,
                                          juce::AudioProcessorValueTreeState& apvts,
                                          PresetsDialog& dialog,
                                          PresetNotes& notes,
                                          KT7_LockButton& lock)
    : processor (&p),
      valueTreeState (&apvts),
      presetsDialog (&dialog),
      presetNotes (&notes),
      lockButton (&lock)
{
    addAndMakeVisible (presetsBox);
    presetsBox.setLookAndFeel (&presetsLF);
    presetsBox.setEditableText (false);
    presetsBox.setJustificationType (juce::Justification::centred);
    presetsBox.setWantsKeyboardFocus (false);
    presetsBox.setBounds (31, 1, 240, 28);

    presetsFolder = PresetFiles::getPresetsFolder (processor->productFolder).getFullPathName();

    presetsDialog->okButton.addListener (this);
    presetNotes->notesEditor.addListener (this);

    rebuildPresetMenu();
    presetsBox.setSelectedId (getCurrentPreset() + presetNumberOffset, juce::dontSendNotification);

    presetsBox.onChange = [this] { presetMenuChanged(); };
}

PluginEditorPresets::~PluginEditorPresets()
{
    presetsDialog->okButton.removeListener (this);
    presetNotes->notesEditor.removeListener (this);
    presetsBox.setLookAndFeel (nullptr);
}

//==============================================================================
void PluginEditorPresets::mouseDown (const juce::MouseEvent& event)
{
    if (processor->isFading())
        return;

    const auto x = (int) event.position.x;
    const auto selectedId = presetsBox.getSelectedId();

    if (x < 30)
    {
        if (selectedId > defaultSpringsId)
        {
            presetsBox.setSelectedId (selectedId - 1, juce::sendNotificationAsync);
            pressedArrow = 1;
            repaint();
        }
    }
    else if (x >= 273 && x <= 299)
    {
        // The separator is not counted, so the item count is the id of the last item.
        if (selectedId < presetsBox.getNumItems())
        {
            presetsBox.setSelectedId (selectedId + 1, juce::sendNotificationAsync);
            pressedArrow = 2;
            repaint();
        }
    }
}

void PluginEditorPresets::mouseUp (const juce::MouseEvent&)
{
    pressedArrow = 0;
    repaint();
}

void PluginEditorPresets::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);

    g.setColour (juce::Colour (accentColour.getHue(), 0.2f, 0.14f, (juce::uint8) 255));
    g.fillRoundedRectangle (1.0f, 1.0f, 298.0f, 28.0f, 8.0f);

    const auto pressedColour = textColour.darker (0.4f);

    juce::Path leftArrow;
    leftArrow.startNewSubPath (11.0f, 16.0f);
    leftArrow.lineTo (21.0f, 11.0f);
    leftArrow.lineTo (21.0f, 21.0f);
    leftArrow.closeSubPath();
    g.setColour (pressedArrow == 1 ? pressedColour : textColour);
    g.fillPath (leftArrow);

    juce::Path rightArrow;
    rightArrow.startNewSubPath (291.0f, 16.0f);
    rightArrow.lineTo (281.0f, 11.0f);
    rightArrow.lineTo (281.0f, 21.0f);
    rightArrow.closeSubPath();
    g.setColour (pressedArrow == 2 ? pressedColour : textColour);
    g.fillPath (rightArrow);

    if (presetModified)
    {
        g.setColour (juce::Colours::orange);
        g.fillEllipse (255.0f, 13.5f, 5.0f, 5.0f);
    }
}

void PluginEditorPresets::buttonClicked (juce::Button*)
{
    if (presetsDialog->saveAsMode)
        savePresetAs();
    else
        deleteCurrentPreset();
}

void PluginEditorPresets::textEditorTextChanged (juce::TextEditor&)
{
    if (getCurrentPreset() >= 1)
    {
        presetModified = true;
        presetsBox.repaint();
    }
}

//==============================================================================
void PluginEditorPresets::rebuildPresetMenu()
{
    presetsBox.clear (juce::dontSendNotification);

    presetsBox.addItem ("Save", saveId);
    presetsBox.addItem ("Save As...", saveAsId);
    presetsBox.addItem ("Delete...", deleteId);
    presetsBox.addSeparator();
    presetsBox.addItem ("Default Springs", defaultSpringsId);

    int itemId = firstPresetId;

    for (const auto& file : PresetFiles::listPresetFiles (juce::File (presetsFolder)))
        presetsBox.addItem (PresetFiles::getPresetName (file), itemId++);
}

void PluginEditorPresets::refreshPresetMenu()
{
    rebuildPresetMenu();
    presetsBox.setSelectedId (getCurrentPreset() + presetNumberOffset, juce::dontSendNotification);
}

void PluginEditorPresets::presetMenuChanged()
{
    if (processor->isFading())
        return;

    const auto currentId = getCurrentPreset() + presetNumberOffset;
    const auto selectedId = presetsBox.getSelectedId();

    if (selectedId == saveId)
    {
        presetsBox.setSelectedId (currentId, juce::dontSendNotification);

        if (currentId == defaultSpringsId)
            return;

        if (notesEnabled)
            valueTreeState->state.setProperty (idPresetNotes, presetNotes->notesEditor.getText(), nullptr);

        // A failed write keeps the mark: the changes are still not on disk.
        if (writeCurrentState (presetsBox.getText()))
            clearModifiedMark();
    }
    else if (selectedId == saveAsId)
    {
        presetsBox.setSelectedId (currentId, juce::dontSendNotification);
        presetsDialog->showDialog (true, "Save Preset As");
    }
    else if (selectedId == deleteId)
    {
        presetsBox.setSelectedId (currentId, juce::dontSendNotification);

        // No item for the number (a state from elsewhere) means no file to offer for deletion.
        if (currentId == defaultSpringsId || presetsBox.getSelectedId() != currentId)
            return;

        presetsDialog->showDialog (false, "Delete: " + presetsBox.getText() + " ?");
    }
    else if (selectedId == defaultSpringsId)
    {
        const bool keepLevels = ! lockButton->lockOpen;
        const auto levels = readMixLevels (*valueTreeState);

        processor->loadDefaultSprings();

        if (keepLevels)
            writeMixLevels (*valueTreeState, levels);

        clearModifiedMark();

        if (notesEnabled)
            presetNotes->setNotesText ("Preset notes");
    }
    else if (selectedId >= firstPresetId)
    {
        // A file that could not be taken changed nothing, so unsaved changes stay marked.
        if (loadOrRestore (presetsBox.getText(), selectedId - presetNumberOffset))
            clearModifiedMark();
    }
}

void PluginEditorPresets::loadPresetFile (const juce::String& presetName, int presetNumber)
{
    loadOrRestore (presetName, presetNumber);
}

bool PluginEditorPresets::loadOrRestore (const juce::String& presetName, int presetNumber)
{
    // The menu still lists what it listed when the loaded preset was picked.
    const auto loadedName = getItemTextForId (getCurrentPreset() + presetNumberOffset);

    if (tryLoadPresetFile (presetName, presetNumber))
        return true;

    restoreMenuSelection (loadedName);
    return false;
}

bool PluginEditorPresets::tryLoadPresetFile (const juce::String& presetName, int presetNumber)
{
    // Held before anything changes: the audio thread fades out while the file is read but
    // designs nothing until the whole new state, kept levels included, is in place.
    processor->setSpringsHeld (true);

    const bool keepLevels = ! lockButton->lockOpen;
    const auto levels = readMixLevels (*valueTreeState);

    bool loaded = false;
    const auto file = presetFileFor (presetName);

    if (file != juce::File() && file.existsAsFile())
    {
        if (const auto root = PresetFiles::readPresetFile (file); root != nullptr && isParameterTree (*root, *processor))
        {
            // As for a restored state: a non-finite "value" in a child that is not the
            // parameter's checked PARAM would otherwise reach the parameter unclipped.
            QuillaneStateXml::removeUnreadableNumbers (*root);

            // The tree keeps its exact type, whatever the letter case of the file's tag, so
            // the state the host saves later is still recognised on restore.
            juce::ValueTree newState (idTreeType);
            newState.copyPropertiesAndChildrenFrom (juce::ValueTree::fromXml (*root), nullptr);

            valueTreeState->replaceState (newState);
            valueTreeState->state.setProperty (idCurrentPreset, presetNumber, nullptr);

            if (notesEnabled)
                presetNotes->setNotesText (valueTreeState->state.getProperty (idPresetNotes).toString());

            if (keepLevels)
                writeMixLevels (*valueTreeState, levels);

            loaded = true;
        }
    }

    // Released on every path: rebuildRequested stays set, so a failed load still completes
    // one fade (a redesign of the unchanged settings) instead of leaving the output silent.
    processor->setSpringsHeld (false);
    return loaded;
}

void PluginEditorPresets::savePresetAs()
{
    auto name = presetsDialog->nameEditor.getText();

    if (! name.containsNonWhitespaceChars())
        return;

    if (name.length() > maxTypedNameLength)
        name = name.substring (0, maxTypedNameLength);

    // Checked again after the cut: blanks followed by text past the limit leave only blanks.
    if (! name.containsNonWhitespaceChars())
        return;

    const auto loadedName = getItemTextForId (getCurrentPreset() + presetNumberOffset);

    if (notesEnabled)
        valueTreeState->state.setProperty (idPresetNotes, presetNotes->notesEditor.getText(), nullptr);

    const bool written = writeCurrentState (name);

    rebuildPresetMenu();

    // Only preset items are searched, so a file that happens to be called "Default Springs"
    // is selected as itself and never as item 4.
    const auto savedId = written ? findPresetItemId (name) : 0;

    if (savedId == 0)
    {
        // Nothing was written (a refused or unwritable name): the loaded preset stays selected,
        // its number stays, and its unsaved changes stay marked.
        restoreMenuSelection (loadedName);
        return;
    }

    presetsBox.setSelectedId (savedId, juce::dontSendNotification);
    valueTreeState->state.setProperty (idCurrentPreset, savedId - presetNumberOffset, nullptr);
    clearModifiedMark();
}

void PluginEditorPresets::deleteCurrentPreset()
{
    const auto number = getCurrentPreset();
    const auto name = presetsBox.getText();

    if (number < 1)
    {
        refreshPresetMenu();
        return;
    }

    if (const auto file = presetFileFor (name); file != juce::File())
        file.deleteFile();

    rebuildPresetMenu();

    if (number == 1)
    {
        presetsBox.setSelectedId (defaultSpringsId, juce::dontSendNotification);
        processor->loadDefaultSprings();
    }
    else
    {
        presetsBox.setSelectedId (number + 3, juce::dontSendNotification);

        // The deleted preset cannot stay loaded under a number that now names another file,
        // so when its neighbour cannot be read the defaults are loaded instead.
        if (! tryLoadPresetFile (presetsBox.getText(), number - 1))
        {
            rebuildPresetMenu();
            presetsBox.setSelectedId (defaultSpringsId, juce::dontSendNotification);
            processor->loadDefaultSprings();
        }
    }

    clearModifiedMark();
}

void PluginEditorPresets::markPresetModified()
{
    presetModified = true;
    presetsBox.repaint();
}

juce::String PluginEditorPresets::getPresetFile (const juce::String& presetName) const
{
    return presetFileFor (presetName).getFullPathName();
}

//==============================================================================
juce::File PluginEditorPresets::presetFileFor (const juce::String& presetName) const
{
    return PresetFiles::getPresetFile (PresetFiles::getPresetsFolder (processor->productFolder), presetName);
}

int PluginEditorPresets::getCurrentPreset() const
{
    return (int) valueTreeState->state.getProperty (idCurrentPreset, 0);
}

bool PluginEditorPresets::writeCurrentState (const juce::String& presetName)
{
    // A deep copy without the tree's lock, as every message-thread reader of the state does.
    return PresetFiles::writePresetFile (presetFileFor (presetName), valueTreeState->state.createCopy());
}

void PluginEditorPresets::restoreMenuSelection (const juce::String& loadedName)
{
    rebuildPresetMenu();

    const auto number = getCurrentPreset();

    if (number >= 1)
    {
        // Files may have come or gone meanwhile; the number follows the loaded file's name,
        // so "Save" and "Delete..." keep aiming at the file that is actually loaded.
        if (const auto id = findPresetItemId (loadedName); id != 0)
        {
            presetsBox.setSelectedId (id, juce::dontSendNotification);

            if (id - presetNumberOffset != number)
                valueTreeState->state.setProperty (idCurrentPreset, id - presetNumberOffset, nullptr);

            return;
        }
    }

    presetsBox.setSelectedId (number + presetNumberOffset, juce::dontSendNotification);
}

int PluginEditorPresets::findPresetItemId (const juce::String& presetName) const
{
    for (int i = 0; i < presetsBox.getNumItems(); ++i)
    {
        const auto id = presetsBox.getItemId (i);

        if (id >= firstPresetId && presetsBox.getItemText (i) == presetName)
            return id;
    }

    return 0;
}

juce::String PluginEditorPresets::getItemTextForId (int itemId) const
{
    const auto index = presetsBox.indexOfItemId (itemId);
    return index >= 0 ? presetsBox.getItemText (index) : juce::String();
}

void PluginEditorPresets::clearModifiedMark()
{
    presetModified = false;
    presetsBox.repaint();
}
