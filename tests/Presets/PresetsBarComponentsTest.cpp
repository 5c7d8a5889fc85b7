// The presets bar's arrows and drawing, the presets dialog, the mix lock and the preset notes,
// painted offscreen and driven through their own mouse and key handlers.

#include <gtest/gtest.h>

#include "EditorWindowPixelSupport.h"
#include "KT7_DefaultLookAndFeel.h"
#include "PresetsBarTestRig.h"
#include "QuillaneColours.h"
#include "QuillaneStateXml.h"

using editorpixels::colourNear;
using editorpixels::rgba;
using presetsbar::Rig;
using presetsbar::click;
using presetsbar::mouseAt;
using presetsbar::setParamIn;

namespace
{
    /** A folder of three presets whose "tone" is their number, with the bar built on it. */
    struct ArrowRig : Rig
    {
        // The base class is constructed first, so the bar already exists when the three files are
        // written; its menu learns of them through the refresh at the end.
        ArrowRig() : Rig (false)
        {
            // The same number goes into the file name and the tone, so reading the tone parameter
            // tells which preset was really loaded: 2.0 means p2.
            for (int i = 1; i <= 3; ++i)
                writePreset ("p" + juce::String (i), [i] (juce::ValueTree& t) { setParamIn (t, paramIdTone, (double) i); });

            bar->refreshPresetMenu();
        }
    };

    juce::Colour pixel (juce::Component& c, int x, int y)
    {
        // Paints the component anew on every call, so two calls around a mouse event show the
        // state before and after it.
        return editorpixels::snapshot (c).getPixelAt (x, y);
    }

    /** Counts pixels near a colour inside an area. */
    int countNear (const juce::Image& image, juce::Colour colour, juce::Rectangle<int> area, int tolerance = 40)
    {
        // getRight() and getBottom() lie just outside the rectangle, so { 255, 13, 5, 6 } covers x
        // 255 to 259 and y 13 to 18.
        int n = 0;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (colourNear (image.getPixelAt (x, y), colour, tolerance))
                    ++n;

        return n;
    }

    /** Counts the button clicks that reach listeners: the saves or deletes the bar carries out. */
    struct ClickCounter : juce::Button::Listener
    {
        void buttonClicked (juce::Button*) override { ++clicks; }
        int clicks = 0;
    };
}

//==============================================================================
TEST (PresetsBarArrows, StepThroughTheMenuAndStopAtTheEnds)
{
    struct Case { const char* what; int startId; float x; float y; int expectedId; double expectedTone; };

    // Menu id 4 is "Default Springs" and ids 5 to 7 are p1 to p3, so the preset number is the id
    // minus 4. The left arrow answers below x 30 and the right one from x 273; clicks between
    // them, up to 272.9, change nothing. For example, a click at x 29.9 with id 6 selected goes to
    // id 5, whose tone is 1. A tone of 80 is what "Default Springs" sets.
    const Case cases[] =
    {
        { "left at Default Springs",   4,   5.0f, 15.0f, 4, 80.0 },
        { "right at the last preset",  7, 290.0f, 15.0f, 7,  3.0 },
        { "left at preset 1",          5,  15.0f, 15.0f, 4, 80.0 },
        { "right at Default Springs",  4, 285.0f, 15.0f, 5,  1.0 },
        { "left at x 0, top row",      6,   0.0f,  0.0f, 5,  1.0 },
        { "left at x 29.9, bottom",    6,  29.9f, 29.0f, 5,  1.0 },
        { "right at x 273, top row",   6, 273.0f,  0.0f, 7,  3.0 },
        { "right at x 299.5, bottom",  6, 299.5f, 29.9f, 7,  3.0 },
        { "x 30",                      6,  30.0f, 15.0f, 6,  2.0 },
        { "x 271",                     6, 271.0f, 15.0f, 6,  2.0 },
        { "x 272.9",                   6, 272.9f, 15.0f, 6,  2.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Built afresh for each case, so the selection, the loaded sound and the preset files
        // don't depend on the cases before.
        ArrowRig rig;

        rig.pick (c.startId);

        click (*rig.bar, { c.x, c.y });

        // The menu, the current preset number and the sound itself have to agree; a step that
        // moved the menu without loading the preset would fail on the tone.
        EXPECT_EQ (rig.box().getSelectedId(), c.expectedId);
        EXPECT_EQ (rig.currentPreset(), c.expectedId - 4);
        EXPECT_DOUBLE_EQ (rig.param (paramIdTone), c.expectedTone);
    }
}

TEST (PresetsBarArrows, PressedArrowIsDarkUntilReleaseAndOnlyWhenItStepped)
{
    ArrowRig rig;
    // Starts on p1, which has an entry on either side, so both arrows are able to step.
    rig.pick (5);
    const auto pressed = rgba (136, 136, 145);

    EXPECT_TRUE (colourNear (pixel (*rig.bar, 18, 16), textColour, 0));
    EXPECT_TRUE (colourNear (pixel (*rig.bar, 284, 16), textColour, 0));

    rig.bar->mouseDown (mouseAt (*rig.bar, { 285.0f, 10.0f }));
    // Tolerance 0 asks for the exact colour, and the other arrow is probed as well, so a press
    // that darkened both would fail.
    EXPECT_TRUE (colourNear (pixel (*rig.bar, 284, 16), pressed, 0));
    EXPECT_TRUE (colourNear (pixel (*rig.bar, 18, 16), textColour, 0));
    Rig::settle();
    // The release comes at x 400, away from the arrow, and still has to restore its colour.
    rig.bar->mouseUp (mouseAt (*rig.bar, { 400.0f, 10.0f }));
    EXPECT_TRUE (colourNear (pixel (*rig.bar, 284, 16), textColour, 0));

    // The step to the right has moved the selection from 5 to 6, so the left arrow can now step
    // back. The assertion on id 5 below confirms both steps.
    rig.bar->mouseDown (mouseAt (*rig.bar, { 10.0f, 10.0f }));
    EXPECT_TRUE (colourNear (pixel (*rig.bar, 18, 16), pressed, 0));
    Rig::settle();
    rig.bar->mouseUp (mouseAt (*rig.bar, { 10.0f, 10.0f }));

    // At "Default Springs" the left arrow has nowhere to go and is not drawn pressed.
    ASSERT_EQ (rig.box().getSelectedId(), 5);
    // Puts the selection on the first entry the arrows can reach. The next press is then a hit on
    // the left arrow that makes no step.
    rig.pick (4);
    rig.bar->mouseDown (mouseAt (*rig.bar, { 10.0f, 10.0f }));
    EXPECT_TRUE (colourNear (pixel (*rig.bar, 18, 16), textColour, 0));
    rig.bar->mouseUp (mouseAt (*rig.bar, { 10.0f, 10.0f }));
}

TEST (PresetsBarArrows, IgnoredWhileTheSoundIsFading)
{
    ArrowRig rig;
    rig.pick (5);
    // A fade gain below 1 stands for a fade under way. Here it is set before the press, so the
    // press itself is refused: the arrow stays light and no step follows.
    rig.processor->fadeGain.store (0.5f);

    rig.bar->mouseDown (mouseAt (*rig.bar, { 285.0f, 10.0f }));
    EXPECT_TRUE (colourNear (pixel (*rig.bar, 284, 16), textColour, 0));
    Rig::settle();
    rig.bar->mouseUp (mouseAt (*rig.bar, { 285.0f, 10.0f }));

    EXPECT_EQ (rig.box().getSelectedId(), 5);
    EXPECT_DOUBLE_EQ (rig.param (paramIdTone), 1.0);

    // A step queued just before the fade began is refused by the menu handler as well.
    rig.processor->fadeGain.store (1.0f);
    // The order matters: the press is made at full gain and is therefore accepted, then the gain
    // drops before settle() lets the queued step run. The refusal can thus only come from the
    // later check.
    rig.bar->mouseDown (mouseAt (*rig.bar, { 285.0f, 10.0f }));
    rig.processor->fadeGain.store (0.5f);
    Rig::settle();
    EXPECT_DOUBLE_EQ (rig.param (paramIdTone), 1.0);
    EXPECT_EQ (rig.currentPreset(), 1);
}

//==============================================================================
TEST (PresetsBarDrawing, StripArrowsAndTheModifiedDot)
{
    ArrowRig rig;
    rig.pick (5);
    const auto strip = rgba (29, 32, 36);

    // A snapshot is a still picture, which is why it is taken again after the preset is marked as
    // modified.
    auto image = editorpixels::snapshot (*rig.bar);
    EXPECT_TRUE (colourNear (image.getPixelAt (0, 0), juce::Colours::black, 0));
    EXPECT_TRUE (colourNear (image.getPixelAt (5, 15), strip, 1));
    // The same spot turns orange once the preset is modified, so this reading proves that the mark
    // was absent before.
    EXPECT_TRUE (colourNear (image.getPixelAt (257, 16), strip, 1));
    EXPECT_EQ (countNear (image, juce::Colours::orange, image.getBounds()), 0);

    rig.bar->markPresetModified();
    image = editorpixels::snapshot (*rig.bar);
    EXPECT_TRUE (colourNear (image.getPixelAt (257, 15), juce::Colours::orange, 0));
    EXPECT_TRUE (colourNear (image.getPixelAt (257, 16), juce::Colours::orange, 0));

    // Every orange pixel lies in the mark's square, x 255 to 260, y 13.5 to 18.5.
    const auto all = countNear (image, juce::Colours::orange, image.getBounds(), 60);
    // Guards the next comparison, which would also hold if nothing orange were drawn at all, as 0
    // equals 0.
    EXPECT_GT (all, 10);
    // The count inside the square equals the count over the whole bar, so no orange lies outside
    // it. Both counts need the same tolerance, since the mark's soft edges only partly match the
    // colour.
    EXPECT_EQ (countNear (image, juce::Colours::orange, { 255, 13, 5, 6 }, 60), all);

    // Loading another preset clears the mark.
    rig.pick (6);
    EXPECT_EQ (countNear (editorpixels::snapshot (*rig.bar), juce::Colours::orange, image.getBounds(), 60), 0);
}

//==============================================================================
TEST (PresetsDialogTest, GeometryAndDrawing)
{
    // Declared before the dialog and therefore destroyed after it, so the typefaces last as long
    // as the dialog that draws with them.
    juce::SharedResourcePointer<KT7_DefaultLookAndFeel> windowTypefaces;   // the typefaces the editor gives its children
    PresetsDialog dialog;
    dialog.setBounds (0, 0, 800, 360);

    // The state before the first showDialog(): hidden, and set to ask for a name.
    EXPECT_FALSE (dialog.isVisible());
    EXPECT_TRUE (dialog.saveAsMode);
    // Buttons and name field sit symmetrically in the 800 pixel width: Cancel starts 300 from the
    // left, Ok ends at 430 + 70 = 500, which is 300 from the right, and the field leaves 250 on
    // both sides.
    EXPECT_EQ (dialog.cancelButton.getBounds(), juce::Rectangle<int> (300, 210, 70, 50));
    EXPECT_EQ (dialog.okButton.getBounds(), juce::Rectangle<int> (430, 210, 70, 50));
    EXPECT_EQ (dialog.nameEditor.getBounds(), juce::Rectangle<int> (250, 150, 300, 30));
    EXPECT_EQ (dialog.okButton.getButtonText(), "Ok");
    EXPECT_EQ (dialog.cancelButton.getButtonText(), "Cancel");

    // With false the dialog asks a plain question, so the name field has to disappear although the
    // dialog starts out in its other mode.
    dialog.showDialog (false, "Delete: EP - Room 1 ?");
    EXPECT_TRUE (dialog.isVisible());
    EXPECT_FALSE (dialog.nameEditor.isVisible());

    // A white background makes the translucent veil measurable. White under 70 % of a 0.15 grey
    // gives 0.3 + 0.7 * 0.15 = 0.405, or about 103 of 255.
    const auto image = editorpixels::snapshot (dialog, juce::Colours::white);

    // The editor shows through darkened outside the box; the box is black.
    const auto veil = juce::Colours::white.overlaidWith (juce::Colour::fromFloatRGBA (0.15f, 0.15f, 0.15f, 0.7f));
    // The probes lie in pairs on either side of the box's edges: x 195 and 205 bracket the left
    // one, x 595 and 605 the right one.
    EXPECT_TRUE (colourNear (image.getPixelAt (100, 50), veil, 1));
    EXPECT_TRUE (colourNear (image.getPixelAt (205, 85), juce::Colours::black, 1));
    EXPECT_TRUE (colourNear (image.getPixelAt (595, 275), juce::Colours::black, 1));
    EXPECT_TRUE (colourNear (image.getPixelAt (195, 85), veil, 1));
    EXPECT_TRUE (colourNear (image.getPixelAt (605, 275), veil, 1));

    // The message is drawn in the text colour on its line, y 110 to 130, and nowhere else.
    EXPECT_GT (countNear (image, textColour, { 0, 110, 800, 20 }), 20);
    // The tolerance is narrower here, and it has to be wide enough only to recognise the text
    // colour itself where no text belongs.
    EXPECT_EQ (countNear (image, textColour, { 0, 80, 800, 30 }, 20), 0);
    EXPECT_EQ (countNear (image, textColour, { 0, 130, 800, 70 }, 20), 0);
}

TEST (PresetsDialogTest, LongMessageStaysOnOneLineShortenedWithAnEllipsis)
{
    juce::SharedResourcePointer<KT7_DefaultLookAndFeel> windowTypefaces;   // the typefaces the editor gives its children
    PresetsDialog dialog;
    dialog.setBounds (0, 0, 800, 360);

    // Shows the same dialog again with another message, so the two pictures can differ in nothing
    // but the text.
    auto render = [&dialog] (const juce::String& message)
    {
        dialog.showDialog (false, message);
        return editorpixels::snapshot (dialog);
    };

    // The shared head is 8 + 12 * 22 = 272 characters long, far more than fits on the line, so the
    // two messages differ only in the part that is cut off.
    const auto head = juce::String ("Delete: ") + juce::String::repeatedString ("Very long preset name ", 12);
    const auto a = render (head + "ending one ?");
    const auto b = render (head + "quite another tail ?");

    // Texts that differ only past the width are drawn alike: the tail is cut off.
    bool same = true;

    // Compares a band somewhat taller than the message line and stops at the first difference.
    for (int y = 100; y < 140 && same; ++y)
        for (int x = 0; x < 800 && same; ++x)
            same = a.getPixelAt (x, y) == b.getPixelAt (x, y);

    EXPECT_TRUE (same);
    // Two empty pictures would be alike as well; this count makes sure that text was drawn. The
    // next line makes sure that none of it wrapped below.
    EXPECT_GT (countNear (a, textColour, { 0, 110, 800, 20 }), 200);
    EXPECT_EQ (countNear (a, textColour, { 0, 130, 800, 70 }, 20), 0);

    // The cut is marked by dots at the right end: the top of the line is empty there while the
    // baseline is not, which no letter of the message would give.
    const auto end = a.getBounds().withTrimmedTop (110).withHeight (20);
    int rightmost = -1;

    // Walks from the right edge inwards and stops after the first column with a bright pixel,
    // which is where the drawn line ends.
    for (int x = 799; x >= 0 && rightmost < 0; --x)
        for (int y = end.getY(); y < end.getBottom(); ++y)
            if (a.getPixelAt (x, y).getBrightness() > 0.3f)
                rightmost = x;

    // The shortened text has to use nearly the whole width. It also keeps the probe areas below,
    // which start at rightmost - 3, inside the picture if no text is found.
    ASSERT_GT (rightmost, 700);
    // Looks at the last four columns of the text. With rightmost at 780 these are x 777 to 780:
    // rows 110 to 118 must be empty and rows 119 to 129 must hold the dots.
    EXPECT_EQ (countNear (a, textColour, { rightmost - 3, 110, 4, 9 }, 80), 0);
    EXPECT_GT (countNear (a, textColour, { rightmost - 3, 119, 4, 11 }, 80), 0);
}

TEST (PresetsDialogTest, ShowDialogResetsTheNameAndTheButtons)
{
    PresetsDialog dialog;
    dialog.setBounds (0, 0, 800, 360);

    // Leaves traces of a first use, a typed name and a toggled Ok button, for the second showing
    // to clear.
    dialog.showDialog (true, "Save Preset As");
    dialog.nameEditor.setText ("typed before", false);
    dialog.okButton.setToggleState (true, juce::dontSendNotification);
    dialog.setVisible (false);

    dialog.showDialog (true, "Save Preset As");
    EXPECT_TRUE (dialog.isVisible());
    EXPECT_TRUE (dialog.nameEditor.isVisible());
    EXPECT_TRUE (dialog.nameEditor.isEmpty());
    EXPECT_FALSE (dialog.okButton.getToggleState());
    EXPECT_EQ (dialog.getMessage(), "Save Preset As");

    // triggerClick() only posts the click, so the dialog is still open until settle() has run the
    // waiting messages.
    dialog.cancelButton.triggerClick();
    Rig::settle();
    EXPECT_FALSE (dialog.isVisible());
}

TEST (PresetsDialogTest, ReturnTwiceSavesOnce)
{
    Rig rig (false);
    ClickCounter counter;
    rig.dialog.okButton.addListener (&counter);

    // Menu id 2 opens the dialog that asks for a name; the assertion makes sure of it before
    // anything is typed.
    rig.pick (2);
    ASSERT_TRUE (rig.dialog.isVisible());
    rig.dialog.nameEditor.setText ("twice", false);

    const juce::KeyPress returnKey (juce::KeyPress::returnKey);
    // Both key presses come before settle(), so the second arrives while the first click is still
    // waiting. Both are reported as handled, yet one click may result.
    EXPECT_TRUE (rig.dialog.nameEditor.keyPressed (returnKey));
    EXPECT_TRUE (rig.dialog.nameEditor.keyPressed (returnKey));
    Rig::settle();

    EXPECT_EQ (counter.clicks, 1);
    EXPECT_FALSE (rig.dialog.isVisible());
    EXPECT_EQ (rig.presetItems().joinIntoString ("|"), "twice");

    // Until the next question, Return does nothing at all.
    ASSERT_TRUE (rig.folder().getChildFile ("twice.bfpreset").deleteFile());
    // The saved file was deleted just before, so a further save would show twice: in the click
    // count and by the file coming back.
    rig.dialog.nameEditor.keyPressed (returnKey);
    Rig::settle();
    EXPECT_EQ (counter.clicks, 1);
    EXPECT_FALSE (rig.folder().getChildFile ("twice.bfpreset").exists());

    // The counter is declared after the rig and so destroyed first. It has to be taken off the
    // button while both still exist, or the button would keep a pointer to a dead listener.
    rig.dialog.okButton.removeListener (&counter);
}

//==============================================================================
TEST (KT7_LockButtonTest, AnyPressTogglesAndThePadlockShowsTheState)
{
    KT7_LockButton lock;
    // The offset of 625, 7 is the place within the parent. The probes and mouse positions below
    // are relative to the button itself and stay within 14 by 24.
    lock.setBounds (625, 7, 14, 24);
    EXPECT_TRUE (lock.lockOpen);

    const auto grey = rgba (153, 153, 153);
    auto shows = [&lock, grey] (int x, int y)
    {
        const auto c = editorpixels::snapshot (lock).getPixelAt (x, y);
        // The picture is transparent where nothing is drawn, so the alpha decides first whether
        // there is a mark at all. The colour is then compared as if opaque, so soft edges still
        // count as grey.
        return c.getAlpha() > 100 && colourNear (c.withAlpha ((juce::uint8) 255), grey, 60);
    };

    // Open: the shackle above the body, nothing across it.
    EXPECT_TRUE (shows (8, 5));
    EXPECT_FALSE (shows (7, 17));

    // Three presses, an odd number, take the lock from open to engaged, open and engaged again,
    // which is the state the drawing checks after the loop need.
    const juce::ModifierKeys presses[] = { juce::ModifierKeys::leftButtonModifier,
                                           juce::ModifierKeys::rightButtonModifier,
                                           juce::ModifierKeys::middleButtonModifier };
    bool expectedOpen = true;

    for (const auto mods : presses)
    {
        lock.mouseDown (mouseAt (lock, { 3.0f, 20.0f }, mods));
        expectedOpen = ! expectedOpen;
        EXPECT_EQ (lock.lockOpen, expectedOpen);
    }

    // Engaged: a line across the body, no shackle.
    ASSERT_FALSE (lock.lockOpen);
    EXPECT_TRUE (shows (7, 17));
    EXPECT_FALSE (shows (8, 5));

    // A double-click is two presses: the state comes back.
    lock.mouseDown (mouseAt (lock, { 7.0f, 12.0f }, juce::ModifierKeys::leftButtonModifier, 1));
    // This press reports a click count of 2 and has to toggle like any other: engaged, open,
    // engaged. If it were ignored, the lock would stay open.
    lock.mouseDown (mouseAt (lock, { 7.0f, 12.0f }, juce::ModifierKeys::leftButtonModifier, 2));
    EXPECT_FALSE (lock.lockOpen);
}

//==============================================================================
TEST (PresetNotesTest, OnlyTypedTextMarksTheLoadedPreset)
{
    ArrowRig rig;
    rig.pick (5);

    // Text set by the program must not count as an edit. The editor reports changes through a
    // posted message, so settle() has to run first; without it the check for "not modified" would
    // pass before the report had arrived.
    rig.notes.setNotesText ("Preset notes");
    Rig::settle();
    EXPECT_EQ (rig.notes.notesEditor.getText(), "Preset notes");
    EXPECT_FALSE (rig.bar->isPresetModified());

    rig.notes.notesEditor.insertTextAtCaret ("typed");
    Rig::settle();
    EXPECT_TRUE (rig.bar->isPresetModified());

    // On "Default Springs" typing marks nothing: there is no file to save it to.
    rig.pick (4);
    // The same typing as before, now with no preset file loaded; settle() again makes sure that
    // the change has been reported before the mark is checked.
    rig.notes.notesEditor.insertTextAtCaret ("more");
    Rig::settle();
    EXPECT_FALSE (rig.bar->isPresetModified());
}

TEST (PresetNotesTest, PanelAndEditorSettings)
{
    PresetNotes notes;
    notes.setBounds (0, 0, 200, 100);

    // A margin of 3 pixels on all sides: 200 - 6 = 194 wide and 100 - 6 = 94 high.
    EXPECT_EQ (notes.notesEditor.getBounds(), juce::Rectangle<int> (3, 3, 194, 94));
    EXPECT_TRUE (notes.notesEditor.isMultiLine());
    // The field wraps over several lines, but Return doesn't add one.
    EXPECT_FALSE (notes.notesEditor.getReturnKeyStartsNewLine());

    // Typing stops at the length the reader keeps.
    notes.notesEditor.insertTextAtCaret (juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), QuillaneStateXml::maxNotesChars + 5));
    EXPECT_EQ (notes.notesEditor.getTotalNumChars(), QuillaneStateXml::maxNotesChars);

    const auto panel = rgba (35, 39, 43);
    const auto image = editorpixels::snapshot (notes);
    EXPECT_TRUE (colourNear (image.getPixelAt (0, 0), juce::Colours::black, 0));
    // At x 2 the panel's own background shows, between the black border and the editor that starts
    // at x 3. The probe at the centre has to give the same colour inside the editor.
    EXPECT_TRUE (colourNear (image.getPixelAt (2, 50), panel, 1));
    EXPECT_TRUE (colourNear (image.getPixelAt (100, 50), panel, 1));
    EXPECT_TRUE (colourNear (notes.notesEditor.findColour (juce::TextEditor::highlightColourId), rgba (143, 161, 178), 1));
    EXPECT_TRUE (colourNear (notes.notesEditor.findColour (juce::TextEditor::textColourId), textColour, 0));
}

TEST (PresetNotesTest, WithNotesOnTheBarSavesAndLoadsThemAndOffItLeavesThemAlone)
{
    // Follows one text through the three places that can hold it: the editor, the preset file and
    // the state tree. notesEnabled decides whether the editor takes part.
    Rig rig (false);

    // The editor's setting: saving adds no notes of its own.
    rig.notes.notesEditor.setText ("never stored", false);
    rig.saveAs ("plain");
    // The attribute has to be missing altogether, not merely empty.
    EXPECT_FALSE (juce::XmlDocument::parse (rig.folder().getChildFile ("plain.bfpreset"))->hasAttribute ("presetnotes"));

    rig.bar->notesEnabled = true;
    // The first save happens before the new text is set, so the file gets its final notes from the
    // next save. Menu id 1 writes that one to the loaded preset without asking for a name.
    rig.saveAs ("noted");
    rig.notes.notesEditor.setText ("remember the snare", false);
    rig.pick (1);

    auto xml = juce::XmlDocument::parse (rig.folder().getChildFile ("noted.bfpreset"));
    EXPECT_EQ (xml->getStringAttribute ("presetnotes"), "remember the snare");

    // "Default Springs" puts the standard text into the editor, so the notes that appear after the
    // next pick must have come from the file.
    rig.pick (4);
    EXPECT_EQ (rig.notes.notesEditor.getText(), "Preset notes");
    rig.pick ("noted");
    EXPECT_EQ (rig.notes.notesEditor.getText(), "remember the snare");

    // Switched off again: notes are neither written nor shown, but a file's notes stay in the
    // tree and are saved back unchanged.
    rig.bar->notesEnabled = false;
    // A text found in neither the file nor the defaults: if a load touched the editor, it would be
    // gone.
    rig.notes.setNotesText ("hidden");
    rig.pick (4);
    rig.pick ("noted");
    EXPECT_EQ (rig.notes.notesEditor.getText(), "hidden");
    EXPECT_EQ (rig.state().getProperty (idPresetNotes).toString(), "remember the snare");

    // Editor and tree now hold different notes, so the copy shows which one is saved: "remember
    // the snare" comes from the tree, while "hidden" would have come from the editor.
    rig.saveAs ("copy");
    xml = juce::XmlDocument::parse (rig.folder().getChildFile ("copy.bfpreset"));
    EXPECT_EQ (xml->getStringAttribute ("presetnotes"), "remember the snare");
}
