// Every text that the window, the presets bar with its menu and dialog, the notes and the info
// window draw: in the embedded typeface and size its component asks for, and whole in its box,
// neither cut short with an ellipsis nor squeezed narrower. The texts are the real ones at their
// widest: read-outs at their longest values, every menu item, every factory preset's name.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>
#include "ComponentsTestTree.h"
#include "EditorWindowTestAccess.h"
#include "QuillaneIdentifiers.h"

namespace
{
    /** JUCE's software renderer, noting each glyph it draws: the character (the embedded faces
        number their glyphs by character), the font, and the glyph's origin on the image. */
    class GlyphRecorder : public juce::LowLevelGraphicsSoftwareRenderer
    {
    public:
        struct Glyph
        {
            juce::juce_wchar character;
            juce::Font font;
            juce::Point<float> origin;
            bool matched = false;
        };

        explicit GlyphRecorder (const juce::Image& image) : LowLevelGraphicsSoftwareRenderer (image) {}

        void drawGlyph (int glyph, const juce::AffineTransform& t) override
        {
            const auto onImage = stack->transform.getTransformWith (t);
            glyphs.push_back ({ (juce::juce_wchar) glyph, getFont(), { onImage.getTranslationX(), onImage.getTranslationY() } });
            LowLevelGraphicsSoftwareRenderer::drawGlyph (glyph, t);
        }

        std::vector<Glyph> glyphs;
    };

    enum class Face { sans, italic, readout };

    /** A text as its component draws it: the face and height it asks for and the box it must stay
        in, in the painted component's coordinates. A glyph belongs to the box its origin lies in. */
    struct Text
    {
        juce::String text;
        Face face;
        float height;
        juce::Rectangle<float> box;
    };

    juce::String describe (const juce::String& scene, const Text& t)
    {
        return scene + ": \"" + t.text + "\" in " + t.box.toString();
    }

    /** Paints a scene of the given size and checks that its glyphs spell exactly the given texts. */
    void expectWholeTexts (const juce::String& scene, int width, int height,
                           const std::function<void (juce::Graphics&)>& paint, const std::vector<Text>& texts)
    {
        juce::SharedResourcePointer<KT7_DefaultLookAndFeel> lf;
        juce::Image image (juce::Image::ARGB, width, height, true);
        GlyphRecorder recorder (image);
        {
            juce::Graphics g (recorder);
            paint (g);
        }

        for (const auto& t : texts)
        {
            SCOPED_TRACE (describe (scene, t).toStdString());
            const auto expectedFace = t.face == Face::readout ? lf->getReadoutTypeface()
                                                              : lf->getSansSerifTypeface (t.face == Face::italic);
            std::vector<GlyphRecorder::Glyph*> inBox;
            for (auto& glyph : recorder.glyphs)
                if (! glyph.matched && glyph.origin.x >= t.box.getX() - 1.0f && glyph.origin.x < t.box.getRight()
                     && glyph.origin.y > t.box.getY() && glyph.origin.y <= t.box.getBottom() + 1.0f)
                    inBox.push_back (&glyph);
            std::sort (inBox.begin(), inBox.end(), [] (auto* a, auto* b) { return a->origin.x < b->origin.x; });

            // Spaces draw no glyph; an ellipsis draws dots in place of the text's end.
            juce::String drawn, wrongFace;
            for (auto* glyph : inBox)
            {
                glyph->matched = true;
                drawn << juce::String::charToString (glyph->character);
                const auto& f = glyph->font;
                if (f.getTypefacePtr() != expectedFace || std::abs (f.getHeight() - t.height) > 0.01f
                     || f.getHorizontalScale() != 1.0f)
                    wrongFace = f.getTypefacePtr()->getName() + " " + f.getTypefacePtr()->getStyle() + ", height "
                                + juce::String (f.getHeight()) + ", horizontal scale " + juce::String (f.getHorizontalScale());
            }
            EXPECT_EQ (drawn, t.text.removeCharacters (" "));
            EXPECT_TRUE (wrongFace.isEmpty()) << "drawn in " << wrongFace << " instead of " << expectedFace->getName()
                                              << " " << expectedFace->getStyle() << ", height " << t.height << ", unscaled";
        }

        for (const auto& glyph : recorder.glyphs)
            if (! glyph.matched)
                ADD_FAILURE() << scene << ": '" << juce::String::charToString (glyph.character)
                              << "' drawn at " << glyph.origin.toString() << " belongs to no listed text";
    }

    juce::Rectangle<float> box (float x, float y, float w, float h) { return { x, y, w, h }; }

    /** The EQ view's dB scale and read-out, in the view's coordinates shifted by (dx, dy). */
    std::vector<Text> eqTexts (const juce::String& bandLabel, const juce::String& gain, float dx, float dy)
    {
        return { { "+10", Face::sans, 11.0f, box (2 + dx, 20 + dy, 20, 20) },
                 { "0dB", Face::sans, 11.0f, box (2 + dx, 72 + dy, 20, 20) },
                 { "-10", Face::sans, 11.0f, box (2 + dx, 126 + dy, 20, 20) },
                 { "-20", Face::sans, 11.0f, box (2 + dx, 178 + dy, 20, 20) },
                 { bandLabel, Face::readout, 14.0f, box (40 + dx, 4 + dy, 40, 20) },
                 { gain, Face::readout, 14.0f, box (100 + dx, 4 + dy, 50, 20) } };
    }

    class EditorTexts : public EditorWindowFixture
    {
    protected:
        EditorTexts()
        {
            // Every read-out at its longest text.
            for (const auto* id : { &paramIdDamping, &paramIdTone, &paramIdBoing, &paramIdDrive, &paramIdPredelay })
                setParameter (*id, 100.0f);
            for (const auto* id : { &paramIdBand0, &paramIdBand1, &paramIdBand2, &paramIdBand3,
                                    &paramIdBand4, &paramIdBand5, &paramIdBand6 })
                setParameter (*id, -20.0f);
            access.freqDial (1).cutoff = 5.5f;
            access.freqDial (2).cutoff = 6.0f;
        }

        /** The texts of the presets menu, "Save" to the last preset, as the combo box holds them. */
        juce::StringArray menuItems()
        {
            juce::StringArray items;
            auto& box = access.presetsBar().presetsBox;
            for (int i = 0; i < box.getNumItems(); ++i)
                items.add (box.getItemText (i));
            return items;
        }

        juce::StringArray presetNames()
        {
            auto names = menuItems();
            names.removeRange (0, 4);   // "Save", "Save As...", "Delete...", "Default Springs"
            return names;
        }
    };
}

//==============================================================================
TEST_F (EditorTexts, WindowLabelsAndReadoutsAreWholeInTheEmbeddedFaces)
{
    std::vector<Text> texts = {
        { "Damping",     Face::sans, 16.0f, box (20, 55, 80, 28) },
        { "Tone",        Face::sans, 16.0f, box (135, 55, 80, 28) },
        { "Boing",       Face::sans, 16.0f, box (20, 193, 80, 28) },
        { "Drive",       Face::sans, 16.0f, box (135, 193, 80, 28) },
        { "Input",       Face::sans, 16.0f, box (225, 319, 50, 28) },
        { "Springs",     Face::sans, 16.0f, box (530, 319, 50, 28) },
        { "Pre-delay",   Face::sans, 16.0f, box (345, 319, 55, 28) },
        { "Mix lock",    Face::sans, 14.0f, box (650, 11, 60, 27) },
        { "X-fade",      Face::sans, 14.0f, box (385, 235, 60, 27) },
        { "Spread",      Face::sans, 16.0f, box (333, 170, 60, 27) },
        { "Spread",      Face::sans, 16.0f, box (406, 170, 60, 27) },
        { "BRACKENFOLD", Face::sans, 20.0f, box (20, 10, 170, 24) },
        // The rotary sliders' text boxes, within the sliders' bounds.
        { "100%", Face::readout, 15.0f, box (30, 84, 60, 90) },
        { "100%", Face::readout, 15.0f, box (145, 84, 60, 90) },
        { "100%", Face::readout, 15.0f, box (35, 220, 50, 80) },
        { "100%", Face::readout, 15.0f, box (150, 220, 50, 80) },
        { "5.50kHz", Face::readout, 17.0f, box (326, 75, 75, 50) },
        { "6.00kHz", Face::readout, 17.0f, box (400, 75, 75, 50) },
        { "100.0ms", Face::readout, 16.0f, box (400, 317, 60, 32) },
        // The presets menu's text, within the combo box; the info button's glyph.
        { "Default Springs", Face::sans, 18.0f, box (281, 9, 240, 28) },
        { "i", Face::italic, 26.0f, box (761, 8, 28, 28) },
    };
    for (auto& t : eqTexts ("125Hz", "-20.0dB", 580, 72))
        texts.push_back (t);

    expectWholeTexts ("editor", 800, 360, [this] (juce::Graphics& g) { editor->paintEntireComponent (g, true); }, texts);
}

TEST_F (EditorTexts, EveryBandsReadoutIsWhole)
{
    auto& view = access.eqView();
    for (int band = 0; band < 7; ++band)
    {
        const auto x = 12.0f + 28.0f * (float) band;
        view.mouseDown (componentstest::mouseAt (view, x, 100.0f));
        view.mouseUp (componentstest::mouseAt (view, x, 100.0f, false));
        ASSERT_EQ (view.getSelectedBand(), band);
        expectWholeTexts ("EQ band " + juce::String (band), 200, 210, [&] (juce::Graphics& g) { view.paintEntireComponent (g, true); },
                          eqTexts (KT7_EQView::getBandLabel (band), "-20.0dB", 0, 0));
    }
}

TEST_F (EditorTexts, EveryPresetNameIsWholeInTheBarAndItsMenu)
{
    auto& bar = access.presetsBar();
    const auto names = presetNames();
    ASSERT_EQ (names.size(), 21);   // the factory presets in the test's fresh HOME

    for (int id = 4; id <= bar.presetsBox.getNumItems(); ++id)
    {
        bar.presetsBox.setSelectedId (id, juce::dontSendNotification);
        expectWholeTexts ("presets bar", 300, 30, [&] (juce::Graphics& g) { bar.paintEntireComponent (g, true); },
                          { { bar.presetsBox.getItemText (id - 1), Face::sans, 18.0f, box (31, 1, 240, 28) } });
    }

    // Each menu item in the area the menu gives it: the ideal item size, ticked as the selected one is.
    auto& lf = bar.presetsBox.getLookAndFeel();
    for (const auto& item : menuItems())
    {
        int w = 0, h = 0;
        lf.getIdealPopupMenuItemSize (item, false, -1, w, h);
        expectWholeTexts ("menu", w, h, [&] (juce::Graphics& g) {
            lf.drawPopupMenuItem (g, { 0, 0, w, h }, false, true, true, true, false, item, {}, nullptr, nullptr);
        }, { { item, Face::sans, 16.0f, box (0, 0, (float) w, (float) h) } });
    }
}

TEST_F (EditorTexts, DialogTextsAreWholeInBothModes)
{
    auto& dialog = access.presetsDialog();
    const auto paintDialog = [&] (juce::Graphics& g) { dialog.paintEntireComponent (g, true); };
    const Text cancel { "Cancel", Face::sans, 16.0f, box (300, 210, 70, 50) };
    const Text ok { "Ok", Face::sans, 16.0f, box (430, 210, 70, 50) };
    const auto message = [] (const juce::String& text) { return Text { text, Face::sans, 18.0f, box (0, 110, 800, 20) }; };

    dialog.showDialog (true, "Save Preset As");
    dialog.nameEditor.setText ("Guitar - Strings 1");
    expectWholeTexts ("save as", 800, 360, paintDialog,
                      { message ("Save Preset As"), cancel, ok,
                        { "Guitar - Strings 1", Face::sans, 20.0f, box (250, 150, 300, 30) } });

    for (const auto& name : presetNames())
    {
        const auto question = "Delete: " + name + " ?";
        dialog.showDialog (false, question);
        expectWholeTexts ("delete", 800, 360, paintDialog, { message (question), cancel, ok });
    }
}

TEST_F (EditorTexts, InfoWindowAndNotesTextsAreWhole)
{
    auto& info = access.infoWindow();
    info.setVisible (true);
    expectWholeTexts ("info window", 800, 360, [&] (juce::Graphics& g) { info.paintEntireComponent (g, true); },
                      { { "Brackenfold - Quillane v3.1.7", Face::sans, 22.0f, box (0, 55, 800, 20) },
                        { "Maximum sample rate 96kHz.", Face::sans, 18.0f, box (0, 95, 800, 20) },
                        { "Presets folder:", Face::sans, 14.0f, box (85, 270, 120, 20) },
                        { info.presetsFolder, Face::sans, 14.0f, box (85, 290, 638, 20) } });

    // The window never shows its notes; given room, they too draw in the embedded face.
    auto& notes = access.presetNotes();
    notes.setBounds (0, 0, 300, 60);
    notes.setNotesText ("Preset notes");
    expectWholeTexts ("notes", 300, 60, [&] (juce::Graphics& g) { notes.paintEntireComponent (g, true); },
                      { { "Preset notes", Face::sans, 16.0f, box (0, 0, 300, 60) } });
}
