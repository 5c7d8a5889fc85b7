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
}

//==============================================================================
bool PluginEditorPresets::isParameterTree (const juce::XmlElement& root, const juce::AudioProcessor& processor)
{
    if (! root.getTagName().equalsIgnoreCase (idTreeType.toString()))
        return false;

    for (const auto* parameter : processor.getParameters())
    {
        const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (parameter);

        if (ranged == nullptr)
            continue;

        // The parameter tree takes a parameter's value from the last child carrying its id,
        // whatever the child's tag, so that is the child that must be a numeric PARAM.
        const juce::XmlElement* child = nullptr;

        for (const auto* c : root.getChildIterator())
            if (c->compareAttribute ("id", ranged->getParameterID()))
                child = c;

        if (child == nullptr || ! child->hasTagName ("PARAM")
            || ! QuillaneStateXml::isReadableNumber (child->getStringAttribute ("value")))
            return false;
    }

    for (const auto& property : { idEchoTime1, idEchoTime2, idCutoff1, idCutoff2, idSpread1On, idSpread2On })
        if (! QuillaneStateXml::isReadableNumber (root.getStringAttribute (property.toString())))
            return false;

    return QuillaneStateXml::hasRoomToGrow (root);
}

juce::ValueTree PluginEditorPresets::readPresetTree (const juce::File& file, const juce::AudioProcessor& processor)
{
    const auto root = PresetFiles::readPresetFile (file);

    if (root == nullptr || ! isParameterTree (*root, processor))
        return {};

    juce::ValueTree tree (idTreeType);
    tree.copyPropertiesAndChildrenFrom (juce::ValueTree::fromXml (*root), nullptr);
    return tree;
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

    followFolder (true);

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
    const bool left = x < 30;

    if (! left && ! (x >= 273 && x <= 299))
        return;

    if (const auto targetId = findStepTarget (left ? -1 : 1); targetId != 0)
    {
        presetsBox.setSelectedId (targetId, juce::sendNotificationAsync);
        pressedArrow = left ? 1 : 2;
        repaint();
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
    menuFiles = PresetFiles::listPresetFiles (getPresetsFolderFile());
    fillPresetMenu();
}

void PluginEditorPresets::refreshPresetMenu()
{
    followFolder (true);
}

void PluginEditorPresets::presetMenuChanged()
{
    if (processor->isFading())
        return;

    const auto selectedId = presetsBox.getSelectedId();

    if (selectedId == saveId)
    {
        saveCurrentPreset();
    }
    else if (selectedId == saveAsId)
    {
        followFolder (true);
        presetsDialog->showDialog (true, "Save Preset As");
    }
    else if (selectedId == deleteId)
    {
        // Only a file that is there is offered for deletion; "Default Springs", a number that
        // names no preset and a file gone meanwhile open no question.
        if (const auto index = indexOfMenuFile (followFolder (true)); index >= 0)
            presetsDialog->showDialog (false, "Delete: " + PresetFiles::getPresetName (menuFiles[index]) + " ?");
    }
    else if (selectedId == defaultSpringsId)
    {
        const bool keepLevels = ! lockButton->lockOpen;
        const auto levels = readMixLevels (*valueTreeState);

        processor->loadDefaultSprings();
        processor->loadedPreset.remember (valueTreeState->state, {});

        if (keepLevels)
            writeMixLevels (*valueTreeState, levels);

        clearModifiedMark();

        if (notesEnabled)
            presetNotes->setNotesText ("Preset notes");
    }
    else if (selectedId >= firstPresetId)
    {
        // The item stands for the file it was listed for; where that file is now is asked of
        // the folder, so a listing that shifted since the menu was built loads the picked file
        // under its present number.
        const auto fileName = fileNameOfItem (selectedId);
        rebuildPresetMenu();
        const auto index = indexOfMenuFile (fileName);

        const bool loaded = tryLoadPresetFile (index >= 0 ? menuFiles[index] : juce::File(), index + 1);
        selectLoadedPreset (false);

        // A file that could not be taken changed nothing, so unsaved changes stay marked.
        if (loaded)
            clearModifiedMark();
    }
}

void PluginEditorPresets::loadPresetFile (const juce::String& presetName, int presetNumber)
{
    const auto listing = PresetFiles::listPresetFiles (getPresetsFolderFile());
    tryLoadPresetFile (PresetFiles::findListedPresetFile (listing, presetName), presetNumber);
    followFolder (false);
}

bool PluginEditorPresets::tryLoadPresetFile (const juce::File& file, int presetNumber)
{
    // Held before anything changes: the audio thread fades out while the file is read but
    // designs nothing until the whole new state, kept levels included, is in place.
    processor->setSpringsHeld (true);

    const bool keepLevels = ! lockButton->lockOpen;
    const auto levels = readMixLevels (*valueTreeState);

    bool loaded = false;

    if (file != juce::File())
    {
        if (const auto newState = readPresetTree (file, *processor); newState.isValid())
        {
            valueTreeState->replaceState (newState);
            valueTreeState->state.setProperty (idCurrentPreset, presetNumber, nullptr);
            processor->loadedPreset.remember (valueTreeState->state, file.getFileName());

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

void PluginEditorPresets::saveCurrentPreset()
{
    // Found again by name: another instance may have saved or deleted presets meanwhile.
    const auto fileName = followFolder (true);

    if (fileName.isEmpty())
        return;

    if (notesEnabled)
        valueTreeState->state.setProperty (idPresetNotes, presetNotes->notesEditor.getText(), nullptr);

    // A file gone meanwhile is written again under its own name, never under another.
    const auto written = writeCurrentState (PresetFiles::getPresetFileNamed (getPresetsFolderFile(), fileName));

    // Written again, it is listed again, and its number follows the folder.
    followFolder (true);

    // A failed write keeps the mark: the changes are still not on disk.
    if (written)
        clearModifiedMark();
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

    if (notesEnabled)
        valueTreeState->state.setProperty (idPresetNotes, presetNotes->notesEditor.getText(), nullptr);

    const auto folder = getPresetsFolderFile();
    auto file = PresetFiles::getPresetFile (folder, name);

    // A listed file of that name is replaced through its own name ("Name.BFPRESET" too), so
    // no second file of the same preset name appears beside it.
    if (file != juce::File())
        if (const auto listed = PresetFiles::findListedPresetFile (PresetFiles::listPresetFiles (folder), name); listed != juce::File())
            file = listed;

    if (writeCurrentState (file))
    {
        rebuildPresetMenu();

        // Found by its file, so a file that happens to be called "Default Springs" is
        // selected as itself and never as item 4.
        if (const auto index = indexOfMenuFile (file.getFileName()); index >= 0)
        {
            presetsBox.setSelectedId (index + firstPresetId, juce::dontSendNotification);
            valueTreeState->state.setProperty (idCurrentPreset, index + 1, nullptr);
            processor->loadedPreset.remember (valueTreeState->state, file.getFileName());
            clearModifiedMark();
            return;
        }
    }

    // Nothing was written (a refused or unwritable name): the loaded preset stays selected,
    // its number stays, and its unsaved changes stay marked.
    followFolder (false);
}

void PluginEditorPresets::deleteCurrentPreset()
{
    const auto fileName = followFolder (false);

    if (fileName.isEmpty())
        return;

    // Only the file listed under the loaded preset's name is deleted; when it is gone already
    // (renamed or deleted elsewhere) nothing else is.
    if (const auto index = indexOfMenuFile (fileName); index >= 0)
        menuFiles[index].deleteFile();

    rebuildPresetMenu();

    // The neighbour is whatever is listed just before where the deleted file stood, in the
    // folder as it is now (the file itself still, when the delete failed).
    const auto before = PresetFiles::countListedBefore (menuFiles, fileInFolder (fileName));

    if (before == 0)
    {
        loadDefaultsAfterDelete();
    }
    else
    {
        // The deleted preset cannot stay loaded under a number that now names another file,
        // so when its neighbour cannot be read the defaults are loaded instead.
        if (tryLoadPresetFile (menuFiles[before - 1], before))
            selectLoadedPreset (false);
        else
            loadDefaultsAfterDelete();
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
    return PresetFiles::getPresetFile (getPresetsFolderFile(), presetName).getFullPathName();
}

//==============================================================================
juce::File PluginEditorPresets::getPresetsFolderFile() const
{
    return presetsFolder.isEmpty() ? juce::File() : juce::File (presetsFolder);
}

juce::File PluginEditorPresets::fileInFolder (const juce::String& fileName) const
{
    // Only ever compared with listed files, never opened: composed as text like every path here.
    return juce::File (getPresetsFolderFile().getFullPathName() + juce::File::getSeparatorString() + fileName);
}

int PluginEditorPresets::getCurrentPreset() const
{
    return (int) valueTreeState->state.getProperty (idCurrentPreset, 0);
}

bool PluginEditorPresets::relistPresetMenu()
{
    auto listing = PresetFiles::listPresetFiles (getPresetsFolderFile());

    if (listing == menuFiles && presetsBox.getNumItems() > 0)
        return false;

    menuFiles = std::move (listing);
    fillPresetMenu();
    return true;
}

void PluginEditorPresets::fillPresetMenu()
{
    presetsBox.clear (juce::dontSendNotification);

    presetsBox.addItem ("Save", saveId);
    presetsBox.addItem ("Save As...", saveAsId);
    presetsBox.addItem ("Delete...", deleteId);
    presetsBox.addSeparator();
    presetsBox.addItem ("Default Springs", defaultSpringsId);

    int itemId = firstPresetId;

    for (const auto& file : menuFiles)
        presetsBox.addItem (PresetFiles::getPresetName (file), itemId++);
}

juce::String PluginEditorPresets::followFolder (bool keepNumberInStep)
{
    relistPresetMenu();
    return selectLoadedPreset (keepNumberInStep);
}

juce::String PluginEditorPresets::selectLoadedPreset (bool keepNumberInStep)
{
    auto& state = valueTreeState->state;
    const auto fileName = processor->loadedPreset.getFileName (state, menuFiles);
    const auto index = indexOfMenuFile (fileName);

    if (fileName.isEmpty())
    {
        presetsBox.setSelectedId (getCurrentPreset() == 0 ? defaultSpringsId : 0, juce::dontSendNotification);
        return {};
    }

    if (index >= 0 && keepNumberInStep && getCurrentPreset() != index + 1)
    {
        state.setProperty (idCurrentPreset, index + 1, nullptr);
        processor->loadedPreset.remember (state, fileName);
    }

    showPresetFile (fileName);
    return fileName;
}

void PluginEditorPresets::showPresetFile (const juce::String& fileName)
{
    if (const auto index = indexOfMenuFile (fileName); index >= 0)
    {
        presetsBox.setSelectedId (index + firstPresetId, juce::dontSendNotification);
        return;
    }

    presetsBox.setSelectedId (0, juce::dontSendNotification);

    // A gone file is still what is loaded and what "Save" writes again, so its name stays in
    // view; not when an item of that text exists, which setText would select instead.
    const auto name = fileName.dropLastCharacters (PresetFiles::extensionLength);

    for (int i = 0; i < presetsBox.getNumItems(); ++i)
        if (presetsBox.getItemText (i) == name)
            return;

    presetsBox.setText (name, juce::dontSendNotification);
}

int PluginEditorPresets::indexOfMenuFile (const juce::String& fileName) const
{
    if (fileName.isNotEmpty())
        for (int i = 0; i < menuFiles.size(); ++i)
            if (menuFiles.getReference (i).getFileName() == fileName)
                return i;

    return -1;
}

juce::String PluginEditorPresets::fileNameOfItem (int itemId) const
{
    const auto index = itemId - firstPresetId;
    return juce::isPositiveAndBelow (index, menuFiles.size()) ? menuFiles.getReference (index).getFileName() : juce::String();
}

int PluginEditorPresets::findStepTarget (int direction)
{
    // The step starts from what the menu shows (a pick ignored during a fade stays shown),
    // or from the loaded preset when no item is shown (its file gone, or no preset at all).
    const auto shownId = presetsBox.getSelectedId();
    const auto fromDefaults = shownId == defaultSpringsId;
    auto fileName = fileNameOfItem (shownId);

    const auto changed = relistPresetMenu();

    if (! fromDefaults && fileName.isEmpty())
        fileName = processor->loadedPreset.getFileName (valueTreeState->state, menuFiles);

    int targetId = 0;

    if (fromDefaults)
    {
        targetId = direction > 0 && ! menuFiles.isEmpty() ? firstPresetId : 0;
    }
    else if (fileName.isEmpty())
    {
        // No preset selected: the first item that can be stepped to is "Default Springs".
        targetId = direction > 0 ? defaultSpringsId : 0;
    }
    else
    {
        const auto before = PresetFiles::countListedBefore (menuFiles, fileInFolder (fileName));
        const auto listed = indexOfMenuFile (fileName) >= 0;

        if (direction < 0)
            targetId = before == 0 ? defaultSpringsId : before - 1 + firstPresetId;
        else if (const auto next = before + (listed ? 1 : 0); next < menuFiles.size())
            targetId = next + firstPresetId;
    }

    // With nowhere to go, a menu refilled from a changed folder shows the same preset again.
    if (targetId == 0 && changed)
    {
        if (fromDefaults)
            presetsBox.setSelectedId (defaultSpringsId, juce::dontSendNotification);
        else
            showPresetFile (fileName);
    }

    return targetId;
}

bool PluginEditorPresets::writeCurrentState (const juce::File& file)
{
    // A deep copy without the tree's lock, as every message-thread reader of the state does.
    return PresetFiles::writePresetFile (file, valueTreeState->state.createCopy());
}

void PluginEditorPresets::loadDefaultsAfterDelete()
{
    // The mix lock is not consulted here: the defaults replace the deleted preset whole.
    presetsBox.setSelectedId (defaultSpringsId, juce::dontSendNotification);
    processor->loadDefaultSprings();
    processor->loadedPreset.remember (valueTreeState->state, {});
}

void PluginEditorPresets::clearModifiedMark()
{
    presetModified = false;
    presetsBox.repaint();
}
