// The presets menu and its actions, driven through the bar's own handlers on a real processor.
// Every test runs in its own temporary HOME.

#include <gtest/gtest.h>

#include "PresetsBarTestRig.h"

using presetsbar::Rig;
using presetsbar::setParamIn;

namespace
{
    // Gives each entry as "id:text", so one string comparison covers ids, texts and order
    // together. The box's item accessors skip entries with id 0, so a separator never shows up
    // here.
    juce::StringArray allItemTexts (juce::ComboBox& box)
    {
        juce::StringArray items;

        for (int i = 0; i < box.getNumItems(); ++i)
            items.add (juce::String (box.getItemId (i)) + ":" + box.getItemText (i));

        return items;
    }
}

//==============================================================================
TEST (PresetsBarMenu, EmptyFolderListsTheActionsAndDefaultSpringsOnly)
{
    // With false the rig starts without presets; DeleteAsksWithThePresetsName uses the default
    // argument and finds 21.
    Rig rig (false);

    // Ids 1 to 3 are actions and 4 is the default sound, which is why preset number n has menu id
    // n + 4 throughout these tests.
    EXPECT_EQ (allItemTexts (rig.box()).joinIntoString ("|"), "1:Save|2:Save As...|3:Delete...|4:Default Springs");
    EXPECT_EQ (rig.box().getSelectedId(), 4);

    // The separator sits between "Delete..." and "Default Springs" (a menu entry with id 0).
    juce::StringArray entries;

    // Only a walk over the root menu sees the separator, since getNumItems() and getItemText()
    // leave it out.
    for (juce::PopupMenu::MenuItemIterator it (*rig.box().getRootMenu()); it.next();)
        entries.add (it.getItem().isSeparator ? "-" : it.getItem().text);

    EXPECT_EQ (entries.joinIntoString ("|"), "Save|Save As...|Delete...|-|Default Springs");
}

TEST (PresetsBarMenu, ListsInNaturalCaseInsensitiveOrderAndSkipsTheBareExtension)
{
    Rig rig (false);

    // Written out of order on purpose, so the expected order can come only from the listing. Runs
    // of digits compare as numbers: "name9" goes before "name10", and "Name2" before both despite
    // its capital.
    for (auto* name : { "name10", "name9", "Name2", "beta", "Alpha" })
        rig.writePreset (name);

    // Four entries that must stay out of the menu: a bare extension, another extension, a folder
    // with a preset's name, and a preset one folder down.
    rig.folder().getChildFile (".bfpreset").replaceWithText ("<x/>");
    rig.folder().getChildFile ("other.xml").replaceWithText ("<x/>");
    rig.folder().getChildFile ("folder.bfpreset").createDirectory();
    rig.folder().getChildFile ("sub").getChildFile ("deep.bfpreset").create();

    // The bar was built before these files existed, so its menu has to be rebuilt to show them.
    rig.bar->refreshPresetMenu();

    EXPECT_EQ (rig.presetItems().joinIntoString ("|"), "Alpha|beta|Name2|name9|name10");
    // Index 4 is the first entry after the four fixed ones, so "Alpha", preset number 1, has id 5.
    // The total is 4 fixed entries plus 5 presets.
    EXPECT_EQ (rig.box().getItemId (4), 5);
    EXPECT_EQ (rig.box().getNumItems(), 9);
}

TEST (PresetsBarMenu, SelectedItemIsCurrentPresetPlusFour)
{
    Rig rig (false);

    for (auto* name : { "a1", "a2", "a3" })
        rig.writePreset (name);

    // Number 0 stands for the default sound and gives id 4; 1 gives id 5 and 3 gives id 7.
    for (int number : { 0, 1, 3 })
    {
        rig.state().setProperty (idCurrentPreset, number, nullptr);
        rig.bar->refreshPresetMenu();
        EXPECT_EQ (rig.box().getSelectedId(), number + 4);
    }

    // A freshly built bar selects the loaded preset without loading anything.
    rig.state().setProperty (idCurrentPreset, 2, nullptr);
    // Marks the live state: if makeBar() loaded "a2", the damping in the file would replace this
    // 12.
    rig.setParam (paramIdDamping, 12.0);
    rig.makeBar();
    EXPECT_EQ (rig.box().getText(), "a2");
    EXPECT_DOUBLE_EQ (rig.param (paramIdDamping), 12.0);
}

//==============================================================================
TEST (PresetsBarMenu, LoadingTakesTheFileAndRecordsTheMenuNumber)
{
    Rig rig (false);
    // cutoff1 is a property of the tree's root rather than a parameter, so the check on it shows
    // that a load takes both kinds of value.
    rig.writePreset ("first", [] (juce::ValueTree& t) { setParamIn (t, paramIdDamping, 11.0); t.setProperty (idCutoff1, 3.25, nullptr); });
    // The 17 is a stale number inside the file. The load must replace it with the position in the
    // current menu, 2, or later saves and deletes would work from a wrong entry.
    rig.writePreset ("second", [] (juce::ValueTree& t) { setParamIn (t, paramIdDamping, 22.0); t.setProperty (idCurrentPreset, 17, nullptr); });
    rig.bar->refreshPresetMenu();
    rig.bar->markPresetModified();

    rig.pick ("second");

    EXPECT_DOUBLE_EQ (rig.param (paramIdDamping), 22.0);
    EXPECT_EQ (rig.currentPreset(), 2);
    // Properties read from XML arrive as strings, so an int here shows that the load wrote the
    // number itself rather than keeping the file's attribute.
    EXPECT_TRUE (rig.state().getProperty (idCurrentPreset).isInt());
    EXPECT_FALSE (rig.bar->isPresetModified());
    // A finished load must not leave the springs held, and it leaves the request for a rebuild
    // pending.
    EXPECT_FALSE (rig.processor->springsHeld.load());
    EXPECT_TRUE (rig.processor->rebuildRequested.load());
    EXPECT_EQ (rig.state().getType(), idTreeType);

    rig.pick ("first");
    EXPECT_DOUBLE_EQ (rig.param (paramIdDamping), 11.0);
    // The cast is needed because a property that came from XML may hold its number as text.
    EXPECT_DOUBLE_EQ ((double) rig.state().getProperty (idCutoff1), 3.25);
    EXPECT_EQ (rig.currentPreset(), 1);
}

TEST (PresetsBarMenu, DefaultSpringsRestoresTheDefaultsAndClearsTheMark)
{
    Rig rig (false);
    rig.writePreset ("only", [] (juce::ValueTree& t) { setParamIn (t, paramIdTone, 3.0); });
    rig.bar->refreshPresetMenu();
    rig.pick ("only");
    rig.bar->markPresetModified();

    // An int picks by menu id, a string by the entry's text; 4 is "Default Springs".
    rig.pick (4);

    // The file set the tone to 3, so 80 can come only from the defaults.
    EXPECT_DOUBLE_EQ (rig.param (paramIdTone), 80.0);
    EXPECT_EQ (rig.currentPreset(), 0);
    EXPECT_FALSE (rig.bar->isPresetModified());
}

TEST (PresetsBarMenu, SaveOverwritesTheLoadedPresetAndReselectsIt)
{
    Rig rig (false);
    rig.writePreset ("keep");
    rig.writePreset ("mine");
    rig.bar->refreshPresetMenu();
    rig.pick ("mine");

    rig.setParam (paramIdBoing, 42.0);
    rig.bar->markPresetModified();
    // Id 1 is "Save". It has to write to the file of the loaded preset, then put the selection
    // back on that preset.
    rig.pick (1);

    EXPECT_EQ (rig.box().getText(), "mine");
    EXPECT_FALSE (rig.bar->isPresetModified());

    const auto xml = juce::XmlDocument::parse (rig.folder().getChildFile ("mine.bfpreset"));
    ASSERT_NE (xml, nullptr);
    EXPECT_DOUBLE_EQ (xml->getChildByAttribute ("id", paramIdBoing)->getDoubleAttribute ("value"), 42.0);
    // "keep" sorts before "mine", so the loaded preset has number 2, and the saved state carries
    // that number along.
    EXPECT_EQ (xml->getIntAttribute ("currentpreset"), 2);

    // "Save" is picked again and again: it never stays selected.
    rig.setParam (paramIdBoing, 43.0);
    // A ComboBox reports a pick only when the selected id changes, so this second save depends on
    // the first one having given the selection back to "mine".
    rig.pick (1);
    EXPECT_DOUBLE_EQ (juce::XmlDocument::parse (rig.folder().getChildFile ("mine.bfpreset"))
                          ->getChildByAttribute ("id", paramIdBoing)->getDoubleAttribute ("value"), 43.0);
}

TEST (PresetsBarMenu, SaveAndDeleteDoNothingOnDefaultSpringsWhileSaveAsAsks)
{
    Rig rig (false);
    // Set by hand so that a "Save" which writes nothing can be told from one that wrongly clears
    // the mark.
    rig.bar->markPresetModified();

    // With the default sound selected there is no file to overwrite: no file may appear, and the
    // mark must survive because the edits are still unsaved.
    rig.pick (1);
    EXPECT_EQ (rig.box().getSelectedId(), 4);
    EXPECT_TRUE (rig.folder().findChildFiles (juce::File::findFiles, false, "*").isEmpty());
    EXPECT_TRUE (rig.bar->isPresetModified());

    // There is no preset to name in the question either, so the dialog must stay closed.
    rig.pick (3);
    EXPECT_EQ (rig.box().getSelectedId(), 4);
    EXPECT_FALSE (rig.dialog.isVisible());

    // The box returns to its earlier entry as soon as the dialog opens, without waiting for an
    // answer.
    rig.pick (2);
    EXPECT_EQ (rig.box().getSelectedId(), 4);
    EXPECT_TRUE (rig.dialog.isVisible());
    EXPECT_TRUE (rig.dialog.saveAsMode);
    EXPECT_EQ (rig.dialog.getMessage(), "Save Preset As");
}

TEST (PresetsBarMenu, DeleteAsksWithThePresetsName)
{
    Rig rig;
    rig.pick ("EP - Room 1");
    rig.pick (3);

    EXPECT_TRUE (rig.dialog.isVisible());
    EXPECT_FALSE (rig.dialog.saveAsMode);
    EXPECT_EQ (rig.dialog.getMessage(), "Delete: EP - Room 1 ?");
    // While the question is open the box shows the preset again rather than "Delete...".
    EXPECT_EQ (rig.box().getText(), "EP - Room 1");

    // "Cancel" leaves every file where it was.
    rig.dialog.cancelButton.triggerClick();
    // triggerClick() only posts the click, so the message queue has to run before its effect can
    // be checked.
    Rig::settle();
    EXPECT_FALSE (rig.dialog.isVisible());
    EXPECT_EQ (rig.presetItems().size(), 21);
}

//==============================================================================
TEST (PresetsBarSaveAs, NamesAreCutTo28CharactersAndBlankNamesAreNotSaved)
{
    Rig rig (false);

    rig.saveAs ("   \t ");
    // After the cut to 28 characters only blanks remain, so the test for a blank name has to look
    // at the cut name, not at the typed one.
    rig.saveAs (juce::String::repeatedString (" ", 28) + "past the cut");
    EXPECT_TRUE (rig.presetItems().isEmpty());
    EXPECT_TRUE (rig.folder().findChildFiles (juce::File::findFiles, false, "*").isEmpty());
    EXPECT_EQ (rig.box().getSelectedId(), 4);

    const juce::String thirty ("123456789012345678901234567890");
    rig.saveAs (thirty);

    // Thirty digits become "1234567890123456789012345678"; the final "90" is dropped, in the menu
    // and in the file name alike.
    EXPECT_EQ (rig.presetItems().joinIntoString ("|"), thirty.substring (0, 28));
    EXPECT_TRUE (rig.folder().getChildFile (thirty.substring (0, 28) + ".bfpreset").existsAsFile());
    EXPECT_FALSE (rig.dialog.isVisible());

    // Blanks around a name stay part of it.
    rig.saveAs (" padded ");
    EXPECT_TRUE (rig.folder().getChildFile (" padded .bfpreset").existsAsFile());
    EXPECT_EQ (rig.box().getText(), " padded ");
}

TEST (PresetsBarSaveAs, NewNameShiftsTheNumbersAfterItAndIsSelected)
{
    Rig rig (false);

    for (auto* name : { "a", "c", "d" })
        rig.writePreset (name);

    rig.bar->refreshPresetMenu();
    // The numbers are now a = 1, c = 2, d = 3. Saving "b" makes them a = 1, b = 2, c = 3, d = 4.
    rig.pick ("c");
    ASSERT_EQ (rig.currentPreset(), 2);
    rig.bar->markPresetModified();

    rig.saveAs ("b");

    EXPECT_EQ (rig.presetItems().joinIntoString ("|"), "a|b|c|d");
    EXPECT_EQ (rig.box().getText(), "b");
    // The number is 2 before and after the save but stands for "c" first and "b" later, so the
    // text of the box is checked as well.
    EXPECT_EQ (rig.currentPreset(), 2);
    EXPECT_FALSE (rig.bar->isPresetModified());

    // The file holds the number from before the save.
    EXPECT_EQ (juce::XmlDocument::parse (rig.folder().getChildFile ("b.bfpreset"))->getIntAttribute ("currentpreset"), 2);

    // "d" was number 3 before the save; loading it now must record its new place.
    rig.pick ("d");
    EXPECT_EQ (rig.currentPreset(), 4);
}

TEST (PresetsBarSaveAs, ExistingNameIsReplacedAndSelected)
{
    Rig rig (false);
    rig.writePreset ("x", [] (juce::ValueTree& t) { setParamIn (t, paramIdDrive, 5.0); });
    rig.writePreset ("y");
    rig.bar->refreshPresetMenu();
    rig.pick ("y");

    rig.setParam (paramIdDrive, 77.0);
    // Saving under a name already in the menu adds no entry; the selection moves from "y", number
    // 2, to "x", number 1.
    rig.saveAs ("x");

    EXPECT_EQ (rig.presetItems().joinIntoString ("|"), "x|y");
    EXPECT_EQ (rig.box().getText(), "x");
    EXPECT_EQ (rig.currentPreset(), 1);
    EXPECT_DOUBLE_EQ (juce::XmlDocument::parse (rig.folder().getChildFile ("x.bfpreset"))
                          ->getChildByAttribute ("id", paramIdDrive)->getDoubleAttribute ("value"), 77.0);
}

TEST (PresetsBarSaveAs, AFileCalledDefaultSpringsIsSelectedAsItself)
{
    Rig rig (false);
    rig.saveAs ("Default Springs");

    // Two entries now carry the same text, with ids 4 and 5. A selection made by text would stop
    // at the built-in one, so the saved file has to be found by its number.
    EXPECT_EQ (rig.box().getSelectedId(), 5);
    EXPECT_EQ (rig.currentPreset(), 1);
}

TEST (PresetsBarSaveAs, HostileNamesNeverTouchAnythingOutsideThePresetsFolder)
{
    Rig rig (false);
    // The victim carries the preset extension, so a path built from a name plus that extension
    // could point at it.
    const auto outside = rig.home.getProductFolder().getChildFile ("victim.bfpreset");
    outside.replaceWithText ("precious");

    // ".." must stay last. It is accepted and becomes "...bfpreset", which selects a new preset
    // and moves the number off 0, while the checks for the refused names expect id 4 and number 0.
    for (auto* name : { "../victim", "..\\victim", "/tmp/../victim", "a/b", "../../../.config/x", "nul\x01", ".." })
    {
        SCOPED_TRACE (name);
        rig.bar->markPresetModified();
        rig.saveAs (juce::String::fromUTF8 (name));

        // A refused name writes nothing and claims nothing: the mark and the selection stay.
        if (juce::String (name) != "..")
        {
            EXPECT_TRUE (rig.bar->isPresetModified());
            EXPECT_EQ (rig.box().getSelectedId(), 4);
            EXPECT_EQ (rig.currentPreset(), 0);
        }
    }

    EXPECT_EQ (outside.loadFileAsString(), "precious");

    // ".." is an ordinary name inside the folder. Every file in the application-data folder
    // (where all the names above aim) and directly in HOME is the victim or lies in the
    // presets folder; other caches of the desktop libraries may appear elsewhere under HOME.
    EXPECT_TRUE (rig.folder().getChildFile ("...bfpreset").existsAsFile());

    const auto appData = rig.home.getHome().getChildFile (".config");

    for (const auto& f : rig.home.findAllFiles())
        if (f.isAChildOf (appData) || f.getParentDirectory() == rig.home.getHome())
            EXPECT_TRUE (f == outside || f.getParentDirectory() == rig.folder()) << f.getFullPathName();

    // Loading and deleting through such a name cannot reach the victim either.
    rig.bar->loadPresetFile ("../victim", 1);
    // A refused name yields an empty string instead of a path.
    EXPECT_EQ (rig.bar->getPresetFile ("../victim"), juce::String());
    EXPECT_EQ (outside.loadFileAsString(), "precious");
    // A load that is refused must not leave the springs held.
    EXPECT_FALSE (rig.processor->springsHeld.load());
}

TEST (PresetsBarSaveAs, UnwritableFolderLeavesTheOldFileAndTheMark)
{
    Rig rig (false);
    rig.writePreset ("old", [] (juce::ValueTree& t) { setParamIn (t, paramIdDrive, 5.0); });
    rig.bar->refreshPresetMenu();
    rig.pick ("old");
    // Kept as text so that the final comparison catches a changed value as well as a file cut
    // short.
    const auto before = rig.folder().getChildFile ("old.bfpreset").loadFileAsString();

    rig.setParam (paramIdDrive, 66.0);
    rig.bar->markPresetModified();

    {
        presetsbar::LockedFolder locked (rig.folder());

        // GTEST_SKIP() returns from the test, so the checks after the block do not run either.
        if (! locked.ok)
            GTEST_SKIP() << "this system cannot make a folder unwritable";

        // The drive of 66 exists only in memory after this failed save, so clearing the mark would
        // hide a lost edit.
        rig.pick (1);
        EXPECT_TRUE (rig.bar->isPresetModified());

        rig.saveAs ("new one");
        EXPECT_TRUE (rig.bar->isPresetModified());
        // A failed "Save As" must not move on to the new name: the box and the number both stay
        // with "old".
        EXPECT_EQ (rig.box().getText(), "old");
        EXPECT_EQ (rig.currentPreset(), 1);
    }

    EXPECT_EQ (rig.folder().getChildFile ("old.bfpreset").loadFileAsString(), before);
    EXPECT_EQ (rig.presetItems().joinIntoString ("|"), "old");
}

TEST (PresetsBarSaveAs, NameTakenByAFolderIsNotClaimedAsSaved)
{
    Rig rig (false);
    rig.writePreset ("old");
    rig.bar->refreshPresetMenu();
    rig.pick ("old");
    rig.bar->markPresetModified();
    // create() also makes the parent, so "taken.bfpreset" becomes a folder. The file inside
    // matters, because a folder that holds something cannot be replaced by the writer.
    ASSERT_TRUE (rig.folder().getChildFile ("taken.bfpreset").getChildFile ("inside").create());

    rig.saveAs ("taken");

    EXPECT_TRUE (rig.bar->isPresetModified());
    EXPECT_EQ (rig.box().getText(), "old");
    EXPECT_EQ (rig.currentPreset(), 1);
    // The folder itself is not listed as a preset.
    EXPECT_EQ (rig.presetItems().joinIntoString ("|"), "old");
}

//==============================================================================
TEST (PresetsBarDelete, FirstPresetFallsBackToDefaultsIgnoringTheLockOthersToTheirNeighbour)
{
    Rig rig (false);

    // Each preset is recognisable by its values: "p2" has input level 12 and tone 22, so a check
    // on either tells which file was loaded.
    for (auto* name : { "p1", "p2", "p3", "p4" })
        rig.writePreset (name, [name] (juce::ValueTree& t) { setParamIn (t, paramIdInputLevel, 10.0 + juce::String (name).getTrailingIntValue());
                                                             setParamIn (t, paramIdTone, 20.0 + juce::String (name).getTrailingIntValue()); });
    rig.bar->refreshPresetMenu();

    // Preset 3 with the lock engaged: preset 2 is loaded, the levels stay.
    rig.pick ("p3");
    // lockOpen = false engages the lock, which keeps the input and spring levels through a load.
    rig.lock.lockOpen = false;
    rig.setParam (paramIdInputLevel, 55.5);
    rig.bar->markPresetModified();
    // "Delete..." only opens the question; the file goes when the OK button is clicked.
    rig.pick (3);
    rig.dialog.okButton.triggerClick();
    Rig::settle();

    EXPECT_FALSE (rig.folder().getChildFile ("p3.bfpreset").exists());
    EXPECT_EQ (rig.presetItems().joinIntoString ("|"), "p1|p2|p4");
    EXPECT_EQ (rig.box().getText(), "p2");
    EXPECT_EQ (rig.currentPreset(), 2);
    // Tone 22 proves that "p2" was loaded, while the level stays at 55.5 instead of taking the
    // file's 12.
    EXPECT_DOUBLE_EQ (rig.param (paramIdTone), 22.0);
    EXPECT_DOUBLE_EQ (rig.param (paramIdInputLevel), 55.5);
    EXPECT_FALSE (rig.bar->isPresetModified());
    EXPECT_FALSE (rig.dialog.isVisible());

    // Preset 1, lock still engaged: the defaults come back, levels included.
    rig.pick ("p1");
    // Neither the default of 90 nor the file's 11, so the result below shows whether the lock was
    // obeyed.
    rig.setParam (paramIdInputLevel, 33.0);
    rig.pick (3);
    rig.dialog.okButton.triggerClick();
    Rig::settle();

    EXPECT_EQ (rig.presetItems().joinIntoString ("|"), "p2|p4");
    // Number 1 has no preset before it, so the defaults are loaded, even though "p2" moves up into
    // its place.
    EXPECT_EQ (rig.box().getSelectedId(), 4);
    EXPECT_EQ (rig.currentPreset(), 0);
    // The lock holds the levels when "Default Springs" is picked from the menu, but not for this
    // fallback after a delete.
    EXPECT_DOUBLE_EQ (rig.param (paramIdInputLevel), 90.0);
    EXPECT_DOUBLE_EQ (rig.param (paramIdTone), 80.0);
}

TEST (PresetsBarDelete, UnreadableNeighbourLoadsTheDefaultsRatherThanAMisnumberedState)
{
    Rig rig (false);
    rig.writePreset ("p1");
    rig.writePreset ("p2");
    rig.bar->refreshPresetMenu();
    rig.pick ("p2");
    // Spoiled after the menu was built. The file stays in the listing, which goes by names and not
    // by contents.
    rig.folder().getChildFile ("p1.bfpreset").replaceWithText ("<not xml");

    rig.pick (3);
    rig.dialog.okButton.triggerClick();
    Rig::settle();

    EXPECT_EQ (rig.presetItems().joinIntoString ("|"), "p1");
    EXPECT_EQ (rig.box().getSelectedId(), 4);
    // "p2" was number 2; keeping that number would point past the single preset that is left.
    EXPECT_EQ (rig.currentPreset(), 0);
    EXPECT_FALSE (rig.processor->springsHeld.load());
}

//==============================================================================
TEST (PresetsBarMixLock, KeepsBothLevelsAsFloatsAcrossLoadsAndDefaults)
{
    Rig rig (false);
    rig.writePreset ("loud", [] (juce::ValueTree& t) { setParamIn (t, paramIdInputLevel, 12.0);
                                                       setParamIn (t, paramIdSpringLevel, 13.0);
                                                       setParamIn (t, paramIdDamping, 14.0); });
    rig.bar->refreshPresetMenu();

    rig.setParam (paramIdInputLevel, 37.3);
    rig.setParam (paramIdSpringLevel, 61.7);
    // 37.3 and 61.7 have no exact float form, so the expected levels are rounded to float and
    // widened again. The exact EXPECT_EQ below then leaves no room for any other rounding.
    const auto inputBefore = (double) (float) rig.param (paramIdInputLevel);
    const auto springBefore = (double) (float) rig.param (paramIdSpringLevel);

    rig.lock.lockOpen = false;
    rig.pick ("loud");
    EXPECT_EQ (rig.param (paramIdInputLevel), inputBefore);
    EXPECT_EQ (rig.param (paramIdSpringLevel), springBefore);
    EXPECT_DOUBLE_EQ (rig.param (paramIdDamping), 14.0);
    auto* inputParameter = rig.processor->parameters.getParameter (paramIdInputLevel);
    // The parameter object must agree with the tree, compared here as its normalised value.
    EXPECT_EQ (inputParameter->getValue(), inputParameter->convertTo0to1 ((float) inputBefore));

    // Going back to the defaults through the menu respects the lock as well: only the damping
    // returns to its default, 50.
    rig.pick (4);
    EXPECT_EQ (rig.param (paramIdInputLevel), inputBefore);
    EXPECT_EQ (rig.param (paramIdSpringLevel), springBefore);
    EXPECT_DOUBLE_EQ (rig.param (paramIdDamping), 50.0);

    // Released, a load takes the file's levels again.
    rig.lock.lockOpen = true;
    rig.pick ("loud");
    EXPECT_DOUBLE_EQ (rig.param (paramIdInputLevel), 12.0);
    EXPECT_DOUBLE_EQ (rig.param (paramIdSpringLevel), 13.0);
}

TEST (PresetsBarMenu, PicksAreIgnoredWhileTheSoundIsFading)
{
    Rig rig (false);
    rig.writePreset ("p", [] (juce::ValueTree& t) { setParamIn (t, paramIdTone, 1.0); });
    rig.bar->refreshPresetMenu();

    // Just under full gain, to show that even the last step of a fade blocks a pick.
    rig.processor->fadeGain.store (0.999f);
    rig.pick ("p");

    EXPECT_DOUBLE_EQ (rig.param (paramIdTone), 80.0);
    EXPECT_EQ (rig.currentPreset(), 0);
    // The box still shows the ignored choice while the recorded number stays 0, so in this state
    // the two disagree.
    EXPECT_EQ (rig.box().getText(), "p");
    EXPECT_FALSE (rig.processor->rebuildRequested.load());

    // Actions are ignored like presets: "Save As..." must not open its dialog during a fade.
    rig.pick (2);
    EXPECT_FALSE (rig.dialog.isVisible());

    // At full gain picks count again, and the tone takes the file's 1.
    rig.processor->fadeGain.store (1.0f);
    rig.pick (4);
    rig.pick ("p");
    EXPECT_DOUBLE_EQ (rig.param (paramIdTone), 1.0);
}

//==============================================================================
// A file that cannot be taken changes nothing of the tree, releases the springs and rebuilds
// the menu, whatever is wrong with it.
TEST (PresetsBarLoad, BrokenOrForeignFilesLeaveTheTreeWhole)
{
    // what labels the case in a failure message; spoil damages the preset on disk once the menu
    // already lists it.
    struct Case { const char* what; std::function<void (Rig&)> spoil; };

    const Case cases[] =
    {
        { "missing",        [] (Rig& r) { r.folder().getChildFile ("zz bad.bfpreset").deleteFile(); } },
        { "not xml",        [] (Rig& r) { r.folder().getChildFile ("zz bad.bfpreset").replaceWithText ("<APVTSQuillanepluginin echotime1=\"0.5\""); } },
        { "empty",          [] (Rig& r) { r.folder().getChildFile ("zz bad.bfpreset").replaceWithText (""); } },
        { "foreign tag",    [] (Rig& r) { auto x = juce::XmlDocument::parse (r.folder().getChildFile ("zz bad.bfpreset"));
                                          x->setTagName ("SomethingElse");
                                          // Rewritten through the normal writer, so the file stays
                                          // well formed and the changed tag is its only fault.
                                          PresetFiles::writePresetFile (r.folder().getChildFile ("zz bad.bfpreset"), *x); } },
        { "no PARAMs",      [] (Rig& r) { auto x = juce::XmlDocument::parse (r.folder().getChildFile ("zz bad.bfpreset"));
                                          x->deleteAllChildElements();
                                          PresetFiles::writePresetFile (r.folder().getChildFile ("zz bad.bfpreset"), *x); } },
        { "one PARAM gone", [] (Rig& r) { auto x = juce::XmlDocument::parse (r.folder().getChildFile ("zz bad.bfpreset"));
                                          // The true deletes the removed child. One absent
                                          // parameter is enough to refuse the whole file.
                                          x->removeChildElement (x->getChildByAttribute ("id", paramIdBand6), true);
                                          PresetFiles::writePresetFile (r.folder().getChildFile ("zz bad.bfpreset"), *x); } },
        { "no cutoff2",     [] (Rig& r) { auto x = juce::XmlDocument::parse (r.folder().getChildFile ("zz bad.bfpreset"));
                                          x->removeAttribute ("cutoff2");
                                          PresetFiles::writePresetFile (r.folder().getChildFile ("zz bad.bfpreset"), *x); } },
        { "nan echo time",  [] (Rig& r) { auto x = juce::XmlDocument::parse (r.folder().getChildFile ("zz bad.bfpreset"));
                                          x->setAttribute ("echotime1", "nan");
                                          PresetFiles::writePresetFile (r.folder().getChildFile ("zz bad.bfpreset"), *x); } },
        // The parameter tree takes a parameter's value from the last child carrying its id,
        // whatever its tag, so a good PARAM before it does not make the file whole.
        { "later nan child",    [] (Rig& r) { auto x = juce::XmlDocument::parse (r.folder().getChildFile ("zz bad.bfpreset"));
                                              // New children are appended, so this one comes after
                                              // the good PARAM with the same id.
                                              auto* later = x->createNewChildElement ("PARAM");
                                              later->setAttribute ("id", paramIdTone);
                                              later->setAttribute ("value", "nan");
                                              PresetFiles::writePresetFile (r.folder().getChildFile ("zz bad.bfpreset"), *x); } },
        { "later child, no value", [] (Rig& r) { auto x = juce::XmlDocument::parse (r.folder().getChildFile ("zz bad.bfpreset"));
                                                 x->createNewChildElement ("OTHER")->setAttribute ("id", paramIdTone);
                                                 PresetFiles::writePresetFile (r.folder().getChildFile ("zz bad.bfpreset"), *x); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new rig for each case, so that nothing left by one failure can hide or cause another.
        Rig rig (false);
        // Listed after "good", so removing it shifts no number.
        rig.writePreset ("zz bad", [] (juce::ValueTree& t) { setParamIn (t, paramIdTone, 1.0); });
        rig.writePreset ("good", [] (juce::ValueTree& t) { setParamIn (t, paramIdTone, 2.0); });
        rig.bar->refreshPresetMenu();
        rig.pick ("good");
        // Makes the live state differ from "good" on disk; quietly reloading that file after the
        // failure would then show in the XML comparison.
        rig.setParam (paramIdDrive, 9.0);
        rig.bar->markPresetModified();
        const auto before = rig.state().toXmlString();

        c.spoil (rig);
        // The menu has not been refreshed since the file was spoiled, so even the deleted one can
        // still be picked.
        rig.pick ("zz bad");

        EXPECT_EQ (rig.state().toXmlString(), before);
        EXPECT_EQ (rig.state().getType(), idTreeType);
        EXPECT_FALSE (rig.processor->springsHeld.load());
        EXPECT_EQ (rig.box().getText(), "good");
        // "good" is the first preset, with id 5 and number 1; box and state must still agree after
        // the menu is rebuilt.
        EXPECT_EQ (rig.currentPreset(), rig.box().getSelectedId() - 4);
        EXPECT_TRUE (rig.bar->isPresetModified());

        // The parameters still follow the tree.
        rig.setParam (paramIdTone, 31.0);
        // A tone of 31 is 0.31 when normalised. This would fail if the refused load had cut the
        // link between tree and parameters.
        EXPECT_NEAR (rig.processor->parameters.getParameter (paramIdTone)->getValue(), 0.31f, 1.0e-6f);
    }
}

TEST (PresetsBarLoad, FailedPickFollowsTheLoadedFileWhenTheListingShifted)
{
    Rig rig (false);
    rig.writePreset ("b");
    rig.writePreset ("c");
    rig.bar->refreshPresetMenu();
    rig.pick ("c");
    ASSERT_EQ (rig.currentPreset(), 2);

    // Another instance adds "a" and removes "b" behind this bar's back.
    rig.writePreset ("a");
    rig.folder().getChildFile ("b.bfpreset").deleteFile();
    // The menu still shows the old listing, so this pick aims at a file that is gone. The failed
    // load rebuilds the menu as "a", "c", in which "c" is second.
    rig.pick ("b");

    EXPECT_EQ (rig.presetItems().joinIntoString ("|"), "a|c");
    EXPECT_EQ (rig.box().getText(), "c");
    EXPECT_EQ (rig.currentPreset(), 2);

    // "Save" now writes the loaded preset's own file, not its old neighbour's.
    rig.setParam (paramIdBoing, 3.0);
    rig.pick (1);
    EXPECT_DOUBLE_EQ (juce::XmlDocument::parse (rig.folder().getChildFile ("c.bfpreset"))
                          ->getChildByAttribute ("id", paramIdBoing)->getDoubleAttribute ("value"), 3.0);
}

TEST (PresetsBarLoad, TagInOtherLetterCaseIsTakenUnderTheTreesOwnType)
{
    Rig rig (false);
    rig.writePreset ("lower", [] (juce::ValueTree& t) { setParamIn (t, paramIdTone, 7.0); });
    auto x = juce::XmlDocument::parse (rig.folder().getChildFile ("lower.bfpreset"));
    // Only the letter case differs from the usual tag, which must not be enough to refuse the
    // file.
    x->setTagName ("apvtsquillanepluginin");
    PresetFiles::writePresetFile (rig.folder().getChildFile ("lower.bfpreset"), *x);
    rig.bar->refreshPresetMenu();

    rig.pick ("lower");

    EXPECT_DOUBLE_EQ (rig.param (paramIdTone), 7.0);
    // Tree types are compared with regard to case, so the state must not take over the file's
    // spelling.
    EXPECT_EQ (rig.state().getType(), idTreeType);
}
