// The presets bar while someone else changes the presets folder: another instance saving or
// deleting presets, the user renaming or copying files. Every action must reach the preset the
// bar shows, by its name, and the number in the tree must follow the folder.

#include <gtest/gtest.h>

#include "PresetsBarTestRig.h"

#include <functional>

using presetsbar::Rig;
using presetsbar::click;
using presetsbar::setParamIn;

namespace
{
    /** A second plug-in instance on the same presets folder, with a bar of its own. Build it
        once the folder holds presets, or it writes the factory presets into it. */
    struct OtherInstance
    {
        OtherInstance() : bar (processor, processor.parameters, dialog, notes, lock)
        {
            bar.setBounds (0, 0, 300, 30);
            bar.refreshPresetMenu();
            bar.notesEnabled = false;
        }

        // Item 2 is selected with a synchronous notification, so the bar has reacted before the
        // name goes into the dialog. triggerClick() only posts the click as a message, which is
        // why settle() must run before a caller looks at the folder.
        void saveAs (const juce::String& name)
        {
            bar.presetsBox.setSelectedId (2, juce::sendNotificationSync);
            dialog.nameEditor.setText (name, false);
            dialog.okButton.triggerClick();
            Rig::settle();
        }

        QuillaneAudioProcessor processor;
        PresetsDialog dialog;
        PresetNotes notes;
        KT7_LockButton lock;
        // Declared last because it is built from the four members above: they exist before it is
        // constructed and outlive it on destruction.
        PluginEditorPresets bar;
    };

    /** Presets whose "tone" tells them apart. */
    void writePresets (Rig& rig, std::initializer_list<std::pair<const char*, double>> presets)
    {
        // The init capture copies the value because a structured binding can't be captured
        // directly in C++17. Each file differs in its tone, so a later check of the parameter
        // shows which file was really loaded, not just which name the box displays.
        for (const auto& [name, tone] : presets)
            rig.writePreset (name, [tone = tone] (juce::ValueTree& t) { setParamIn (t, paramIdTone, tone); });

        // Brings the new files into the menu, so that picks by name find them. Numbers follow the
        // sorted list from 1: with b and c written, c is number 2 and has item id 6.
        rig.bar->refreshPresetMenu();
    }

    // Reads one parameter's value straight from the file, bypassing the bar. The result is -1.0
    // when the file is missing, doesn't parse or has no child with that id, so an expectation of
    // 42.0 fails in those cases too.
    double savedValue (const juce::File& file, const juce::String& id)
    {
        const auto xml = juce::XmlDocument::parse (file);
        return xml != nullptr && xml->getChildByAttribute ("id", id) != nullptr
                   ? xml->getChildByAttribute ("id", id)->getDoubleAttribute ("value") : -1.0;
    }

    // Lists every file, not just presets, so a stray file left by a save or a second spelling of a
    // name shows up in the comparison. The case-sensitive sort makes the result independent of the
    // order in which the directory is read.
    juce::StringArray fileNamesIn (const juce::File& folder)
    {
        juce::StringArray names;

        for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*"))
            names.add (f.getFileName());

        names.sort (false);
        return names;
    }
}

//==============================================================================
TEST (PresetsBarFolderChanges, SaveAfterAnotherInstanceSavedBeforeOursWritesOursAndTakesItsNewNumber)
{
    Rig rig (false);
    writePresets (rig, { { "b", 1.0 }, { "c", 2.0 } });
    rig.pick ("c");
    // Kept for a comparison of the whole text: b is the file that a save going by the old number
    // would overwrite.
    const auto bBefore = rig.folder().getChildFile ("b.bfpreset").loadFileAsString();

    OtherInstance other;
    // "a" sorts before the others, so c moves from number 2 to 3 and number 2 now means b, while
    // the first bar still has c loaded.
    other.saveAs ("a");

    // No file holds 42.0 yet, so the value marks whichever file the save in the next step writes.
    rig.setParam (paramIdBoing, 42.0);
    rig.pick (1);

    EXPECT_DOUBLE_EQ (savedValue (rig.folder().getChildFile ("c.bfpreset"), paramIdBoing), 42.0);
    EXPECT_NE (savedValue (rig.folder().getChildFile ("a.bfpreset"), paramIdBoing), 42.0);
    EXPECT_EQ (rig.folder().getChildFile ("b.bfpreset").loadFileAsString(), bBefore);
    EXPECT_EQ (rig.presetItems().joinIntoString ("|"), "a|b|c");
    EXPECT_EQ (rig.box().getText(), "c");
    EXPECT_EQ (rig.currentPreset(), 3);

    // The number the host saves now names the same file when the project is opened again.
    rig.makeBar();
    EXPECT_EQ (rig.box().getText(), "c");
}

TEST (PresetsBarFolderChanges, SaveWritesAGoneFileAgainUnderItsOwnName)
{
    Rig rig (false);
    writePresets (rig, { { "b", 1.0 }, { "c", 2.0 }, { "d", 3.0 } });
    rig.pick ("c");
    const auto bBefore = rig.folder().getChildFile ("b.bfpreset").loadFileAsString();
    const auto dBefore = rig.folder().getChildFile ("d.bfpreset").loadFileAsString();

    rig.folder().getChildFile ("c.bfpreset").deleteFile();
    // One file goes and one comes, so the folder still holds three presets and their count gives
    // nothing away. The list is now a, b, d: the old number 2 means b, and d stands at 3, where c
    // belongs once it is written again. Both neighbours are therefore compared with their earlier
    // text.
    rig.folder().getChildFile ("a.bfpreset").replaceWithText (bBefore);
    rig.setParam (paramIdBoing, 42.0);
    rig.pick (1);

    EXPECT_EQ (fileNamesIn (rig.folder()).joinIntoString ("|"), "a.bfpreset|b.bfpreset|c.bfpreset|d.bfpreset");
    EXPECT_DOUBLE_EQ (savedValue (rig.folder().getChildFile ("c.bfpreset"), paramIdBoing), 42.0);
    EXPECT_EQ (rig.folder().getChildFile ("b.bfpreset").loadFileAsString(), bBefore);
    EXPECT_EQ (rig.folder().getChildFile ("d.bfpreset").loadFileAsString(), dBefore);
    EXPECT_EQ (rig.box().getText(), "c");
    EXPECT_EQ (rig.currentPreset(), 3);
}

// The question names the loaded preset; by the time "Ok" is pressed the folder has changed.
// Only that preset's file may go, and the preset listed before where it stood is loaded.
TEST (PresetsBarFolderChanges, DeleteReachesOnlyTheLoadedPresetsFile)
{
    // `change` runs between the question and the click on "Ok"; `remaining` is the menu after the
    // deletion, and `neighbourNumber` is where b then stands.
    struct Case { const char* what; std::function<void (const juce::File&)> change; const char* remaining; int neighbourNumber; };

    // c is number 2 when the question is asked. After the first change number 2 is b, after the
    // second it is d, and after the third it is b again, so deleting by number would remove a
    // wrong file each time. In the last two cases c's file no longer exists and nothing may be
    // deleted: the renamed z and the new a both stay.
    const Case cases[] =
    {
        { "another instance saved one before it",
          [] (const juce::File& f) { f.getChildFile ("c.bfpreset").copyFileTo (f.getChildFile ("a.bfpreset")); },
          "a|b|d", 2 },
        { "the user renamed it",
          [] (const juce::File& f) { f.getChildFile ("c.bfpreset").moveFileTo (f.getChildFile ("z.bfpreset")); },
          "b|d|z", 1 },
        { "another instance deleted it and saved one before it",
          [] (const juce::File& f) { f.getChildFile ("c.bfpreset").moveFileTo (f.getChildFile ("a.bfpreset")); },
          "a|b|d", 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Rig rig (false);
        writePresets (rig, { { "b", 1.0 }, { "c", 2.0 }, { "d", 3.0 } });
        rig.pick ("c");
        // Item 3 only asks; the file is deleted once the dialog is confirmed.
        rig.pick (3);
        ASSERT_EQ (rig.dialog.getMessage(), "Delete: c ?");

        c.change (rig.folder());
        rig.dialog.okButton.triggerClick();
        Rig::settle();

        EXPECT_EQ (rig.presetItems().joinIntoString ("|"), c.remaining);
        EXPECT_EQ (rig.box().getText(), "b");
        EXPECT_EQ (rig.currentPreset(), c.neighbourNumber);
        // 1.0 is b's tone, so the neighbour was loaded and not merely shown in the box.
        EXPECT_DOUBLE_EQ (rig.param (paramIdTone), 1.0);
    }
}

TEST (PresetsBarFolderChanges, ArrowsStepThroughTheFolderAsItIsNow)
{
    // `x` is where the bar is clicked: 10 hits the left arrow and 285 the right one. An
    // `expectedNumber` of 0 stands for "Default Springs".
    struct Case
    {
        const char* what;
        const char* start;
        std::function<void (Rig&)> change;
        float x;
        const char* expectedName;
        int expectedNumber;
        double expectedTone;
    };

    // Both helpers change the folder without asking the bar to refresh, so the click itself has to
    // notice the change.
    const auto add = [] (Rig& r, const char* name, double tone)
    {
        r.writePreset (name, [tone] (juce::ValueTree& t) { setParamIn (t, paramIdTone, tone); });
    };
    const auto remove = [] (Rig& r, const char* name) { r.folder().getChildFile (juce::String (name) + ".bfpreset").deleteFile(); };

    // In the first case b moves from 1 to 2 in a, b, c, d, so right must give c at 3; a step from
    // the old number would land on b itself. When the loaded file is gone, its name still marks a
    // place in the order: b falls between a and d, so right gives d at 2. With b gone and only d
    // left, nothing sorts before b, so left reaches the default springs, whose tone is 80.
    const Case cases[] =
    {
        { "right after files came before and after", "b", [&] (Rig& r) { add (r, "a", 5.0); add (r, "c", 6.0); }, 285.0f, "c", 3, 6.0 },
        { "left after files came before and after",  "b", [&] (Rig& r) { add (r, "a", 5.0); add (r, "c", 6.0); },  10.0f, "a", 1, 5.0 },
        { "right after the last got a successor",    "d", [&] (Rig& r) { add (r, "e", 7.0); },                   285.0f, "e", 3, 7.0 },
        { "right from a file gone meanwhile",        "b", [&] (Rig& r) { remove (r, "b"); add (r, "a", 5.0); },   285.0f, "d", 2, 3.0 },
        { "left from a file gone meanwhile",         "d", [&] (Rig& r) { remove (r, "d"); add (r, "c", 6.0); },    10.0f, "c", 2, 6.0 },
        { "left from the first, gone meanwhile",     "b", [&] (Rig& r) { remove (r, "b"); },                       10.0f, "Default Springs", 0, 80.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Rig rig (false);
        writePresets (rig, { { "b", 1.0 }, { "d", 3.0 } });
        rig.pick (c.start);

        c.change (rig);
        click (*rig.bar, { c.x, 15.0f });

        EXPECT_EQ (rig.box().getText(), c.expectedName);
        EXPECT_EQ (rig.currentPreset(), c.expectedNumber);
        EXPECT_DOUBLE_EQ (rig.param (paramIdTone), c.expectedTone);
    }
}

TEST (PresetsBarFolderChanges, ReopenedEditorKeepsTheLoadedPresetAndItsNumberFollows)
{
    Rig rig (false);
    writePresets (rig, { { "b", 1.0 }, { "c", 2.0 } });
    rig.pick ("c");
    const auto bBefore = rig.folder().getChildFile ("b.bfpreset").loadFileAsString();

    // Only the bar is destroyed; the processor and its state live on. The two files arrive while
    // no bar is there to see them, making the list a, a2, b, c. The new bar must find c by name
    // and correct the number from 2 to 4, since number 2 is now a2.
    rig.bar.reset();
    rig.writePreset ("a");
    rig.writePreset ("a2");
    rig.makeBar();

    EXPECT_EQ (rig.box().getText(), "c");
    EXPECT_EQ (rig.currentPreset(), 4);

    rig.setParam (paramIdBoing, 42.0);
    rig.pick (1);
    EXPECT_DOUBLE_EQ (savedValue (rig.folder().getChildFile ("c.bfpreset"), paramIdBoing), 42.0);
    EXPECT_EQ (rig.folder().getChildFile ("b.bfpreset").loadFileAsString(), bBefore);
}

// The host keeps only the number, so a restored project's number counts against the folder as
// it is when the state comes in, not against a name remembered for the tree it replaced.
TEST (PresetsBarFolderChanges, RestoredStateIsReadAgainstTheFolderAsItIsThen)
{
    Rig rig (false);
    writePresets (rig, { { "b", 1.0 }, { "c", 2.0 } });
    rig.pick ("c");

    // The chunk is taken while c is number 2, before "a" exists. Restored against a, b, c, that
    // same number means b, so b is the expected result here, unlike with a reopened editor, where
    // the name wins.
    juce::MemoryBlock chunk;
    rig.processor->getStateInformation (chunk);
    rig.writePreset ("a");
    rig.processor->setStateInformation (chunk.getData(), (int) chunk.getSize());
    rig.makeBar();

    EXPECT_EQ (rig.currentPreset(), 2);
    EXPECT_EQ (rig.box().getText(), "b");
}

TEST (PresetsBarFolderChanges, NumberThatNamesNoPresetSelectsNothingAndSavesNothing)
{
    // An item id is the number plus 4, so -3, -2 and -1 would map onto the actions with ids 1, 2
    // and 3, and -7 onto a negative id. With two presets the last valid number is 2, so 3 and 100
    // lie past the end. 0 is left out because it means "Default Springs".
    for (const int number : { -7, -3, -2, -1, 3, 100 })
    {
        SCOPED_TRACE (number);
        Rig rig (false);
        writePresets (rig, { { "b", 1.0 }, { "c", 2.0 } });
        rig.state().setProperty (idCurrentPreset, number, nullptr);
        rig.makeBar();

        EXPECT_EQ (rig.box().getSelectedId(), 0);
        EXPECT_EQ (rig.box().getText(), "");

        // With nothing selected, save and delete must both do nothing: no dialog, no new file, and
        // the odd number stays in the tree as it was.
        rig.pick (1);
        rig.pick (3);
        EXPECT_FALSE (rig.dialog.isVisible());
        EXPECT_EQ (fileNamesIn (rig.folder()).joinIntoString ("|"), "b.bfpreset|c.bfpreset");
        EXPECT_EQ (rig.currentPreset(), number);

        // The arrows cannot land on an action: the first item to step to is "Default Springs".
        click (*rig.bar, { 10.0f, 15.0f });
        EXPECT_EQ (rig.box().getSelectedId(), 0);
        click (*rig.bar, { 285.0f, 15.0f });
        EXPECT_EQ (rig.box().getSelectedId(), 4);
        EXPECT_EQ (rig.currentPreset(), 0);
    }
}

//==============================================================================
TEST (PresetsBarFolderChanges, ExtensionInOtherLetterCaseIsUsedThroughItsOwnFileName)
{
    Rig rig (false);
    const auto upper = rig.folder().getChildFile ("Name.BFPRESET");
    rig.writePreset ("Other", [] (juce::ValueTree& t) { setParamIn (t, paramIdTone, 1.0); });
    // Edits a copy, so the live state keeps its own tone and the 3.0 seen after the pick can only
    // come from the file.
    auto tree = rig.state().createCopy();
    setParamIn (tree, paramIdTone, 3.0);
    ASSERT_TRUE (PresetFiles::writePresetFile (upper, tree));
    rig.bar->refreshPresetMenu();

    EXPECT_EQ (rig.presetItems().joinIntoString ("|"), "Name|Other");
    rig.pick ("Name");
    EXPECT_DOUBLE_EQ (rig.param (paramIdTone), 3.0);
    EXPECT_EQ (rig.currentPreset(), 1);

    rig.setParam (paramIdBoing, 42.0);
    rig.pick (1);
    EXPECT_DOUBLE_EQ (savedValue (upper, paramIdBoing), 42.0);

    rig.setParam (paramIdBoing, 43.0);
    // Typing "Name" must reach the existing Name.BFPRESET; the file list below would show a second
    // Name.bfpreset if one were created.
    rig.saveAs ("Name");
    EXPECT_DOUBLE_EQ (savedValue (upper, paramIdBoing), 43.0);
    EXPECT_EQ (fileNamesIn (rig.folder()).joinIntoString ("|"), "Name.BFPRESET|Other.bfpreset");
    EXPECT_EQ (rig.box().getText(), "Name");

    rig.pick (3);
    EXPECT_EQ (rig.dialog.getMessage(), "Delete: Name ?");
    rig.dialog.okButton.triggerClick();
    Rig::settle();
    EXPECT_EQ (fileNamesIn (rig.folder()).joinIntoString ("|"), "Other.bfpreset");
    // The deleted preset was first in the list, so there is none before it and the selection falls
    // back to "Default Springs".
    EXPECT_EQ (rig.currentPreset(), 0);
}

// Needs a file system that tells letter case apart; elsewhere both names mean one file and the
// check for "X|X" stops the test.
TEST (PresetsBarFolderChanges, NamesEqualButForTheExtensionsCaseAreTwoPresets)
{
    Rig rig (false);
    rig.writePreset ("X", [] (juce::ValueTree& t) { setParamIn (t, paramIdTone, 1.0); });
    auto tree = rig.state().createCopy();
    setParamIn (tree, paramIdTone, 2.0);
    ASSERT_TRUE (PresetFiles::writePresetFile (rig.folder().getChildFile ("X.BFPRESET"), tree));
    rig.bar->refreshPresetMenu();

    ASSERT_EQ (rig.presetItems().joinIntoString ("|"), "X|X");

    // Picked by id because both items show the same text. The upper-case extension sorts first, so
    // X.BFPRESET is item 5 with tone 2.0 and X.bfpreset is item 6 with tone 1.0.
    rig.pick (6);
    EXPECT_DOUBLE_EQ (rig.param (paramIdTone), 1.0);
    rig.pick (5);
    EXPECT_DOUBLE_EQ (rig.param (paramIdTone), 2.0);

    rig.setParam (paramIdBoing, 42.0);
    rig.pick (1);
    EXPECT_DOUBLE_EQ (savedValue (rig.folder().getChildFile ("X.BFPRESET"), paramIdBoing), 42.0);
    EXPECT_NE (savedValue (rig.folder().getChildFile ("X.bfpreset"), paramIdBoing), 42.0);

    // A typed name goes to the file with the exact extension.
    rig.saveAs ("X");
    EXPECT_DOUBLE_EQ (savedValue (rig.folder().getChildFile ("X.bfpreset"), paramIdBoing), 42.0);
    // The selection moves from item 5 to 6 along with the save, so the bar now stands on the file
    // it has just written.
    EXPECT_EQ (rig.box().getSelectedId(), 6);
}
