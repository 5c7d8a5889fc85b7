// The editor window: construction, layout, painting, listeners, spread switches and the meter timer.
#include <gtest/gtest.h>
#include <algorithm>
#include "EditorWindowPixelSupport.h"
#include "EditorWindowTestAccess.h"
#include "KT7_LAFColours.h"
#include "QuillaneColours.h"
#include "QuillaneIdentifiers.h"

using editorpixels::colourNear;
using editorpixels::gradientAt;
using editorpixels::rgba;

namespace
{
    // Takes only the hue from the accent colour and makes the result opaque, so the expected
    // gradients below follow a change of accent; the literal rgba values in
    // BackgroundAndPanelEdges do not, and would have to be updated with it.
    juce::Colour tinted (float s, float b) { return juce::Colour (accentColour.getHue(), s, b, (juce::uint8) 255); }
    juce::Colour grey (float v) { return juce::Colour::fromFloatRGBA (v, v, v, 1.0f); }

    /** The window's own painting, without its children. */
    juce::Image paintWindow (QuillaneAudioProcessorEditor& editor)
    {
        // Starts fully transparent, so a pixel that paint() leaves untouched keeps alpha 0 and
        // shows up in the alpha comparison of BackgroundMatchesTheLayeredGradientFills.
        juce::Image image (juce::Image::ARGB, 800, 360, true);
        juce::Graphics g (image);
        editor.paint (g);
        return image;
    }

    // Builds a single, undragged left press whose current and mouse-down positions are the same
    // point in the component's own coordinates. The tests hand it straight to mouseDown(), so no
    // hit testing takes place and a child lying over that point cannot take the click.
    juce::MouseEvent clickAt (juce::Component& c, int x, int y)
    {
        const juce::Point<float> pos ((float) x, (float) y);
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos,
                                 juce::ModifierKeys::leftButtonModifier, juce::MouseInputSource::defaultPressure,
                                 juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
                                 juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY,
                                 &c, &c, now, pos, now, 1, false);
    }

    /** Highest red value in a box: text colour glyphs reach well above 150, grey 0.3 ones stay
        below 80, the background below 40. */
    int inkRed (const juce::Image& image, juce::Rectangle<int> box)
    {
        // The maximum is used rather than an average because glyph edges blend into the
        // background: one fully covered pixel is enough to tell the label's colour, however thin
        // the text is.
        int maxRed = 0;
        for (int y = box.getY(); y < box.getBottom(); ++y)
            for (int x = box.getX(); x < box.getRight(); ++x)
                maxRed = juce::jmax (maxRed, (int) image.getPixelAt (x, y).getRed());
        return maxRed;
    }

    /** Bounds of the pixels in a box that are clearly brighter than the background there. */
    juce::Rectangle<int> inkBounds (const juce::Image& image, juce::Rectangle<int> box)
    {
        // A mask the size of the box, in box coordinates: ink becomes opaque white and all else
        // stays transparent. The limit of 45 lies just above the background's highest red, so the
        // gradient itself does not count as ink.
        juce::Image part (juce::Image::ARGB, box.getWidth(), box.getHeight(), true);
        for (int y = 0; y < box.getHeight(); ++y)
            for (int x = 0; x < box.getWidth(); ++x)
                if (image.getPixelAt (box.getX() + x, box.getY() + y).getRed() > 45)
                    part.setPixelAt (x, y, juce::Colours::white);
        // Moves the result from box to window coordinates: in a box at (20, 55), ink at mask pixel
        // (3, 5) is window pixel (23, 60). Moving a rectangle keeps its size, so an empty result
        // stays empty and expectLabel can still test for it.
        return editorpixels::opaqueBounds (part) + box.getPosition();
    }

    // The two colours a label may have. Grey 0.3 gives a red value of about 0.3 * 255 = 77, inside
    // the open range 55 to 85 that expectLabel accepts for dimGrey; text has to get above 150.
    enum class Ink { text, dimGrey };

    // Returns void because ASSERT_FALSE needs that. A failed assertion leaves only this helper, so
    // the caller's loop goes on to the next label, and the trace names the label that failed.
    void expectLabel (const juce::Image& image, juce::Rectangle<int> box, Ink ink, bool centred, const char* what)
    {
        SCOPED_TRACE (what);
        const auto red = inkRed (image, box);
        if (ink == Ink::text)
            EXPECT_GT (red, 150);
        else
            EXPECT_TRUE (red > 55 && red < 85) << red;

        // Nothing of the label leaks out of its box, and centred text sits in the middle of it.
        const auto inside = inkBounds (image, box);
        // The position of an empty rectangle means nothing, so the alignment checks below run only
        // when some ink was found.
        ASSERT_FALSE (inside.isEmpty());
        // A label that is not centred is checked at its left edge only, since its right edge
        // depends on the width of the text in whatever font is in use.
        if (centred)
            EXPECT_NEAR (inside.getCentreX(), box.getCentreX(), 2);
        else
            EXPECT_NEAR (inside.getX(), box.getX(), 2);
    }
}

//==============================================================================
using EditorWindowConstruction = EditorWindowFixture;

TEST_F (EditorWindowConstruction, FixedSizeStackingOrderAndHiddenOverlays)
{
    EXPECT_EQ (editor->getWidth(), 800);
    EXPECT_EQ (editor->getHeight(), 360);
    EXPECT_FALSE (editor->isResizable());
    EXPECT_EQ (editor->resizableCorner, nullptr);

    // Listed from back to front: child 0 is painted first and later children cover earlier ones.
    // The presets dialog and the info window fill the whole window, so they must stay last to
    // cover the other controls when shown.
    const juce::Component* expected[] = {
        &access.springView (1), &access.springView (2), &access.eqView(), &access.freqDial (1), &access.freqDial (2),
        &access.preDelayDial(), &access.balanceSlider(), &access.dampingSlider(), &access.toneSlider(),
        &access.boingSlider(), &access.driveSlider(), &access.inputMeters(), &access.springMeters(),
        &access.mixLockButton(), &access.infoButton(), &access.presetsBar(), &access.presetsDialog(), &access.infoWindow(),
    };
    // The count is checked first and ends the test if wrong, because the loop looks only at the
    // listed indices and would not notice an extra child on top.
    ASSERT_EQ (editor->getNumChildComponents(), (int) std::size (expected));
    for (int i = 0; i < (int) std::size (expected); ++i)
        EXPECT_EQ (editor->getChildComponent (i), expected[i]) << "child " << i;

    // The notes component exists from the start but belongs to no parent yet, which is why it is
    // missing from the child list above.
    EXPECT_EQ (access.presetNotes().getParentComponent(), nullptr);
    EXPECT_FALSE (access.presetsDialog().isVisible());
    EXPECT_FALSE (access.infoWindow().isVisible());
    EXPECT_FALSE (access.presetsBar().notesEnabled);
    EXPECT_TRUE (access.presetsBar().getWantsKeyboardFocus());

    // JUCE does not paint the parent behind an opaque child, so each of these components has to
    // fill its whole bounds itself; one that stops doing so must also give up the flag. The casts
    // give the braced list a single element type.
    for (auto* c : { (juce::Component*) &access.eqView(), (juce::Component*) &access.inputMeters(),
                     (juce::Component*) &access.springMeters(), (juce::Component*) &access.infoButton(),
                     (juce::Component*) &access.presetsBar() })
        EXPECT_TRUE (c->isOpaque()) << c->getName();

    EXPECT_EQ (access.springView (1).springNumber, 1);
    EXPECT_EQ (access.springView (2).springNumber, 2);
    EXPECT_EQ (access.freqDial (1).springNumber, 1);
    EXPECT_EQ (access.freqDial (2).springNumber, 2);

    EXPECT_EQ (access.infoWindow().presetsFolder,
               juce::File (processor.productFolder).getChildFile ("Presets").getFullPathName());

    // The presets bar shows the loaded preset's item (id "currentpreset" + 4) without loading it.
    EXPECT_EQ (access.presetsBar().presetsBox.getSelectedId(), (int) state().getProperty (idCurrentPreset) + 4);
}

TEST_F (EditorWindowConstruction, DefaultLookAndFeelCarriesTheSchemeAndAFontWithGlyphs)
{
    // This is the process-wide look and feel, which components without one of their own fall back
    // on, including alert windows that are not children of the editor.
    auto& lf = juce::LookAndFeel::getDefaultLookAndFeel();
    EXPECT_TRUE (colourNear (lf.findColour (juce::AlertWindow::backgroundColourId), rgba (26, 26, 26), 1));
    EXPECT_TRUE (colourNear (lf.findColour (juce::TextButton::buttonOnColourId), rgba (56, 56, 59), 1));
    EXPECT_TRUE (colourNear (lf.findColour (juce::TextButton::buttonColourId), rgba (31, 31, 33), 1));

    // Labels are built from a height alone; whatever the default sans-serif resolves to must draw.
    EXPECT_GT (juce::Font (16.0f).getStringWidthFloat ("Damping"), 20.0f);
}

TEST_F (EditorWindowConstruction, RotaryReadoutsShowWholePercentAndCannotBeTyped)
{
    // The values are picked to tell rounding from truncation: 50.4 must read "50%", while 79.6
    // must go up to "80%", where cutting off the fraction would give "79%".
    setParameter (paramIdDamping, 50.4f);
    setParameter (paramIdDrive, 0.0f);
    setParameter (paramIdTone, 79.6f);
    struct Case { juce::Slider& slider; const char* text; };
    for (const auto& c : { Case { access.dampingSlider(), "50%" }, Case { access.driveSlider(), "0%" },
                           Case { access.toneSlider(), "80%" } })
    {
        EXPECT_EQ (c.slider.getTextFromValue (c.slider.getValue()), c.text);
        EXPECT_FALSE (c.slider.isTextBoxEditable());
        EXPECT_EQ (c.slider.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        EXPECT_EQ (c.slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
    }
    // Asks the slider's text conversion directly, so the parameter behind it need not be set
    // first.
    EXPECT_EQ (access.boingSlider().getTextFromValue (90.0), "90%");
}

TEST_F (EditorWindowConstruction, ChildrenSitAtTheirFixedBounds)
{
    struct Case { juce::Component& c; juce::Rectangle<int> bounds; };
    const Case cases[] = {
        { access.springView (1), { 270, 75, 30, 210 } },  { access.springView (2), { 500, 75, 30, 210 } },
        { access.eqView(), { 580, 72, 200, 210 } },       { access.freqDial (1), { 326, 75, 75, 50 } },
        { access.freqDial (2), { 400, 75, 75, 50 } },     { access.preDelayDial(), { 400, 317, 60, 32 } },
        { access.balanceSlider(), { 320, 262, 160, 18 } }, { access.dampingSlider(), { 30, 84, 60, 90 } },
        { access.toneSlider(), { 145, 84, 60, 90 } },     { access.boingSlider(), { 35, 220, 50, 80 } },
        { access.driveSlider(), { 150, 220, 50, 80 } },   { access.inputMeters(), { 13, 320, 200, 26 } },
        { access.springMeters(), { 580, 320, 200, 26 } }, { access.mixLockButton(), { 625, 7, 14, 24 } },
        { access.infoButton(), { 760, 7, 30, 30 } },      { access.infoWindow(), { 0, 0, 800, 360 } },
        { access.presetsBar(), { 250, 8, 300, 30 } },     { access.presetsDialog(), { 0, 0, 800, 360 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.c.getBounds(), c.bounds) << c.bounds.toString();

    // Fixed whatever the window's size.
    editor->setBounds (0, 0, 500, 200);
    // The window is now 500 wide, so this view lies wholly beyond its right edge. A layout that
    // scaled with the window or kept children inside it would have moved it.
    EXPECT_EQ (access.eqView().getBounds(), juce::Rectangle<int> (580, 72, 200, 210));
    EXPECT_FALSE (access.inputMeters().isStanding());
}

//==============================================================================
using EditorWindowPaint = EditorWindowFixture;

TEST_F (EditorWindowPaint, BackgroundAndPanelEdges)
{
    const auto image = paintWindow (*editor);
    // The gradients are vertical, so x plays no part in the expected colour. The top panel ends at
    // y 45 to 48 while its gradient runs on to 100, so the full tint is never reached there. The
    // bottom gradient starts only at 340, which leaves the panel plain black from its edge down to
    // that row.
    const juce::ColourGradient background (tinted (0.2f, 0.12f), 0.0f, 0.0f, tinted (0.2f, 0.08f), 0.0f, 360.0f, false);
    const juce::ColourGradient top (juce::Colours::black, 0.0f, 0.0f, tinted (0.2f, 0.1f), 0.0f, 100.0f, false);
    const juce::ColourGradient bottom (juce::Colours::black, 0.0f, 340.0f, tinted (0.2f, 0.03f), 0.0f, 360.0f, false);

    struct Case { int x, y; const juce::ColourGradient& fill; };
    // Most points come in pairs on neighbouring rows, the last of one fill and the first of the
    // next: 44 and 45 at the sides, 47 and 48 in the middle, 304 and 305, 301 and 302. An edge
    // that is off by one row therefore fails on one side of its pair.
    const Case cases[] = {
        { 100, 0, top }, { 100, 44, top }, { 100, 45, background }, { 700, 44, top }, { 700, 45, background },
        { 400, 47, top }, { 400, 48, background },                            // the dip between x 250 and 550
        { 230, 180, background }, { 570, 120, background },
        { 100, 304, background }, { 100, 305, bottom }, { 400, 301, background }, { 400, 302, bottom },
        { 100, 339, bottom }, { 100, 359, bottom }, { 700, 350, bottom },
    };
    // A pixel covers the span from y to y + 1, so the gradient is read at its centre: row 44 is
    // compared with the top panel's colour at y 44.5, which is 44.5% of the way from black to the
    // tint.
    for (const auto& c : cases)
        EXPECT_TRUE (colourNear (image.getPixelAt (c.x, c.y), gradientAt (c.fill, (float) c.x + 0.5f, (float) c.y + 0.5f), 2))
            << c.x << "," << c.y;

    // The background runs from Colour(hA, 0.2, 0.12) down to Colour(hA, 0.2, 0.08).
    EXPECT_TRUE (colourNear (background.getColourAtPosition (0.0), rgba (24, 28, 31), 1));
    EXPECT_TRUE (colourNear (background.getColourAtPosition (1.0), rgba (16, 18, 20), 1));
    // Row 330 lies above the start of the bottom gradient, where the first colour continues
    // unchanged, hence black with no tolerance.
    EXPECT_TRUE (colourNear (image.getPixelAt (100, 330), rgba (0, 0, 0), 0));
}

TEST_F (EditorWindowPaint, BackgroundMatchesTheLayeredGradientFills)
{
    // The window as black, its gradient and the two panels filled over each other, drawn the
    // plain way, must match what the window paints wherever no label or separator lies.
    juce::Image reference (juce::Image::ARGB, 800, 360, true);
    {
        juce::Graphics g (reference);
        g.fillAll (juce::Colours::black);
        g.setGradientFill (juce::ColourGradient (tinted (0.2f, 0.12f), 0, 0, tinted (0.2f, 0.08f), 0, 360, false));
        g.fillAll();
        // Fills one panel: edgeY is its inner edge at the sides, dipY the same edge between x 250
        // and 550, and farY the window border it reaches to. The top panel goes from 45 down to 48
        // and the bottom one from 305 up to 302, so both narrow the space between them in the
        // middle.
        auto panel = [&g] (float edgeY, float dipY, float farY, juce::ColourGradient fill)
        {
            juce::Path edge;
            edge.startNewSubPath (0, edgeY);
            for (auto p : { juce::Point<float> (220, edgeY), { 250, dipY }, { 550, dipY }, { 580, edgeY }, { 800, edgeY } })
                edge.lineTo (p);
            // The corners are rounded while the path is still only the open inner edge. That
            // rounds the four bends at x 220, 250, 550 and 580; adding the far side first would
            // round the corners at the window border as well.
            auto path = edge.createPathWithRoundedCorners (20.0f);
            path.lineTo (800, farY);
            path.lineTo (0, farY);
            path.lineTo (0, edgeY);
            path.closeSubPath();
            g.setGradientFill (fill);
            g.fillPath (path);
        };
        panel (45, 48, 0, juce::ColourGradient (juce::Colours::black, 0, 0, tinted (0.2f, 0.1f), 0, 100, false));
        panel (305, 302, 360, juce::ColourGradient (juce::Colours::black, 0, 340, tinted (0.2f, 0.03f), 0, 360, false));
    }
    const auto image = paintWindow (*editor);

    int worst = 0;
    // These rows avoid the labels and separators but still take in both panel edges with their
    // bends. The end of a range is exclusive: 39 to 54 lies between the header labels and the box
    // of "Damping", which starts at 55, and 348 lies just below the footer labels, whose boxes end
    // at 347.
    for (auto rows : { juce::Range<int> (0, 10), juce::Range<int> (39, 55), juce::Range<int> (290, 319), juce::Range<int> (348, 360) })
        for (int y = rows.getStart(); y < rows.getEnd(); ++y)
            for (int x = 0; x < 800; ++x)
            {
                const auto a = image.getPixelAt (x, y), b = reference.getPixelAt (x, y);
                // Keeps the largest difference of any channel over all compared pixels, so a
                // mismatch gives one failure with its size instead of thousands of separate ones.
                worst = std::max ({ worst, std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                                      std::abs (a.getBlue() - b.getBlue()), std::abs (a.getAlpha() - b.getAlpha()) });
            }
    EXPECT_LE (worst, 2);   // the renderer rounds gradients through a lookup table
}

TEST_F (EditorWindowPaint, SeparatorsAndSpreadDivider)
{
    const auto image = paintWindow (*editor);
    // Each separator is one pixel wide and covers rows 70 to 284. The rows just outside that range
    // and the column to its right must still show the background, whose blue stays near 20 or more
    // here, well over the limit of 15.
    for (int x : { 240, 555 })
    {
        for (int y : { 70, 150, 284 })
            EXPECT_TRUE (colourNear (image.getPixelAt (x, y), rgba (0, 0, 0), 0)) << x << "," << y;
        EXPECT_GT (image.getPixelAt (x, 69).getBlue(), 15) << x;
        EXPECT_GT (image.getPixelAt (x, 285).getBlue(), 15) << x;
        EXPECT_GT (image.getPixelAt (x + 1, 150).getBlue(), 15) << x;
    }
    // The divider between the two spread labels is grey 0.6, which is 0.6 * 255 = 153. It stands
    // at x 400, the column that belongs to neither switch in ClicksToggleOnlyInsideTheOpenRanges.
    for (int y : { 175, 185, 194 })
        EXPECT_TRUE (colourNear (image.getPixelAt (400, y), rgba (153, 153, 153), 1)) << y;
    EXPECT_FALSE (colourNear (image.getPixelAt (400, 195), rgba (153, 153, 153), 40));
}

TEST_F (EditorWindowPaint, LabelsInTheirBoxesAndColours)
{
    // Both spread switches off first, so both "Spread" labels are grey.
    state().setProperty (idSpread1On, 0, nullptr);
    state().setProperty (idSpread2On, 0, nullptr);
    // The window takes over the spread flags only when "currentpreset" changes. Writing 7 and then
    // 0 makes sure there is at least one change whatever the value was before; writing 0 alone
    // would do nothing if it was 0 already.
    state().setProperty (idCurrentPreset, 7, nullptr);
    state().setProperty (idCurrentPreset, 0, nullptr);
    const auto image = paintWindow (*editor);

    struct Case { const char* text; juce::Rectangle<int> box; Ink ink; bool centred; };
    const Case cases[] = {
        { "Damping",     { 20, 55, 80, 28 },   Ink::text,    true },
        { "Tone",        { 135, 55, 80, 28 },  Ink::text,    true },
        { "Boing",       { 20, 193, 80, 28 },  Ink::text,    true },
        { "Drive",       { 135, 193, 80, 28 }, Ink::text,    true },
        { "Input",       { 225, 319, 50, 28 }, Ink::text,    false },
        { "Springs",     { 530, 319, 50, 28 }, Ink::text,    false },
        { "Pre-delay",   { 345, 319, 55, 28 }, Ink::text,    false },
        { "Mix lock",    { 650, 11, 60, 27 },  Ink::text,    false },
        { "X-fade",      { 385, 235, 60, 27 }, Ink::text,    false },
        { "Spread 1",    { 333, 170, 60, 27 }, Ink::dimGrey, true },
        { "Spread 2",    { 406, 170, 60, 27 }, Ink::dimGrey, true },
        { "BRACKENFOLD", { 20, 10, 170, 24 },  Ink::dimGrey, false },
    };
    for (const auto& c : cases)
        expectLabel (image, c.box, c.ink, c.centred, c.text);
}

//==============================================================================
using EditorWindowSpread = EditorWindowFixture;

TEST_F (EditorWindowSpread, ClicksToggleOnlyInsideTheOpenRanges)
{
    // The accepted ranges leave out their limits: x between 333 and 400 for switch 1, between 400
    // and 465 for switch 2, and y between 170 and 199. So 334 and 399 toggle the first switch,
    // while 333 and 400 do nothing.
    struct Case { int x, y; int toggled; };   // toggled: 0 none, 1 or 2 the switch
    const Case cases[] = {
        { 334, 185, 1 }, { 399, 185, 1 }, { 360, 171, 1 }, { 360, 198, 1 },
        { 401, 185, 2 }, { 464, 185, 2 },
        { 333, 185, 0 }, { 400, 185, 0 }, { 465, 185, 0 }, { 360, 170, 0 }, { 360, 199, 0 }, { 300, 185, 0 }, { 500, 185, 0 },
    };
    for (const auto& c : cases)
    {
        // The switches are not reset between clicks, so each case is compared with the state the
        // previous one left. The first four clicks all hit switch 1 and bring it back to where it
        // began.
        const bool before1 = access.spread1On(), before2 = access.spread2On();
        const auto prop1 = state().getProperty (idSpread1On), prop2 = state().getProperty (idSpread2On);
        // Cleared before each click, so that a request left by the previous case cannot pass for
        // one made by this click.
        processor.rebuildRequested.store (false);

        editor->mouseDown (clickAt (*editor, c.x, c.y));

        SCOPED_TRACE (juce::String (c.x) + "," + juce::String (c.y));
        EXPECT_EQ (access.spread1On(), c.toggled == 1 ? ! before1 : before1);
        EXPECT_EQ (access.spread2On(), c.toggled == 2 ? ! before2 : before2);
        if (c.toggled == 1)
            EXPECT_EQ (state().getProperty (idSpread1On), juce::var (access.spread1On() ? 1 : 0));
        else
            EXPECT_EQ (state().getProperty (idSpread1On), prop1);
        if (c.toggled == 2)
            EXPECT_EQ (state().getProperty (idSpread2On), juce::var (access.spread2On() ? 1 : 0));
        else
            EXPECT_EQ (state().getProperty (idSpread2On), prop2);
        // A toggle asks for a rebuild and a miss does not. The request belongs to the click:
        // writing the spread properties from elsewhere raises none, as
        // ChangesMarkOnlyALoadedPresetAndSpringSettingsRequestRebuilds checks.
        EXPECT_EQ (processor.rebuildRequested.load(), c.toggled != 0);
    }
}

TEST_F (EditorWindowSpread, ToggleStartsFromTheWindowsFlagAndHoldBlocksTheRebuild)
{
    // Say the flag is on: the property is then set to 0 behind it, and the click must turn the
    // flag off and leave 0 in the property. A toggle that started from the property would turn 0
    // into 1 instead.
    const bool before = access.spread1On();
    // A property written behind the window's back does not change where the toggle starts.
    state().setProperty (idSpread1On, before ? 0 : 1, nullptr);
    // While the springs are held, the click still changes the flag and the property, but
    // rebuildRequested must stay down.
    processor.springsHeld.store (true);
    processor.rebuildRequested.store (false);

    editor->mouseDown (clickAt (*editor, 360, 185));

    EXPECT_EQ (access.spread1On(), ! before);
    EXPECT_EQ (state().getProperty (idSpread1On), juce::var (before ? 0 : 1));
    EXPECT_FALSE (processor.rebuildRequested.load());
    processor.springsHeld.store (false);
}

TEST_F (EditorWindowSpread, LabelColourFollowsTheSwitch)
{
    // Paints the window anew on each call, so the colour read always belongs to the switch state
    // at that moment.
    auto labelInk = [this] (int which)
    {
        return inkRed (paintWindow (*editor), which == 1 ? juce::Rectangle<int> (333, 170, 60, 27)
                                                         : juce::Rectangle<int> (406, 170, 60, 27));
    };
    auto isLit = [] (int red) { return red > 150; };

    for (int which : { 1, 2 })
    {
        SCOPED_TRACE (which);
        // Read again at each check instead of being assumed, so the test holds whether the switch
        // starts on or off. The two clicks show both states and restore the first one.
        const auto flag = [&] { return which == 1 ? access.spread1On() : access.spread2On(); };
        EXPECT_EQ (isLit (labelInk (which)), flag());
        editor->mouseDown (clickAt (*editor, which == 1 ? 360 : 430, 185));
        EXPECT_EQ (isLit (labelInk (which)), flag());
        editor->mouseDown (clickAt (*editor, which == 1 ? 360 : 430, 185));
        EXPECT_EQ (isLit (labelInk (which)), flag());
    }
}

//==============================================================================
using EditorWindowTimer = EditorWindowFixture;

TEST_F (EditorWindowTimer, MetersResetAtEverySecondStalledTickOnly)
{
    // Each step gives the play position for one tick and says whether that tick must reset the
    // meters. A position counts as advancing only relative to the last one remembered, so the
    // order of the steps matters.
    struct Step { double position; bool reset; };
    const Step steps[] = {
        { 0.0, false }, { 0.0, false }, { 0.0, false },      // never a position: never a reset
        { 1.0, false }, { 1.0, true },                        // stall: the second tick resets
        { 1.0, false }, { 1.0, true },                        // ...and again every second tick
        { 2.0, false }, { 2.043, false }, { 2.086, false },   // advancing
        { 2.086005, true },                                   // less than 1e-5 s is a stall
        { 3.0, false }, { 2.5, true },                        // going back resets
        { 2.6, false }, { 2.60002, false },
    };
    int i = 0;
    for (const auto& s : steps)
    {
        SCOPED_TRACE (i++);
        // The audio thread is not running: a reset shows as zeroed peaks and play position.
        processor.dryPeakLeft.store (0.5f);
        // Stored again before every tick, because a reset zeroes the peaks and the next step could
        // not tell a new reset from the old one.
        processor.springPeakRight.store (0.25f);
        processor.hostPlayPosition.store (s.position);
        access.tick();
        EXPECT_EQ (processor.dryPeakLeft.load() == 0.0f, s.reset);
        // This is why a stall resets at every second tick only: a reset also puts the remembered
        // time back to 0. With the host standing at 1.0, the first tick goes from 0 to 1.0 and
        // counts as advancing, the second sees 1.0 again and resets, and the third starts over
        // from 0.
        EXPECT_EQ (access.lastHostTime(), s.reset ? 0.0 : s.position);
    }
}

TEST_F (EditorWindowTimer, PeaksReachBothMeters)
{
    processor.dryPeakLeft.store (0.5f);
    processor.dryPeakRight.store (0.1f);
    processor.springPeakLeft.store (0.0f);
    processor.springPeakRight.store (1.0f);
    access.tick();
    // The levels are compared with each other, not with fixed numbers, so the test does not depend
    // on how a meter scales a peak. Only silence has to give exactly 0.
    EXPECT_GT (access.inputMeters().leftLevel, access.inputMeters().rightLevel);
    EXPECT_GT (access.inputMeters().rightLevel, 0.0f);
    EXPECT_EQ (access.springMeters().leftLevel, 0.0f);
    EXPECT_GT (access.springMeters().rightLevel, access.inputMeters().leftLevel);
}

//==============================================================================
using EditorWindowListeners = EditorWindowFixture;

TEST_F (EditorWindowListeners, BalanceDimsTheSpringItTurnsDown)
{
    // A spring view shows level v with brightness 0.2 + 0.8 v.
    struct Case { float balance, level1, level2; };
    // A negative balance turns down spring 2 and a positive one spring 1, each by the amount of
    // the balance, while the other stays at full level. At -0.5, spring 2 has level 0.5 and
    // brightness 0.2 + 0.8 * 0.5 = 0.6; at 0.25, spring 1 has 0.75 and 0.8.
    for (const auto& c : { Case { -1.0f, 1.0f, 0.0f }, Case { -0.5f, 1.0f, 0.5f }, Case { 0.0f, 1.0f, 1.0f },
                           Case { 0.25f, 0.75f, 1.0f }, Case { 1.0f, 0.0f, 1.0f } })
    {
        setParameter (paramIdBalance, c.balance);
        EXPECT_NEAR (access.springView (1).getBrightness(), 0.2f + 0.8f * c.level1, 1e-4f) << c.balance;
        EXPECT_NEAR (access.springView (2).getBrightness(), 0.2f + 0.8f * c.level2, 1e-4f) << c.balance;
    }
}

TEST (EditorWindowOpening, ShowsTheBalanceAlreadySet)
{
    // Locals are destroyed in reverse order, so the editor goes before the processor it refers to,
    // and this home goes last.
    PresetsTestHome home;
    QuillaneAudioProcessor processor;
    auto* balance = processor.parameters.getParameter (paramIdBalance);
    // Set before the editor exists, so no change message can reach it later: the constructor
    // itself has to read the balance. setValueNotifyingHost expects a value from 0 to 1, hence the
    // conversion.
    balance->setValueNotifyingHost (balance->convertTo0to1 (0.75f));

    QuillaneAudioProcessorEditor editor (processor, processor.parameters);
    QuillaneAudioProcessorEditorTestAccess access { editor };
    EXPECT_NEAR (access.springView (1).getBrightness(), 0.2f + 0.8f * 0.25f, 1e-4f);
    EXPECT_NEAR (access.springView (2).getBrightness(), 1.0f, 1e-4f);
}

TEST_F (EditorWindowListeners, BandsAndPredelayReachTheirViews)
{
    // A view shows a band as (dB + 20) / 30, which maps the range from -20 to 10 dB onto 0 to 1: 0
    // dB gives 20 / 30 and -5 dB gives 15 / 30 = 0.5.
    struct Case { const juce::String& id; int band; float dB, shown; };
    for (const auto& c : { Case { paramIdBand0, 0, -20.0f, 0.0f }, Case { paramIdBand2, 2, 0.0f, 2.0f / 3.0f },
                           Case { paramIdBand6, 6, 10.0f, 1.0f }, Case { paramIdBand4, 4, -5.0f, 0.5f } })
    {
        setParameter (c.id, c.dB);
        EXPECT_NEAR (access.eqView().bandGains[(size_t) c.band], c.shown, 1e-5f) << c.id;
    }
    setParameter (paramIdPredelay, 42.0f);
    EXPECT_NEAR (access.preDelayDial().delayMs, 42.0f, 1e-3f);
}

TEST_F (EditorWindowListeners, CurrentPresetChangeReadsTheStateIntoTheViews)
{
    // A ValueTree copy refers to the same data as the original, so writing through s reaches the
    // window's listener just as writing to the processor's state would.
    auto s = state();
    // Text, as a preset file or a restored chunk brings them.
    s.setProperty (idEchoTime1, "0.25", nullptr);
    s.setProperty (idEchoTime2, 0.75, nullptr);
    s.setProperty (idCutoff1, "3.5", nullptr);
    s.setProperty (idCutoff2, 5.25, nullptr);
    s.setProperty (idSpread1On, "1", nullptr);
    s.setProperty (idSpread2On, 0, nullptr);
    processor.parameters.getParameterAsValue (paramIdPredelay) = 33.0f;
    processor.parameters.getParameterAsValue (paramIdBand5) = 4.0f;

    // The spring settings are not mirrored until "currentpreset" changes...
    EXPECT_NE (access.springView (1).echoTime, 0.25f);
    // The views already follow these parameters by themselves, so the values are overwritten with
    // -1, which neither view would show. Otherwise the checks below would pass even if the preset
    // change refreshed nothing.
    access.eqView().bandGains.fill (-1.0f);
    access.preDelayDial().delayMs = -1.0f;

    s.setProperty (idCurrentPreset, "2", nullptr);

    EXPECT_FLOAT_EQ (access.springView (1).echoTime, 0.25f);
    EXPECT_FLOAT_EQ (access.springView (2).echoTime, 0.75f);
    EXPECT_FLOAT_EQ (access.freqDial (1).cutoff, 3.5f);
    EXPECT_FLOAT_EQ (access.freqDial (2).cutoff, 5.25f);
    EXPECT_TRUE (access.spread1On());
    EXPECT_FALSE (access.spread2On());
    EXPECT_FLOAT_EQ (access.preDelayDial().delayMs, 33.0f);
    // 4 dB shows as (4 + 20) / 30 = 0.8.
    EXPECT_NEAR (access.eqView().bandGains[5], 24.0f / 30.0f, 1e-5f);
    for (int k = 0; k < 7; ++k)
        EXPECT_GE (access.eqView().bandGains[(size_t) k], 0.0f) << k;

    // Setting the same number again (now an int, not text) is a change; setting it once more is not.
    s.setProperty (idCurrentPreset, 2, nullptr);
    // Marks the dial again: if the next write were treated as a change, the refresh would replace
    // the -1 with the parameter's 33.
    access.preDelayDial().delayMs = -1.0f;
    s.setProperty (idCurrentPreset, 2, nullptr);
    EXPECT_EQ (access.preDelayDial().delayMs, -1.0f);
}

TEST_F (EditorWindowListeners, MissingPropertiesReadAsZero)
{
    auto s = state();
    // One property of each kind the window reads: an echo time, a cutoff and a switch. A missing
    // property gives a void var, which converts to 0 or false, so the refresh must overwrite the
    // old value instead of keeping it.
    for (auto id : { idEchoTime1, idCutoff2, idSpread1On })
        s.removeProperty (id, nullptr);
    s.setProperty (idCurrentPreset, 5, nullptr);
    EXPECT_EQ (access.springView (1).echoTime, 0.0f);
    EXPECT_EQ (access.freqDial (2).cutoff, 0.0f);
    EXPECT_FALSE (access.spread1On());
}

TEST_F (EditorWindowListeners, ChangesMarkOnlyALoadedPresetAndSpringSettingsRequestRebuilds)
{
    struct Case { juce::Identifier property; juce::var value; bool rebuild; };
    // The last column says whether writing the property alone asks for a rebuild. Echo times and
    // cutoffs do; the spread switches do not, since their request is made by the click, and the
    // notes only mark the preset as changed.
    const Case cases[] = {
        { idEchoTime1, 0.31, true }, { idEchoTime2, 0.32, true }, { idCutoff1, 3.1, true }, { idCutoff2, 5.9, true },
        { idSpread1On, 1, false },   { idSpread2On, 1, false },   { idPresetNotes, "notes", false },
    };
    for (int loaded : { 0, 3 })
        for (bool held : { false, true })
            for (const auto& c : cases)
            {
                // All 2 * 2 * 7 = 28 combinations get their own processor and editor. The modified
                // mark and the written values would otherwise carry over, and writing a value that
                // is already there notifies nobody.
                PresetsTestHome freshHome;
                QuillaneAudioProcessor p;
                QuillaneAudioProcessorEditor e (p, p.parameters);
                QuillaneAudioProcessorEditorTestAccess a { e };
                p.parameters.state.setProperty (idCurrentPreset, loaded, nullptr);
                ASSERT_FALSE (a.presetsBar().isPresetModified());
                p.springsHeld.store (held);
                // The flags are set after the preset number and right before the write under test,
                // so a request seen afterwards comes from that write.
                p.rebuildRequested.store (false);

                p.parameters.state.setProperty (c.property, c.value, nullptr);

                SCOPED_TRACE (c.property.toString() + " loaded " + juce::String (loaded) + (held ? " held" : ""));
                // With preset 0 there is no loaded preset to differ from, so the same write leaves
                // the mark off. Holding the springs affects only the rebuild request, not this
                // mark.
                EXPECT_EQ (a.presetsBar().isPresetModified(), loaded > 0);
                EXPECT_EQ (p.rebuildRequested.load(), c.rebuild && ! held);
            }
}

TEST_F (EditorWindowListeners, ParameterValueFlushMarksALoadedPreset)
{
    state().setProperty (idCurrentPreset, 1, nullptr);
    ASSERT_FALSE (access.presetsBar().isPresetModified());
    setParameter (paramIdDrive, 33.0f);
    // The tree listener runs within this call because it is made on the message thread, so the
    // mark can be checked at once without running the message loop, unlike in the test with a host
    // thread.
    processor.parameters.copyState();   // flushes "value" into the parameter's child tree
    EXPECT_TRUE (access.presetsBar().isPresetModified());
    EXPECT_FALSE (processor.rebuildRequested.load());
}
