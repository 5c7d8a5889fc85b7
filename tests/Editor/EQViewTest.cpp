// The EQ view driven through its own mouse handlers against a parameter tree with the plug-in's
// band parameters, with a host-side recorder watching the change gestures.
#include <gtest/gtest.h>
#include "ComponentsTestTree.h"
#include "EditorWindowPixelSupport.h"
#include "KT7_DefaultLookAndFeel.h"
#include "KT7_EQView.h"

using componentstest::mouseAt;
using componentstest::parameterValue;
using componentstest::wheel;
using editorpixels::colourNear;
using editorpixels::rgba;

namespace
{
    // Gives each test a fresh processor, recorder and view, so counts and gains start clean. The
    // tests call the view's mouse handlers directly, then check both ends: what the view holds in
    // bandGains and what reached the parameter and the host.
    struct EQViewFixture : ::testing::Test
    {
        // The tests' coordinates depend on this size: the seven bands are 28 px wide, the whole
        // part of 200 / 7.
        EQViewFixture() { view.setSize (200, 210); }

        void click (float x, float y)
        {
            view.mouseDown (mouseAt (view, x, y));
            view.mouseUp (mouseAt (view, x, y, false));
        }

        // Presses at fromY, moves through each height in ys and releases at the last one. An empty
        // list releases at fromY, since there is no last element to read.
        void drag (float x, float fromY, std::initializer_list<float> ys)
        {
            view.mouseDown (mouseAt (view, x, fromY));
            for (float y : ys)
                view.mouseDrag (mouseAt (view, x, y));
            view.mouseUp (mouseAt (view, x, ys.size() > 0 ? *(ys.end() - 1) : fromY, false));
        }

        // Declared ahead of the view, so it is built before the view and released after it.
        juce::SharedResourcePointer<KT7_DefaultLookAndFeel> windowTypefaces;   // the typefaces the editor gives its children
        componentstest::TreeProcessor processor;
        juce::AudioProcessorValueTreeState& tree { processor.parameters };
        // The order of these members matters: destruction runs backwards, so the view goes first,
        // while the recorder and the tree it uses still exist.
        componentstest::GestureRecorder host { processor };
        KT7_EQView view { tree };
    };

    const juce::String bandIds[7] = { "band0", "band1", "band2", "band3", "band4", "band5", "band6" };
}

//==============================================================================
TEST_F (EQViewFixture, StartsFlatWithTheLowestBandSelected)
{
    // Gains are held as a share of the range from -20 to +10 dB, so 0 dB is (0 + 20) / 30 = 2/3.
    for (float g : view.bandGains)
        EXPECT_FLOAT_EQ (g, 2.0f / 3.0f);
    EXPECT_EQ (view.getSelectedBand(), 0);
    EXPECT_EQ (KT7_EQView::getBandLabel (view.getSelectedBand()), "125Hz");
    EXPECT_FALSE (view.isDragInProgress());

    // The read-out strip shows text in the read-out colour: the fallback typeface draws glyphs.
    const auto image = editorpixels::snapshot (view);
    // Column 80 separates the two texts: bright pixels from x 40 to 79 count for the band label,
    // those from 80 to 149 for the gain.
    int labelPixels = 0, gainPixels = 0;
    for (int y = 4; y < 24; ++y)
        for (int x = 40; x < 150; ++x)
            if (image.getPixelAt (x, y).getGreen() > 120)
                ++(x < 80 ? labelPixels : gainPixels);
    EXPECT_GT (labelPixels, 20);
    EXPECT_GT (gainPixels, 20);
}

TEST_F (EQViewFixture, BandHitAreasAtTheEditorsWidth)
{
    // Pairs on either side of a band's edge: 27.9 is still band 0 and 28 is band 1. Seven bands
    // cover 7 × 28 = 196 px, so the last 4 px of the width go to band 6 rather than to a band 7.
    struct Case { float x; int band; };
    const Case cases[] = { { 0.0f, 0 }, { 27.9f, 0 }, { 28.0f, 1 }, { 100.0f, 3 }, { 167.9f, 5 },
                           { 168.0f, 6 }, { 195.0f, 6 }, { 196.0f, 6 }, { 199.5f, 6 } };
    for (const auto& c : cases)
    {
        view.mouseDown (mouseAt (view, c.x, 100.0f));
        EXPECT_EQ (view.getSelectedBand(), c.band) << "x " << c.x;
        EXPECT_TRUE (view.isDragInProgress());
        view.mouseUp (mouseAt (view, c.x, 100.0f, false));
        EXPECT_FALSE (view.isDragInProgress());
    }
    EXPECT_EQ (host.openGestures(), 0);
}

TEST_F (EQViewFixture, ClicksOnTheReadoutStripAreIgnored)
{
    // The strip includes y 30 itself; half a pixel lower, the press further down counts.
    view.mouseDown (mouseAt (view, 100.0f, 30.0f));
    EXPECT_FALSE (view.isDragInProgress());
    EXPECT_EQ (view.getSelectedBand(), 0);
    // This move crosses band 3 at a height that would mean -5 dB, so it shows that a refused press
    // leaves nothing armed for the drag and release that follow.
    view.mouseDrag (mouseAt (view, 100.0f, 115.0f));
    view.mouseUp (mouseAt (view, 100.0f, 115.0f, false));
    EXPECT_EQ (host.totalBegins(), 0);
    EXPECT_EQ (host.changes ("band3"), 0);

    view.mouseDown (mouseAt (view, 100.0f, 30.5f));
    EXPECT_EQ (view.getSelectedBand(), 3);
    EXPECT_EQ (host.begins ("band3"), 1);
    view.mouseUp (mouseAt (view, 100.0f, 30.5f, false));
    EXPECT_EQ (host.ends ("band3"), 1);
}

TEST_F (EQViewFixture, DragSetsTheBandFromThePointerHeightInOneGesture)
{
    // The pointer scale runs from y 200 (0) up to y 30 (1), and heights beyond it are held at the
    // ends. For y 115 the display value is (200 - 115) / 170 = 0.5, which is 0.5 × 30 - 20 = -5
    // dB.
    struct Case { float y; float display; float dB; };
    const Case cases[] = { { 115.0f, 0.5f, -5.0f }, { 30.0f, 1.0f, 10.0f }, { 10.0f, 1.0f, 10.0f },
                           { 200.0f, 0.0f, -20.0f }, { 260.0f, 0.0f, -20.0f } };
    // The recorder keeps counting across the cases, so begins and ends are compared with a running
    // total.
    int gestures = 0;
    for (const auto& c : cases)
    {
        // x 60 lies in band 2, which spans 56 to 84.
        drag (60.0f, 150.0f, { c.y });
        ++gestures;
        EXPECT_FLOAT_EQ (view.bandGains[2], c.display) << "y " << c.y;
        EXPECT_FLOAT_EQ (parameterValue (tree, "band2"), c.dB) << "y " << c.y;
        EXPECT_EQ (host.begins ("band2"), gestures);
        EXPECT_EQ (host.ends ("band2"), gestures);
    }

    // Several steps inside one gesture: the host sees each value, one begin and one end.
    const int changesBefore = host.changes ("band2");
    drag (60.0f, 150.0f, { 140.0f, 120.0f, 100.0f });
    EXPECT_EQ (host.begins ("band2"), gestures + 1);
    EXPECT_EQ (host.ends ("band2"), gestures + 1);
    EXPECT_EQ (host.changes ("band2") - changesBefore, 3);
    for (const auto& id : bandIds)
        if (id != "band2")
            EXPECT_EQ (host.changes (id), 0) << id;
}

TEST_F (EQViewFixture, ClickWithoutMovementWritesNothing)
{
    // A press selects the band and opens a gesture, but the value waits for a move. Taken as a
    // drag, y 100 would give about -2.4 dB instead of the untouched 0.
    click (60.0f, 100.0f);
    EXPECT_EQ (host.begins ("band2"), 1);
    EXPECT_EQ (host.ends ("band2"), 1);
    EXPECT_EQ (host.changes ("band2"), 0);
    EXPECT_FLOAT_EQ (parameterValue (tree, "band2"), 0.0f);
}

TEST_F (EQViewFixture, WheelStepsAFifthOfTheRangeWithoutGestures)
{
    // One wheel unit adds 0.2 to the display value: 0.667 + 0.2 = 0.867, or 6 dB up from 0. The
    // wheel also selects the band under the pointer, here 100 / 28, band 3.
    view.mouseWheelMove (mouseAt (view, 100.0f, 100.0f, false), wheel (1.0f));
    EXPECT_EQ (view.getSelectedBand(), 3);
    EXPECT_NEAR (view.bandGains[3], 2.0f / 3.0f + 0.2f, 1.0e-6f);
    EXPECT_NEAR (parameterValue (tree, "band3"), 6.0f, 0.005f);
    EXPECT_FALSE (view.isDragInProgress());

    // From 8 dB (0.933) one step would reach 1.133, so the result must stop at 1.0, or +10 dB.
    view.setBandGainDb (5, 8.0f);
    view.mouseWheelMove (mouseAt (view, 150.0f, 100.0f, false), wheel (1.0f));
    EXPECT_FLOAT_EQ (view.bandGains[5], 1.0f);
    EXPECT_FLOAT_EQ (parameterValue (tree, "band5"), 10.0f);

    // Ten units down come to -2.0, far below the range, and must stop at 0.
    view.mouseWheelMove (mouseAt (view, 150.0f, 100.0f, false), wheel (-10.0f));
    EXPECT_FLOAT_EQ (view.bandGains[5], 0.0f);
    EXPECT_FLOAT_EQ (parameterValue (tree, "band5"), -20.0f);

    view.mouseWheelMove (mouseAt (view, 12.0f, 30.0f, false), wheel (1.0f));
    EXPECT_EQ (view.getSelectedBand(), 5);
    EXPECT_FLOAT_EQ (parameterValue (tree, "band0"), -5.0f);

    EXPECT_EQ (host.totalBegins(), 0);
    EXPECT_EQ (host.totalEnds(), 0);
}

TEST_F (EQViewFixture, WheelDuringADragLeavesTheDragAndItsGestureIntact)
{
    view.mouseDown (mouseAt (view, 60.0f, 150.0f));
    // The pointer is over band 5 here, yet the wheel must neither move the selection off band 2
    // nor write to band 5, or the gesture open on band 2 would lose its band.
    view.mouseWheelMove (mouseAt (view, 150.0f, 150.0f), wheel (1.0f));
    EXPECT_EQ (view.getSelectedBand(), 2);
    EXPECT_TRUE (view.isDragInProgress());
    EXPECT_EQ (host.changes ("band5"), 0);

    view.mouseDrag (mouseAt (view, 60.0f, 115.0f));
    EXPECT_FLOAT_EQ (parameterValue (tree, "band2"), -5.0f);
    view.mouseUp (mouseAt (view, 60.0f, 115.0f, false));
    EXPECT_EQ (host.begins ("band2"), 1);
    EXPECT_EQ (host.ends ("band2"), 1);
    EXPECT_EQ (host.openGestures(), 0);
}

TEST_F (EQViewFixture, GesturesOpenedByAPressAlwaysEnd)
{
    // A press without its release, then another press elsewhere: the first gesture is closed.
    view.mouseDown (mouseAt (view, 10.0f, 150.0f));
    view.mouseDown (mouseAt (view, 190.0f, 150.0f));
    EXPECT_EQ (host.ends ("band0"), 1);
    view.mouseUp (mouseAt (view, 190.0f, 150.0f, false));
    EXPECT_EQ (host.openGestures(), 0);

    // A view destroyed in the middle of a drag (window closed) ends its gesture too.
    {
        // A second view on the same tree, leaving its scope without a mouseUp, so only its
        // destruction can end the gesture.
        KT7_EQView doomed (tree);
        doomed.setSize (200, 210);
        doomed.mouseDown (mouseAt (doomed, 100.0f, 150.0f));
        EXPECT_EQ (host.openGestures(), 1);
    }
    EXPECT_EQ (host.openGestures(), 0);
}

TEST_F (EQViewFixture, ViewNarrowerThanTheBandsIgnoresTheMouse)
{
    // Seven bands in 6 px leave less than one whole pixel each, so there is no band to hit.
    view.setSize (6, 210);
    view.mouseDown (mouseAt (view, 3.0f, 100.0f));
    view.mouseDrag (mouseAt (view, 3.0f, 50.0f));
    view.mouseUp (mouseAt (view, 3.0f, 50.0f, false));
    view.mouseWheelMove (mouseAt (view, 3.0f, 100.0f, false), wheel (1.0f));
    EXPECT_EQ (host.totalBegins(), 0);
    EXPECT_EQ (host.changes ("band0"), 0);
    // The image is not examined; the call only exercises painting at this width.
    editorpixels::snapshot (view);
}

//==============================================================================
TEST (EQViewReadout, GainTextHasOneDecimal)
{
    // The text is display × 30 - 20 with one decimal: 0.9 gives 7.0dB. At 2/3 no rounding
    // remainder may show up as a minus sign before the zero.
    struct Case { float display; const char* text; };
    const Case cases[] = { { 0.0f, "-20.0dB" }, { 2.0f / 3.0f, "0.0dB" }, { 0.5f, "-5.0dB" }, { 1.0f, "10.0dB" },
                           { 0.9f, "7.0dB" } };
    for (const auto& c : cases)
        EXPECT_EQ (KT7_EQView::formatGain (c.display), c.text);

    const char* labels[] = { "125Hz", "250Hz", "500Hz", "1kHz", "2kHz", "4kHz", "8kHz" };
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ (KT7_EQView::getBandLabel (i), labels[i]);
    // One past the last band gives an empty label.
    EXPECT_EQ (KT7_EQView::getBandLabel (7), "");
}

TEST_F (EQViewFixture, CurveControlPointsStayNearThePanel)
{
    // Lists the curve's points in drawing order: the start, then two control points and an end
    // point for each cubic.
    auto controlAndEndPoints = [this]
    {
        std::vector<juce::Point<float>> points;
        // The path is kept in a named variable because the iterator refers to it rather than
        // copying it.
        const auto path = view.createCurvePath();
        for (juce::Path::Iterator it (path); it.next();)
        {
            if (it.elementType == juce::Path::Iterator::startNewSubPath)
                points.push_back ({ it.x1, it.y1 });
            else if (it.elementType == juce::Path::Iterator::cubicTo)
                points.insert (points.end(), { { it.x1, it.y1 }, { it.x2, it.y2 }, { it.x3, it.y3 } });
        }
        return points;
    };

    // Extreme display values (the setter does not clamp) push the tangents far off the panel.
    const float extremes[] = { 100.0f, -300.0f, 100.0f, -300.0f, 100.0f, -300.0f, 100.0f };
    for (int i = 0; i < 7; ++i)
        view.setBandGainDb (i, extremes[i]);
    const auto curve = view.createCurvePath();
    juce::Path::Iterator it (curve);
    int cubics = 0;
    while (it.next())
        if (it.elementType == juce::Path::Iterator::cubicTo)
        {
            ++cubics;
            // Only the two control points are held to these limits; the end point (x3, y3) is left
            // out of the check.
            for (float y : { it.y1, it.y2 })
            {
                EXPECT_GE (y, 20.0f);
                EXPECT_LE (y, 300.0f);
            }
        }
    EXPECT_EQ (cubics, 6);

    // All bands at +10 dB: the straight line y = 30 from x 12 to 12 + 6 × 28.
    for (int i = 0; i < 7; ++i)
        view.setBandGainDb (i, 10.0f);
    const auto flat = controlAndEndPoints();
    // One start plus 6 cubics of 3 points makes 19. It is an ASSERT so that front() and back() are
    // not reached with an empty list.
    ASSERT_EQ (flat.size(), 19u);
    EXPECT_FLOAT_EQ (flat.front().x, 12.0f);
    EXPECT_FLOAT_EQ (flat.back().x, 180.0f);
    for (auto p : flat)
        EXPECT_FLOAT_EQ (p.y, 30.0f);
}

TEST_F (EQViewFixture, PointsAreDrawnAtTheirGains)
{
    // Points are drawn at x = 12 + 28 × band and y = 30 + 160 × (1 - display). For band 3 at 0 dB
    // that is x 96 and y 30 + 160 / 3 = 83.3.
    view.setBandGainDb (0, -20.0f);  // drawn at y 190
    view.setBandGainDb (6, 10.0f);   // drawn at y 30
    view.setBandGainDb (3, 0.0f);    // drawn at y 83.3
    const auto image = editorpixels::snapshot (view);
    auto brightness = [&] (int x, int y) { return image.getPixelAt (x, y).getBrightness(); };

    EXPECT_GT (brightness (12, 190), 0.5f);   // selected band 0: the brighter point
    EXPECT_GT (brightness (180, 30), 0.3f);
    EXPECT_GT (brightness (96, 83), 0.3f);
    EXPECT_TRUE (colourNear (image.getPixelAt (0, 100), rgba (8, 8, 8), 1));   // border
    EXPECT_TRUE (colourNear (image.getPixelAt (199, 100), rgba (8, 8, 8), 1));
}
