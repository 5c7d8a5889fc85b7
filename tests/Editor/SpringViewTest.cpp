// The spring view: lit coils and connectors counted in an offscreen paint, echo times written
// by clicks as widened floats, and the grey level set from the balance.
#include <gtest/gtest.h>
#include "ComponentsTestTree.h"
#include "EditorWindowPixelSupport.h"
#include "KT7_SpringView.h"

using componentstest::mouseAt;

namespace
{
    struct Drawing { std::vector<int> litCoils; int connectors = 0; };

    /** Reads a 30 × 210 view's paint: coil i spans y 1 + 10.5 i … + 4, its connector runs
        down to the right below it. */
    Drawing readCoils (KT7_SpringView& view)
    {
        const auto image = editorpixels::snapshot (view);
        Drawing d;
        for (int i = 0; i < 20; ++i)
        {
            const float top = 1.0f + 10.5f * (float) i;
            // The gradient's bright ring lies 0.4 of the width from the left edge.
            if (image.getPixelAt (12, (int) top + 2).getBrightness() > 0.15f)
                d.litCoils.push_back (i);

            bool connector = false;
            for (int y = (int) top + 5; y <= (int) top + 8; ++y)
                connector = connector || image.getPixelAt (15, y).getAlpha() > 60;
            d.connectors += connector ? 1 : 0;
        }
        return d;
    }

    std::vector<int> range (int from, int to)
    {
        std::vector<int> v;
        for (int i = from; i <= to; ++i)
            v.push_back (i);
        return v;
    }

    struct SpringViewFixture : ::testing::Test
    {
        SpringViewFixture()
        {
            view1.setSize (30, 210);
            view2.setSize (30, 210);
            view2.springNumber = 2;
        }

        componentstest::TreeProcessor processor;
        juce::ValueTree state { processor.parameters.state };
        KT7_SpringView view1 { processor.parameters };
        KT7_SpringView view2 { processor.parameters };
    };
}

//==============================================================================
TEST_F (SpringViewFixture, LitCoilsCountUpFromTheBottom)
{
    struct Case { float echoTime; int firstLit; int connectors; };
    const Case cases[] = {
        { 0.8f,  3, 16 },   // the first spring's default: 16 × 0.05 equals 0.8 exactly
        { 0.7f,  5, 14 },   // the second spring's default
        { 0.9f,  2, 17 },   // 18 × 0.05 rounds above 0.9, so coil 1 stays dark
        { 0.0f,  19, 0 },   // only the bottom coil, which has no connector
        { 0.95f, 0, 19 },
        { 1.0f,  0, 19 },
    };
    for (const auto& c : cases)
    {
        view1.echoTime = c.echoTime;
        const auto d = readCoils (view1);
        EXPECT_EQ (d.litCoils, range (c.firstLit, 19)) << "echo time " << c.echoTime;
        EXPECT_EQ (d.connectors, c.connectors) << "echo time " << c.echoTime;
    }
}

TEST_F (SpringViewFixture, ClickWritesTheEchoTimeAsAWidenedFloat)
{
    struct Case { float y; double written; };
    const Case cases[] = { { 0.0f, 1.0 }, { 105.0f, 0.5 }, { 21.0f, 0.8999999761581421 }, { 209.0f, (double) (1.0f / 210.0f) } };
    for (const auto& c : cases)
    {
        view1.mouseDown (mouseAt (view1, 15.0f, c.y));
        const auto v = state.getProperty (idEchoTime1);
        EXPECT_TRUE (v.isDouble());
        EXPECT_EQ ((double) v, c.written) << "y " << c.y;
        EXPECT_EQ (view1.echoTime, (float) c.written);
    }

    view1.mouseDown (mouseAt (view1, 15.0f, 21.0f));
    EXPECT_EQ (readCoils (view1).litCoils, range (2, 19));

    // Dragging or releasing after the click changes nothing.
    view1.mouseDrag (mouseAt (view1, 15.0f, 150.0f));
    view1.mouseUp (mouseAt (view1, 15.0f, 150.0f, false));
    EXPECT_EQ ((double) state.getProperty (idEchoTime1), 0.8999999761581421);
}

TEST_F (SpringViewFixture, SecondViewWritesOnlyTheSecondSpring)
{
    view2.mouseDown (mouseAt (view2, 15.0f, 105.0f));
    EXPECT_EQ ((double) state.getProperty (idEchoTime2), 0.5);
    EXPECT_EQ ((double) state.getProperty (idEchoTime1), (double) 0.8f);
}

TEST_F (SpringViewFixture, EveryClickWritesSoTextRestoredFromXmlNotifies)
{
    struct Counter : juce::ValueTree::Listener
    {
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& id) override { if (id == idEchoTime1) ++count; }
        int count = 0;
    } counter;
    state.addListener (&counter);

    state.setProperty (idEchoTime1, "0.5", nullptr);  // as a restored state holds it
    counter.count = 0;
    view1.mouseDown (mouseAt (view1, 15.0f, 105.0f));
    EXPECT_EQ (counter.count, 1);
    view1.mouseDown (mouseAt (view1, 15.0f, 105.0f));
    EXPECT_EQ (counter.count, 1);  // the same double again: the tree stays quiet

    state.removeListener (&counter);
}

TEST_F (SpringViewFixture, LevelSetsTheGreyOfTheLitCoils)
{
    struct Case { float level; float brightness; };
    const Case cases[] = { { -0.5f, 0.2f }, { 0.0f, 0.2f }, { 0.5f, 0.6f }, { 1.0f, 1.0f }, { 2.0f, 1.0f } };
    for (const auto& c : cases)
    {
        view1.setLevel (c.level);
        EXPECT_FLOAT_EQ (view1.getBrightness(), c.brightness) << "level " << c.level;
    }

    view1.echoTime = 1.0f;
    view1.setLevel (1.0f);
    const float bright = editorpixels::snapshot (view1).getPixelAt (12, 3).getBrightness();
    view1.setLevel (0.0f);
    const float dim = editorpixels::snapshot (view1).getPixelAt (12, 3).getBrightness();
    EXPECT_GT (bright, 0.8f);
    EXPECT_LT (dim, 0.3f);
    EXPECT_GT (dim, 0.1f);
}
