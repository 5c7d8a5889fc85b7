// The cutoff and predelay dials: drag steps and limits, when and what they write, gesture
// pairing as a host sees it, and their texts.
#include <gtest/gtest.h>
#include "ComponentsTestTree.h"
#include "EditorWindowPixelSupport.h"
#include "KT7_DefaultLookAndFeel.h"
#include "KT7_FreqDial.h"
#include "KT7_PreDelayDial.h"
#include "QuillaneColours.h"

using componentstest::mouseAt;
using componentstest::parameterValue;

namespace
{
    /** Presses at fromY, drags through ys; the release is left to the test. */
    template <typename Dial>
    void pressAndDrag (Dial& dial, float fromY, std::initializer_list<float> ys)
    {
        // The x position is the same throughout, so only vertical movement can change a value.
        dial.mouseDown (mouseAt (dial, 30.0f, fromY));
        for (float y : ys)
            dial.mouseDrag (mouseAt (dial, 30.0f, y));
    }

    // The release comes at y 0, usually far from the last drag position. The tests expect the
    // value of the last drag to stand, so a dial that moved on release would fail them.
    template <typename Dial>
    void release (Dial& dial) { dial.mouseUp (mouseAt (dial, 30.0f, 0.0f, false)); }

    // The order of the members matters: tree, state, host and the dials are all built from
    // processor, and the dials are destroyed before the recorder and the processor.
    struct DialFixture : ::testing::Test
    {
        DialFixture()
        {
            freq1.setSize (75, 50);
            freq2.setSize (75, 50);
            // Makes this dial write idCutoff2, while freq1 with its default number writes
            // idCutoff1.
            freq2.springNumber = 2;
            preDelay.setSize (60, 32);
        }

        juce::SharedResourcePointer<KT7_DefaultLookAndFeel> windowTypefaces;   // the typefaces the editor gives its children
        componentstest::TreeProcessor processor;
        juce::AudioProcessorValueTreeState& tree { processor.parameters };
        // A ValueTree is a reference to shared data, so this copy shows what the dials write.
        juce::ValueTree state { tree.state };
        componentstest::GestureRecorder host { processor };
        KT7_FreqDial freq1 { tree }, freq2 { tree };
        KT7_PreDelayDial preDelay { tree };
    };

    /** The brightest green level of any pixel: the dial's text is its brightest part. */
    int brightestGreen (const juce::Image& image)
    {
        int best = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                best = juce::jmax (best, (int) image.getPixelAt (x, y).getGreen());
        return best;
    }
}

//==============================================================================
TEST (DialText, ValuesAreWrittenWithFixedDecimals)
{
    EXPECT_EQ (KT7_FreqDial::formatCutoff (4.0f), "4.00kHz");
    EXPECT_EQ (KT7_FreqDial::formatCutoff (5.5f), "5.50kHz");
    EXPECT_EQ (KT7_FreqDial::formatCutoff (4.7f), "4.70kHz");
    EXPECT_EQ (KT7_PreDelayDial::formatDelay (10.0f), "10.0ms");
    EXPECT_EQ (KT7_PreDelayDial::formatDelay (1.0f), "1.0ms");
    // Shows that the text is rounded to its last decimal, not cut off.
    EXPECT_EQ (KT7_PreDelayDial::formatDelay (35.96f), "36.0ms");
}

TEST (DialDragStep, MovesWithinTheRangeAndFollowsThePointerAtTheLimits)
{
    struct Case { float start; std::vector<float> ys; float expected; };
    // The pointer starts at y 100; each case lists the drag positions after it.
    const Case cases[] = {
        { 4.0f, { 0.0f }, 4.7f },                         // 100 px up at 0.007 kHz per px
        { 5.9f, { 50.0f }, 6.0f },                        // clamped at the top
        { 5.9f, { 50.0f, 20.0f }, 6.0f },                 // further up changes nothing
        { 5.9f, { 50.0f, 20.0f, 30.0f }, 5.93f },         // reversing moves back at once
        { 3.0f, { 150.0f }, 3.0f },                       // already at the bottom
        { 3.0f, { 100.0f }, 3.0f },                       // no vertical movement
        { 7.0f, { 90.0f }, 7.0f },                        // above the range (set by the owner): up is refused
        { 7.0f, { 110.0f }, 7.0f - 10.0f * 0.007f },      // ... but down moves from where it is
        { 2.0f, { 110.0f }, 2.0f },
        { 2.0f, { 90.0f }, 2.0f + 10.0f * 0.007f },
    };
    for (const auto& c : cases)
    {
        // Value and last position carry over from step to step within a case. From 5.9, moving
        // from 100 to 50 adds 0.35 and is clamped to 6.0, 20 changes nothing, and going back to 30
        // takes off 10 * 0.007 for 5.93.
        float v = c.start, last = 100.0f;
        for (float y : c.ys)
            kt7DialDragStep (v, last, y, 3.0f, 6.0f, 0.007f);
        EXPECT_NEAR (v, c.expected, 1.0e-5f) << "from " << c.start;
        // The last position must follow the pointer even when the value is held at a limit.
        // Otherwise the way back would first have to undo the movement that had no effect.
        EXPECT_EQ (last, c.ys.back());
    }
}

//==============================================================================
TEST_F (DialFixture, CutoffIsWrittenOnlyAtTheRelease)
{
    // Sets only the dial's own field. The state keeps its 5.5, which is how the check during the
    // drag can tell that nothing was written.
    freq1.cutoff = 4.0f;
    pressAndDrag (freq1, 120.0f, { 20.0f });
    EXPECT_EQ (KT7_FreqDial::formatCutoff (freq1.cutoff), "4.70kHz");
    EXPECT_EQ ((double) state.getProperty (idCutoff1), 5.5);

    release (freq1);
    const auto written = state.getProperty (idCutoff1);
    EXPECT_TRUE (written.isDouble());
    // The single-precision cutoff widened to double, so it is not exactly 4.7. The comparison is
    // exact and would catch any rounding or conversion to text on the way.
    EXPECT_EQ ((double) written, 4.699999809265137);
    EXPECT_EQ ((double) state.getProperty (idCutoff2), (double) 5.1f);
    EXPECT_EQ (host.totalBegins(), 0);  // a state property, not a parameter

    // Starts at the lower limit and drags down, so the value cannot move; the release still writes
    // it.
    freq2.cutoff = 3.0f;
    pressAndDrag (freq2, 10.0f, { 40.0f });
    release (freq2);
    EXPECT_EQ ((double) state.getProperty (idCutoff2), 3.0);
    EXPECT_EQ ((double) state.getProperty (idCutoff1), 4.699999809265137);
}

TEST_F (DialFixture, CutoffClickWritesOnceAndNotifiesForRestoredText)
{
    struct Counter : juce::ValueTree::Listener
    {
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& id) override { if (id == idCutoff1) ++count; }
        int count = 0;
    } counter;
    // Text instead of a number. ValueTree compares type as well as value, so writing the double
    // 4.0 over it counts as a change although the number is the same.
    state.setProperty (idCutoff1, "4.0", nullptr);  // as a restored state holds it
    state.addListener (&counter);

    freq1.cutoff = 4.0f;
    pressAndDrag (freq1, 20.0f, {});
    release (freq1);
    EXPECT_EQ (counter.count, 1);
    EXPECT_TRUE (state.getProperty (idCutoff1).isDouble());

    // The property is now a double of the same value, so a second click must not notify the
    // listener again.
    pressAndDrag (freq1, 20.0f, {});
    release (freq1);
    EXPECT_EQ (counter.count, 1);

    // The counter is a local that is destroyed before state, so it must be taken off the list
    // first.
    state.removeListener (&counter);
}

TEST_F (DialFixture, CutoffTextIsDarkerWhileDragging)
{
    const int normal = brightestGreen (editorpixels::snapshot (freq1));
    EXPECT_NEAR (normal, 191, 3);

    pressAndDrag (freq1, 20.0f, {});
    EXPECT_TRUE (freq1.isDragInProgress());
    // A second press without a release in between; the single release below must still end the
    // drag.
    pressAndDrag (freq1, 20.0f, { 10.0f });
    EXPECT_NEAR (brightestGreen (editorpixels::snapshot (freq1)), 136, 3);

    release (freq1);
    EXPECT_FALSE (freq1.isDragInProgress());
    EXPECT_NEAR (brightestGreen (editorpixels::snapshot (freq1)), normal, 1);
}

//==============================================================================
TEST_F (DialFixture, PredelayWritesEveryStepInsideOneGesture)
{
    preDelay.delayMs = 10.0f;
    // 20 px up at 0.1 ms per px takes 10.0 to 12.0. Unlike the cutoff, the parameter has the new
    // value before any release.
    pressAndDrag (preDelay, 100.0f, { 80.0f });
    EXPECT_EQ (host.begins ("predelay"), 1);
    EXPECT_FLOAT_EQ (parameterValue (tree, "predelay"), 12.0f);
    EXPECT_EQ (KT7_PreDelayDial::formatDelay (preDelay.delayMs), "12.0ms");

    preDelay.mouseDrag (mouseAt (preDelay, 30.0f, 60.0f));
    preDelay.mouseDrag (mouseAt (preDelay, 30.0f, 65.0f));
    // Up 20 px to 14.0, then down 5 px to 13.5. Together with the first drag that makes three
    // changes, so the press itself writes nothing.
    EXPECT_FLOAT_EQ (parameterValue (tree, "predelay"), 13.5f);
    EXPECT_EQ (host.changes ("predelay"), 3);
    EXPECT_EQ (host.ends ("predelay"), 0);

    release (preDelay);
    EXPECT_EQ (host.begins ("predelay"), 1);
    EXPECT_EQ (host.ends ("predelay"), 1);
}

TEST_F (DialFixture, PredelayAtALimitWritesNothingButStillPairsItsGesture)
{
    preDelay.delayMs = 99.5f;
    // 99.5 plus 2.0 would be 101.5 and is held at 100.0.
    pressAndDrag (preDelay, 100.0f, { 80.0f });
    EXPECT_FLOAT_EQ (parameterValue (tree, "predelay"), 100.0f);
    // Taken after the dial has reached its limit; from here to the end of the test no further
    // write may occur.
    const int changes = host.changes ("predelay");
    preDelay.mouseDrag (mouseAt (preDelay, 30.0f, 40.0f));
    EXPECT_EQ (host.changes ("predelay"), changes);
    release (preDelay);

    // Puts the dial at its lower limit without touching the parameter. Both drags go down and
    // change nothing, yet the press and release must still add a second begin and end.
    preDelay.delayMs = 1.0f;
    pressAndDrag (preDelay, 10.0f, { 30.0f, 60.0f });
    release (preDelay);
    EXPECT_EQ (host.changes ("predelay"), changes);
    EXPECT_EQ (host.begins ("predelay"), 2);
    EXPECT_EQ (host.ends ("predelay"), 2);
}

TEST_F (DialFixture, PredelayGestureEndsWhenTheDialGoesMidDrag)
{
    {
        // Destroyed at the end of this block with its drag still open, so only its destructor can
        // end the gesture.
        KT7_PreDelayDial doomed (tree);
        pressAndDrag (doomed, 100.0f, { 90.0f });
        EXPECT_EQ (host.openGestures(), 1);
    }
    EXPECT_EQ (host.openGestures(), 0);

    // A lost release followed by a new press closes the first gesture before opening the next.
    pressAndDrag (preDelay, 100.0f, {});
    // One open gesture here means that the first was closed; a dial that merely opened another
    // would leave two.
    pressAndDrag (preDelay, 100.0f, {});
    EXPECT_EQ (host.openGestures(), 1);
    release (preDelay);
    EXPECT_EQ (host.openGestures(), 0);
}

TEST_F (DialFixture, PredelayDrawsOnlyItsText)
{
    const auto image = editorpixels::snapshot (preDelay);
    // This pixel and the next lie near opposite corners, away from the text, and stay transparent
    // only if the dial paints no background.
    EXPECT_EQ (image.getPixelAt (1, 1).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (58, 30).getAlpha(), 0);
    // Drawn over black, the brightest pixel can come only from the text, so it shows the text
    // colour at full strength.
    EXPECT_NEAR (brightestGreen (editorpixels::snapshot (preDelay, juce::Colours::black)), (int) textColour.getGreen(), 3);
}
