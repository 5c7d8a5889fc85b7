// The info overlay and its button: layout for the window's size, what is painted, the cut path
// and showing and hiding by clicks.
#include <gtest/gtest.h>
#include "ComponentsTestTree.h"
#include "EditorWindowPixelSupport.h"
#include "KT7_DefaultLookAndFeel.h"
#include "KT7_InfoButton.h"
#include "KT7_InfoWindow.h"

using componentstest::mouseAt;
using editorpixels::colourNear;
using editorpixels::rgba;

namespace
{
    /** A stand-in window: the button and, above everything, the hidden overlay. */
    struct Window : juce::Component
    {
        Window()
        {
            addAndMakeVisible (button);
            button.setOpaque (true);
            addChildComponent (info);
            setSize (800, 360);
            button.setBounds (760, 7, 30, 30);
            info.setBounds (0, 0, 800, 360);
            setVisible (true);  // hit-testing needs a visible parent; no peer is made
        }

        juce::SharedResourcePointer<KT7_DefaultLookAndFeel> windowTypefaces;   // the typefaces the editor gives its children
        KT7_InfoWindow info;
        KT7_InfoButton button { &info };
    };
}

//==============================================================================
TEST (InfoWindowLayout, BoxIsCentredAndTextsSitOnWholePixels)
{
    KT7_InfoWindow info;
    info.setSize (800, 360);
    auto l = info.getLayout();
    EXPECT_EQ (l.box, juce::Rectangle<float> (75.0f, 45.0f, 650.0f, 270.0f));
    EXPECT_EQ (l.title, juce::Rectangle<int> (0, 55, 800, 20));
    EXPECT_EQ (l.sampleRate, juce::Rectangle<int> (0, 95, 800, 20));
    EXPECT_EQ (l.folderLabel, juce::Rectangle<int> (85, 270, 120, 20));
    EXPECT_EQ (l.folderPath, juce::Rectangle<int> (85, 290, 638, 20));

    info.setSize (801, 361);
    l = info.getLayout();
    EXPECT_EQ (l.box, juce::Rectangle<float> (75.5f, 45.5f, 650.0f, 270.0f));
    EXPECT_EQ (l.title, juce::Rectangle<int> (0, 55, 801, 20));
    EXPECT_EQ (l.folderLabel, juce::Rectangle<int> (85, 270, 120, 20));
    EXPECT_EQ (l.folderPath, juce::Rectangle<int> (85, 290, 638, 20));

    EXPECT_EQ (KT7_InfoWindow::getTitleText(), "Brackenfold - Quillane v3.1.7");
}

TEST (InfoWindowPaint, DarkensTheWindowAndShowsTheTextsInABlackBox)
{
    juce::SharedResourcePointer<KT7_DefaultLookAndFeel> windowTypefaces;   // the typefaces the editor gives its children
    KT7_InfoWindow info;
    info.setSize (800, 360);
    info.presetsFolder = "/home/user/.config/Brackenfold/Quillane\\Presets";
    const auto image = editorpixels::snapshot (info, juce::Colours::white);

    // White seen through dark grey at alpha 0.7; the box itself is opaque black.
    EXPECT_TRUE (colourNear (image.getPixelAt (20, 20), rgba (103, 103, 103), 2));
    EXPECT_TRUE (colourNear (image.getPixelAt (73, 180), rgba (103, 103, 103), 2));
    EXPECT_TRUE (colourNear (image.getPixelAt (74, 180), rgba (41, 41, 41), 3));  // the outline's outer 0.6 px
    EXPECT_TRUE (colourNear (image.getPixelAt (76, 180), rgba (0, 0, 0)));
    EXPECT_TRUE (colourNear (image.getPixelAt (400, 200), rgba (0, 0, 0)));

    // Every text line draws glyphs in the text colour inside its own rectangle.
    const auto l = info.getLayout();
    for (auto r : { l.title, l.sampleRate, l.folderLabel, l.folderPath })
    {
        int textPixels = 0;
        for (int y = r.getY(); y < r.getBottom(); ++y)
            for (int x = r.getX(); x < r.getRight(); ++x)
                if (image.getPixelAt (x, y).getBlue() > 150)
                    ++textPixels;
        EXPECT_GT (textPixels, 30) << r.toString();
    }
}

TEST (InfoWindowPaint, LongFolderPathEndsInAnEllipsis)
{
    juce::SharedResourcePointer<KT7_DefaultLookAndFeel> windowTypefaces;   // the typefaces the editor gives its children
    KT7_InfoWindow info;
    info.setSize (800, 360);
    info.presetsFolder = "/" + juce::String::repeatedString ("H", 200);
    const auto image = editorpixels::snapshot (info);
    const auto r = info.getLayout().folderPath;

    int rightmost = -1, top = r.getBottom(), bottom = r.getY();
    for (int y = r.getY(); y < r.getBottom(); ++y)
        for (int x = r.getX(); x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getBlue() > 100)
            {
                rightmost = juce::jmax (rightmost, x);
                top = juce::jmin (top, y);
                bottom = juce::jmax (bottom, y);
            }
    ASSERT_GT (rightmost, r.getX());
    EXPECT_LE (rightmost, r.getRight());
    EXPECT_GT (rightmost, r.getRight() - 20);

    // The last glyphs are dots on the baseline, not the tall strokes of an "H".
    for (int y = top; y < bottom - 3; ++y)
        for (int x = rightmost - 8; x <= rightmost; ++x)
            EXPECT_LE (image.getPixelAt (x, y).getBlue(), 100) << "at " << x << ", " << y;
}

//==============================================================================
TEST (InfoButton, ClicksShowAndHideTheOverlay)
{
    Window window;
    EXPECT_FALSE (window.info.isVisible());
    window.button.mouseDown (mouseAt (window.button, 15.0f, 15.0f));
    EXPECT_TRUE (window.info.isVisible());

    // While shown, the overlay lies over the button, so the button takes no clicks.
    EXPECT_EQ (window.getComponentAt (770, 20), &window.info);

    for (auto p : { juce::Point<float> (400.0f, 60.0f), juce::Point<float> (5.0f, 5.0f), juce::Point<float> (770.0f, 20.0f) })
    {
        window.info.setVisible (true);
        window.info.mouseDown (mouseAt (window.info, p.x, p.y));
        EXPECT_FALSE (window.info.isVisible()) << p.toString();
    }
    EXPECT_EQ (window.getComponentAt (770, 20), &window.button);
}

TEST (InfoButton, FaceFollowsTheSizeAndTheGlyphStaysInItsSquare)
{
    juce::SharedResourcePointer<KT7_DefaultLookAndFeel> windowTypefaces;   // the typefaces the editor gives its children
    KT7_InfoButton button (nullptr);
    button.setSize (60, 60);
    button.mouseDown (mouseAt (button, 5.0f, 5.0f));  // no overlay to show: nothing happens

    const auto image = editorpixels::snapshot (button);
    EXPECT_TRUE (colourNear (image.getPixelAt (0, 0), rgba (0, 0, 0)));
    EXPECT_TRUE (colourNear (image.getPixelAt (50, 50), rgba (29, 32, 36)));

    int glyphPixels = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x)
            if (image.getPixelAt (x, y).getBlue() > 120)
            {
                ++glyphPixels;
                EXPECT_TRUE (juce::Rectangle<int> (1, 1, 28, 28).contains (x, y)) << x << ", " << y;
            }
    EXPECT_GT (glyphPixels, 10);
}
