// The product's look-and-feels, painted offscreen and queried directly.
#include <gtest/gtest.h>
#include "EditorWindowPixelSupport.h"
#include "KT7_DefaultLookAndFeel.h"
#include "KT7_HorizSlider.h"
#include "KT7_LAFColours.h"
#include "KT7_LevelSlider.h"
#include "KT7_RotarySlider.h"
#include "PresetsLF.h"
#include "QuillaneColours.h"

using editorpixels::colourNear;
using editorpixels::gradientAt;
using editorpixels::rgba;

namespace
{
    // The last argument clears the pixels, so whatever the painting leaves alone reads back with
    // alpha 0. The checks for empty places and the coverage sums rely on that.
    juce::Image blankImage (int w, int h) { return juce::Image (juce::Image::ARGB, w, h, true); }

    // On a cleared image an opaque shape leaves alpha in proportion to how much of the pixel it
    // covers, so adding this along a row gives a width in pixels.
    float coverage (juce::Colour c) { return (float) c.getAlpha() / 255.0f; }
}

//==============================================================================
TEST (LookAndFeelColours, ConstantsHoldTheScheme)
{
    EXPECT_EQ (textColour.getARGB(), 0xFFBFBFCCu);
    EXPECT_EQ (accentColour.getARGB(), 0xFF6699CCu);
    EXPECT_EQ (backgroundColour.getARGB(), 0xFF000000u);
}

TEST (LookAndFeelColours, SchemeColoursAndUntouchedDefaults)
{
    KT7_LAFColours lf;
    struct Case { int id; juce::Colour expected; };
    const Case cases[] = {
        { juce::Slider::textBoxTextColourId,                textColour },
        { juce::TextButton::textColourOnId,                 rgba (255, 255, 255) },
        { juce::TextButton::textColourOffId,                rgba (172, 172, 184) },
        { juce::TextButton::buttonOnColourId,               rgba (56, 56, 59) },
        { juce::TextButton::buttonColourId,                 rgba (31, 31, 33) },
        { juce::CaretComponent::caretColourId,              rgba (178, 178, 178) },
        { juce::TextEditor::textColourId,                   textColour },
        { juce::TextEditor::backgroundColourId,             rgba (26, 26, 26) },
        { juce::ComboBox::textColourId,                     textColour },
        { juce::PopupMenu::backgroundColourId,              rgba (26, 26, 26) },
        { juce::PopupMenu::textColourId,                    textColour },
        { juce::PopupMenu::highlightedBackgroundColourId,   rgba (38, 38, 38) },
    };
    // The id goes into the message in hex because one failing loop pass would otherwise not tell
    // which colour differs.
    for (const auto& c : cases)
        EXPECT_TRUE (colourNear (lf.findColour (c.id), c.expected, 1)) << "colour id 0x" << juce::String::toHexString (c.id);

    // The rest is compared with a plain V4 object instead of literals: these ids must keep
    // whatever JUCE itself gives them.
    juce::LookAndFeel_V4 v4;
    for (auto id : { (int) juce::ComboBox::backgroundColourId, (int) juce::ComboBox::outlineColourId,
                     (int) juce::PopupMenu::highlightedTextColourId, (int) juce::Slider::thumbColourId })
        EXPECT_EQ (lf.findColour (id), v4.findColour (id)) << "colour id 0x" << juce::String::toHexString (id);
}

TEST (LookAndFeelFonts, WindowTypefaceNamesResolveToTheEmbeddedFaces)
{
    // The shared object is created by its first holder and must stay held here, since the fonts
    // below are resolved through the default look-and-feel.
    juce::SharedResourcePointer<KT7_DefaultLookAndFeel> lf;
    ASSERT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &lf.get());

    // These references keep the faces alive while the table holds their raw pointers.
    const auto sans = lf->getSansSerifTypeface (false), italic = lf->getSansSerifTypeface (true);
    const auto readout = lf->getReadoutTypeface();
    juce::Image image (juce::Image::ARGB, 4, 4, true);
    juce::Graphics g (image);

    struct Case { const char* what; juce::Font font; juce::Typeface* expected; };
    const Case cases[] = {
        { "height alone",               juce::Font (16.0f),                                    sans.get() },
        { "a context's current font",   g.getCurrentFont().withHeight (22.0f),                 sans.get() },
        { "named Gill Sans MT",         juce::Font ("Gill Sans MT", 14.0f, juce::Font::plain), sans.get() },
        { "bold (no bold face)",        juce::Font (17.0f, juce::Font::bold),                  sans.get() },
        { "italicised",                 g.getCurrentFont().withHeight (26.0f).italicised(),    italic.get() },
        { "named Consolas",             juce::Font ("Consolas", 15.0f, juce::Font::plain),     readout.get() },
        { "read-out font",              KT7_LAFColours::getReadoutFont (17.0f),                readout.get() },
    };
    // Pointers are compared, not names: the font must resolve to the very same typeface object
    // that the look-and-feel hands out.
    for (const auto& c : cases)
        EXPECT_EQ (c.font.getTypefacePtr().get(), c.expected) << c.what;

    // Other names keep JUCE's own lookup.
    EXPECT_NE (juce::Font (juce::Font::getDefaultMonospacedFontName(), 15.0f, juce::Font::plain).getTypefacePtr().get(),
               readout.get());

    EXPECT_EQ (sans->getName() + " " + sans->getStyle(), "Gillius ADF Condensed");
    EXPECT_EQ (italic->getName() + " " + italic->getStyle(), "Gillius ADF Cond Italic");
    EXPECT_EQ (readout->getName(), "Inconsolata");
    // A typeface measures text at a font height of 1. The string has 17 characters, so a width of
    // 3 asks for an average of only about 0.18 of the height each, which a face without glyphs
    // would miss.
    for (auto* face : { sans.get(), italic.get(), readout.get() })
        EXPECT_GT (face->getStringWidth ("Pre-delay 100.0ms"), 3.0f) << face->getName() << " has no glyphs";
}

TEST (LookAndFeelFonts, DefaultStaysWhileAnyHolderLives)
{
    // The holder sits in a unique_ptr so that it can be released in the middle of the test. The
    // raw pointer below does not keep the object alive and is only used before that release.
    auto first = std::make_unique<juce::SharedResourcePointer<KT7_DefaultLookAndFeel>>();
    auto* lf = &(*first).get();
    {
        // A second window open at the same time shares it; closing that one changes nothing.
        juce::SharedResourcePointer<KT7_DefaultLookAndFeel> second;
        EXPECT_EQ (&second.get(), lf);
    }
    // The inner holder is gone and the count is back to one, so the default must not have been
    // switched back yet.
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), lf);
    EXPECT_EQ (juce::Font (16.0f).getTypefacePtr(), lf->getSansSerifTypeface (false));

    // With the last window closed, JUCE's own default is back and fonts resolve through it.
    first.reset();
    // The default is a valid object again, but no longer of this product's class, so the cast
    // yields null.
    EXPECT_EQ (dynamic_cast<KT7_DefaultLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
    EXPECT_NE (juce::Font (16.0f).getTypefacePtr(), nullptr);
}

//==============================================================================
TEST (LookAndFeelPresets, MenuItemsHaveOneFixedSize)
{
    PresetsLF lf;
    struct Case { const char* text; bool separator; int standardHeight; };
    // Text, separator flag and standard height all vary, even down to an empty text with height 0,
    // and the answer must stay the same.
    for (const auto& c : { Case { "Plate Room", false, 17 }, Case { "", true, 40 }, Case { "", false, 0 } })
    {
        // Starting from -1 makes a call that leaves its outputs unwritten fail.
        int w = -1, h = -1;
        lf.getIdealPopupMenuItemSize (c.text, c.separator, c.standardHeight, w, h);
        EXPECT_EQ (w, 240) << c.text;
        EXPECT_EQ (h, 25) << c.text;
    }
}

TEST (LookAndFeelPresets, FontsArePlainDefaultSansSerif)
{
    PresetsLF lf;
    juce::ComboBox box;
    const auto comboFont = lf.getComboBoxFont (box);
    const auto menuFont = lf.getPopupMenuFont();
    EXPECT_FLOAT_EQ (comboFont.getHeight(), 18.0f);
    EXPECT_FLOAT_EQ (menuFont.getHeight(), 16.0f);
    for (const auto& f : { comboFont, menuFont })
    {
        // JUCE's default sans-serif name is a placeholder, not a real face, so the look-and-feel
        // active at drawing time decides which typeface is used.
        EXPECT_EQ (f.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
        EXPECT_EQ (f.getStyleFlags(), juce::Font::plain);
    }
}

TEST (LookAndFeelPresets, ComboBoxShowsOnlyItsText)
{
    juce::SharedResourcePointer<KT7_DefaultLookAndFeel> windowTypefaces;   // the typefaces the editor gives its children
    PresetsLF lf;
    juce::ComboBox box;
    // The box only refers to the look-and-feel. It is declared after it and so destroyed first,
    // and the link is also cut at the end of the test.
    box.setLookAndFeel (&lf);
    box.addItem ("Hall", 5);
    // Id 5 selects the item by its id, not by its index. JUCE reserves id 0 for no selection.
    box.setSelectedId (5, juce::dontSendNotification);
    box.setBounds (0, 0, 300, 30);

    // A strong red differs clearly from the grey text. With tolerance 0 below, even a faint
    // antialiased edge counts as drawn.
    const auto backdrop = rgba (200, 20, 20);
    const auto image = editorpixels::snapshot (box, backdrop);

    // V4 would draw a rounded body, an outline and an arrow at the right: none of it may show.
    int textPixels = 0;
    // The short text ends well before x 200, so everything to the right must be bare backdrop.
    // That strip would hold V4's arrow and part of its outline. The assertion stops at the first
    // bad pixel instead of reporting up to 100 x 30 of them.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 300; ++x)
        {
            const auto p = image.getPixelAt (x, y);
            if (x >= 200)
                ASSERT_TRUE (colourNear (p, backdrop, 0)) << x << "," << y;
            else if (! colourNear (p, backdrop, 0))
                ++textPixels;
        }
    EXPECT_GT (textPixels, 20);
    box.setLookAndFeel (nullptr);
}

//==============================================================================
namespace
{
    // The worked example: a 60 x 70 area at the origin.
    struct RotaryFixture
    {
        KT7_RotarySlider lf;
        juce::Slider slider { juce::Slider::RotaryVerticalDrag, juce::Slider::TextBoxBelow };

        // The position runs linearly from the start to the end angle, in radians clockwise from 12
        // o'clock: 0.5 gives -2.5 + 0.5 * 5 = 0, straight up. The transparent default background
        // leaves alpha as a record of what was painted.
        juce::Image paint (int w, int h, float pos, float start = -2.5f, float end = 2.5f,
                           juce::Colour background = juce::Colours::transparentBlack)
        {
            auto image = blankImage (w, h);
            juce::Graphics g (image);
            g.fillAll (background);
            lf.drawRotarySlider (g, 0, 0, w, h, pos, start, end, slider);
            return image;
        }
    };

}

TEST (LookAndFeelRotary, WorkedExampleDiscsAndPointer)
{
    RotaryFixture f;
    const auto hue = accentColour.getHue();
    // With channels 102, 153 and 204, blue is the largest, so the hue is (4 + (102 - 153) / 102) /
    // 6 = 3.5 / 6. The disc colours below are built from it.
    EXPECT_NEAR (hue, 0.5833334f, 1e-6f);
    // A margin of 2 leaves 56 x 66, so the centre is (30, 35) and the radius 56 / 2 = 28. The
    // lengths below are fractions of these: the pointer reaches from 0.31 * 28 = 8.68 to 0.66 * 28
    // = 18.48.
    const auto image = f.paint (60, 70, 0.5f);   // pointer straight up

    // Pointer: 2.5 wide on the vertical axis, from y 35 - 18.48 down to 35 - 8.68.
    EXPECT_TRUE (colourNear (image.getPixelAt (29, 20), rgba (204, 204, 204)));
    EXPECT_TRUE (colourNear (image.getPixelAt (29, 23), rgba (204, 204, 204)));
    // Row 28 lies below the pointer's inner end at y 26.32, so the dark cap shows there.
    EXPECT_FALSE (colourNear (image.getPixelAt (29, 28), rgba (204, 204, 204), 20));

    // Cap (side 42, 0.75 of bw since the width is not above 70): gradient from (30, 30) to (30, 56).
    const juce::ColourGradient cap (juce::Colour (hue, 0.2f, 0.2f, (juce::uint8) 255), 30.0f, 30.0f,
                                    juce::Colour (hue, 0.2f, 0.18f, (juce::uint8) 255), 30.0f, 56.0f, false);
    // The pixel's centre (40.5, 45.5) is 14.8 from the disc centre, inside the cap's radius of 21
    // and clear of the pointer. Gradients are sampled at pixel centres, hence the added halves.
    EXPECT_TRUE (colourNear (image.getPixelAt (40, 45), gradientAt (cap, 40.5f, 45.5f)));
    // Middle disc ring between radius 21 and 22.96, outer ring up to 23.8.
    const juce::ColourGradient middle (juce::Colour (hue, 0.2f, 0.4f, (juce::uint8) 255), 30.0f, 30.0f,
                                       juce::Colour (hue, 0.2f, 0.08f, (juce::uint8) 255), 30.0f, 56.0f, false);
    // The centre of this pixel is 21.5 below the disc centre, so it falls in the ring. It also
    // lies past the gradient's last point at y 56 and therefore has the end colour.
    EXPECT_TRUE (colourNear (image.getPixelAt (30, 56), gradientAt (middle, 30.5f, 56.5f), 3));
    // Outer disc: the thin ring 11.2 .. 12.04 at the top, above its gradient's first point.
    EXPECT_TRUE (colourNear (image.getPixelAt (30, 11).withAlpha ((juce::uint8) 255), rgba (54, 54, 54), 3));

    // Value arc at radius 26.6 on the left (covered, sliderPos 0.5), track arc alone on the right.
    const juce::ColourGradient value (accentColour, 0.0f, 0.0f, accentColour.darker (0.4f), 150.0f, 120.0f, true);
    EXPECT_TRUE (colourNear (image.getPixelAt (3, 34), gradientAt (value, 3.5f, 34.5f), 3));
    const auto arcColour = accentColour.withBrightness (0.4f);
    EXPECT_TRUE (colourNear (arcColour, rgba (51, 76, 102), 1));
    // darker (0.4) divides each channel by 1.4 and drops the fraction, so red goes 51, 36, 25 over
    // the two calls.
    EXPECT_TRUE (colourNear (arcColour.darker (0.4f).darker (0.4f), rgba (25, 38, 51), 1));
    // A radial gradient around the origin with radius 70. The pixel checked below is about 66.2
    // away, or 0.946 of the way out, so it lies between the bright stop at 0.7 and the dark rim.
    juce::ColourGradient track (arcColour.darker (0.4f).darker (0.4f), 0.0f, 0.0f, arcColour.darker (0.4f).darker (0.4f), 0.0f, 70.0f, true);
    track.addColour (0.4, arcColour);
    track.addColour (0.7, arcColour);
    EXPECT_TRUE (colourNear (image.getPixelAt (56, 34), gradientAt (track, 56.5f, 34.5f), 3));

    // Nothing outside the reduced area's circle.
    EXPECT_EQ (image.getPixelAt (2, 2).getAlpha(), 0);
    // The area is taller than wide and the circle takes its radius from the width: y 68.5 is 33.5
    // below the centre, beyond the radius of 28.
    EXPECT_EQ (image.getPixelAt (30, 68).getAlpha(), 0);
}

TEST (LookAndFeelRotary, StrokeAndCapGrowAboveWidth70)
{
    struct Case { int width; float stroke; float capSide; };
    // The two widths sit on either side of the switch: 70 still gets the thin stroke and the 0.75
    // cap, 71 the thick stroke and the 0.8 cap.
    for (const auto& c : { Case { 70, 2.5f, 66.0f * 0.75f }, Case { 71, 4.0f, 67.0f * 0.8f } })
    {
        RotaryFixture f;
        const auto image = f.paint (c.width, 70, 0.5f);
        const auto cx = 2.0f + (float) (c.width - 4) * 0.5f;

        // Row 34 crosses the left arc where it runs vertically: its coverage sums to the stroke width.
        float arc = 0.0f;
        // The sum stops at the outer disc's left edge, so only the arc is counted. For width 70
        // that edge is 35 - 0.425 * 66 = 6.95, which leaves columns 0 to 5, while the arc covers
        // about 2.4 to 4.9.
        for (int x = 0; x < (int) (cx - 0.425f * (float) (c.width - 4)); ++x)
            arc += coverage (image.getPixelAt (x, 34));
        // The tolerance is far below the 1.5 between the two strokes, so neither can pass for the
        // other.
        EXPECT_NEAR (arc, c.stroke, 0.35f) << "width " << c.width;

        // In that row the cap is the only dark, tinted disc: the outer one is neutral grey and the
        // middle one shows its bright top colour.
        float cap = 0.0f;
        const auto middleRadius = 0.41f * (float) (c.width - 4);
        for (int x = (int) (cx - middleRadius); x < (int) (cx + middleRadius); ++x)
        {
            // The pointer ends well above this row, so it does not break the run of cap pixels.
            const auto p = image.getPixelAt (x, 34);
            if (p.getBrightness() < 0.3f && p.getSaturation() > 0.1f && p.getAlpha() == 255)
                cap += 1.0f;
        }
        // Whole pixels are counted, which makes the result coarse, but the two expected sides,
        // 49.5 and 53.6, are still further apart than the tolerance.
        EXPECT_NEAR (cap, c.capSide, 1.5f) << "width " << c.width;
    }
}

TEST (LookAndFeelRotary, PointerFollowsSliderPosition)
{
    struct Case { float pos; float angle; };
    for (const auto& c : { Case { 0.0f, -2.5f }, Case { 0.25f, -1.25f }, Case { 1.0f, 2.5f } })
    {
        RotaryFixture f;
        const auto image = f.paint (60, 70, c.pos);
        const auto r = 28.0f * 0.485f;   // middle of the pointer bar
        // The angle starts at 12 o'clock and y grows downwards, so x takes the sine and y the
        // negated cosine. For 2.5 this gives about (38.1, 45.9), at the lower right.
        const auto px = 30.0f + r * std::sin (c.angle), py = 35.0f - r * std::cos (c.angle);
        // The bar is only 2.5 wide and slanted here, so the pixel may be partly covered. The wide
        // tolerance allows for that and still rejects the dark cap.
        EXPECT_TRUE (colourNear (image.getPixelAt ((int) px, (int) py), rgba (204, 204, 204), 40)) << c.pos;
    }
}

TEST (LookAndFeelRotary, FullValueArcCoversTrack)
{
    RotaryFixture f;
    const auto half = f.paint (60, 70, 0.5f);
    const auto full = f.paint (60, 70, 1.0f);
    const juce::ColourGradient value (accentColour, 0.0f, 0.0f, accentColour.darker (0.4f), 150.0f, 120.0f, true);

    // At 3 o'clock the half arc shows the dark track, the full arc the accent value colour.
    EXPECT_TRUE (colourNear (full.getPixelAt (56, 34), gradientAt (value, 56.5f, 34.5f), 3));
    // 3 o'clock is at angle 1.57, past the half arc's end at 0 but before the full arc's end at
    // 2.5. This check proves that the two colours can be told apart.
    EXPECT_FALSE (colourNear (half.getPixelAt (56, 34), full.getPixelAt (56, 34), 10));
}

TEST (LookAndFeelRotary, TextBoxIsCentredBorderlessReadout)
{
    KT7_RotarySlider lf;
    juce::Slider slider (juce::Slider::RotaryVerticalDrag, juce::Slider::TextBoxBelow);
    slider.setLookAndFeel (&lf);
    slider.setBounds (0, 0, 60, 90);

    juce::Label* box = nullptr;
    // The slider offers no access to its text box, which is a label among its children, made
    // through the look-and-feel set above.
    for (auto* child : slider.getChildren())
        if (auto* l = dynamic_cast<juce::Label*> (child))
            box = l;
    ASSERT_NE (box, nullptr);

    EXPECT_EQ (box->findColour (juce::Label::outlineColourId).getAlpha(), 0);
    EXPECT_EQ (box->findColour (juce::Label::textColourId), textColour);

    // Set to left first, so that the centring found below can only come from getLabelFont, which
    // changes the label as well as returning its font.
    box->setJustificationType (juce::Justification::left);
    const auto font = lf.getLabelFont (*box);
    EXPECT_FLOAT_EQ (font.getHeight(), 15.0f);
    // The font keeps the requested name. Replacing it with the embedded face happens only when the
    // typeface is resolved.
    EXPECT_EQ (font.getTypefaceName(), "Consolas");
    EXPECT_EQ (box->getJustificationType(), juce::Justification (juce::Justification::centred));
    slider.setLookAndFeel (nullptr);
}

//==============================================================================
namespace
{
    juce::Image paintHoriz (juce::Slider& slider, KT7_HorizSlider& lf, float pos)
    {
        auto image = blankImage (160, 18);
        juce::Graphics g (image);
        // The position is an x coordinate in pixels, not a proportion: the track area runs from 10
        // to 150 and 120 lies within it.
        lf.drawLinearSlider (g, 10, 0, 140, 18, pos, 0.0f, 0.0f, juce::Slider::LinearHorizontal, slider);
        return image;
    }
}

TEST (LookAndFeelHoriz, FramesTrackAndThumb)
{
    KT7_HorizSlider lf;
    juce::Slider slider;
    const auto image = paintHoriz (slider, lf, 120.0f);

    // Outer frame's top edge is the row y 0 .. 1 in grey 0.1.
    EXPECT_TRUE (colourNear (image.getPixelAt (60, 0), rgba (26, 26, 26)));
    // Track: rows 8 .. 10 from x 10; the glow peaks half way to the gradient's rim (x ~ 79.6).
    EXPECT_TRUE (colourNear (accentColour.brighter (0.4f), rgba (145, 182, 218), 1));
    // Colour depends on the distance from (7, 10), with the rim about 138.4 away. The pixel at x
    // 40 is 33.5 out, or 0.24, so it is nearly half way from the dark centre to the glow at 0.5.
    juce::ColourGradient trackFill (rgba (17, 21, 26), 7.0f, 10.0f, rgba (17, 21, 26), 145.0f, 0.0f, true);
    trackFill.addColour (0.5, rgba (145, 182, 218));
    for (int x : { 10, 40, 79, 100 })
        EXPECT_TRUE (colourNear (image.getPixelAt (x, 9), gradientAt (trackFill, (float) x + 0.5f, 9.5f), 8)) << x;
    EXPECT_TRUE (colourNear (image.getPixelAt (79, 9), rgba (145, 182, 218), 10));
    // These three pixels lie just outside the track, to its left, above and below, which pins it
    // to three rows starting at x 10.
    EXPECT_EQ (image.getPixelAt (9, 9).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (79, 7).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (79, 11).getAlpha(), 0);
    // Thumb: a 14-pixel circle centred at (119, 9), translucent grey 0.2 inside.
    EXPECT_TRUE (colourNear (image.getPixelAt (118, 4), rgba (51, 51, 51, 153), 3));
    // The circle has radius 7 and so starts at x 112. This column is already outside it.
    EXPECT_EQ (image.getPixelAt (110, 4).getAlpha(), 0);
}

TEST (LookAndFeelHoriz, ThumbOutlineDimsWhenDisabledAnywhereUp)
{
    KT7_HorizSlider lf;
    juce::Component parent;
    juce::Slider slider;
    parent.addChildComponent (slider);

    // Row 1 holds the top half of the thumb's outline (y 1.5 .. 2.5) over the black inner frame,
    // on a black backdrop: half the outline's grey.
    auto outline = [&]
    {
        auto image = blankImage (160, 18);
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        lf.drawLinearSlider (g, 10, 0, 140, 18, 120.0f, 0.0f, 0.0f, juce::Slider::LinearHorizontal, slider);
        return image.getPixelAt (119, 1);
    };
    const auto enabled = outline();
    // Only the parent is disabled. JUCE reports a component as disabled when any of its parents
    // is, so the slider must be drawn dimmed although its own flag has not changed.
    parent.setEnabled (false);
    const auto disabled = outline();

    // Half coverage over black halves the outline's grey: 64 stands for about 128 when enabled, 26
    // for about 52 when disabled. The tolerances keep the two ranges apart.
    EXPECT_TRUE (colourNear (enabled, rgba (64, 64, 64), 9));
    EXPECT_TRUE (colourNear (disabled, rgba (26, 26, 26), 4));
}

//==============================================================================
TEST (LookAndFeelLevel, ThumbRectanglesPerStyle)
{
    struct Case { juce::Slider::SliderStyle style; int w, h; float pos; juce::Rectangle<int> bar; };
    const Case cases[] = {
        // Thumb x 95 .. 103, y 6 .. 26; the hairline outline reaches half a pixel beyond.
        { juce::Slider::LinearHorizontal, 200, 32, 100.0f, { 94, 5, 10, 22 } },
        // Thumb x 1 .. 25, y 45 .. 53.
        { juce::Slider::LinearVertical, 26, 200, 50.0f, { 0, 44, 26, 10 } },
    };
    for (const auto& c : cases)
    {
        KT7_LevelSlider lf;
        juce::Slider slider;
        auto image = blankImage (c.w, c.h);
        {
            juce::Graphics g (image);
            // The origin (3, 3) must not shift the thumb: the expected bars are centred across the
            // slider on half its size, 32 / 2 = 16 and 26 / 2 = 13, and along it one pixel before
            // the position.
            lf.drawLinearSlider (g, 3, 3, c.w, c.h, c.pos, 0.0f, 0.0f, c.style, slider);
        }
        // The outline reaches from 94.5 to 103.5 and so touches pixels 94 to 103, which makes the
        // bar 10 wide where the thumb itself is 8.
        EXPECT_EQ (editorpixels::opaqueBounds (image), c.bar);
        const auto centre = c.bar.getCentre();
        EXPECT_TRUE (colourNear (image.getPixelAt (centre.x, centre.y), rgba (76, 115, 153, 153), 2));
        // The outline covers this edge column only in part, so its alpha is ignored and just the
        // grey is compared.
        EXPECT_TRUE (colourNear (image.getPixelAt (c.bar.getX(), centre.y).withAlpha ((juce::uint8) 255), rgba (153, 153, 153), 3));
    }
}
