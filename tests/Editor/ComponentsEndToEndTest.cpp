// The components on an open editor over a running processor: a spring-view click or a cutoff
// release asks for exactly one redesign, which the processor carries out with a fade out,
// silence while the springs are designed, and a fade back in; the dials and the EQ view show
// the parameter's own (snapped) value after they write it.
#include <gtest/gtest.h>
#include "ComponentsTestTree.h"
#include "EditorWindowTestAccess.h"
#include "EngineProcessorFixture.h"

using componentstest::mouseAt;

namespace
{
    /** What a stretch of rendering showed of the fade around rebuilds. */
    struct FadeLog
    {
        int fadeOuts = 0;          // times the gain left 1
        int fadeIns = 0;           // times it came back to 1
        float lowest = 1.0f;
        bool silentWhileDesigning = true;
        bool rebuildPending = false;
    };

    class ComponentsEndToEnd : public EditorWindowFixture
    {
    protected:
        ComponentsEndToEnd()
        {
            enginetest::prepare (processor, 44100.0, 512);
            run (20);
        }

        /** Renders blocks of a constant 0.5 for at least `blocks` blocks and until no rebuild is
            pending, sleeping while the design threads work; at most about ten seconds. */
        FadeLog run (int blocks)
        {
            FadeLog log;
            float previous = processor.fadeGain.load();
            const auto deadline = juce::Time::getMillisecondCounter() + 10000;

            for (int i = 0; i < blocks || processor.rebuildRequested.load(); ++i)
            {
                if (juce::Time::getMillisecondCounter() > deadline)
                {
                    ADD_FAILURE() << "the rebuild did not complete";
                    break;
                }

                const bool silentPhase = processor.rebuildRequested.load() && processor.fadeGain.load() <= 0.0f;
                const auto out = enginetest::renderConstant (processor, 2, 512, 0.5f);

                if (silentPhase && (out.getMagnitude (0, 0, 512) != 0.0f || out.getMagnitude (1, 0, 512) != 0.0f))
                    log.silentWhileDesigning = false;

                const float gain = processor.fadeGain.load();
                log.lowest = juce::jmin (log.lowest, gain);
                log.fadeOuts += (previous >= 1.0f && gain < 1.0f) ? 1 : 0;
                log.fadeIns += (previous < 1.0f && gain >= 1.0f) ? 1 : 0;
                previous = gain;

                if (silentPhase && TA::designThreadsStarted (processor))
                    juce::Thread::sleep (1);
            }

            log.rebuildPending = processor.rebuildRequested.load();
            return log;
        }

        static void expectOneRebuild (const FadeLog& log)
        {
            EXPECT_EQ (log.fadeOuts, 1);
            EXPECT_EQ (log.fadeIns, 1);
            EXPECT_LE (log.lowest, 0.0f);
            EXPECT_TRUE (log.silentWhileDesigning);
            EXPECT_FALSE (log.rebuildPending);
        }

        /** The spring's designed base frequencies, before the random detuning of the modes. */
        std::vector<double> modeFrequencies (BF_SpringReverb& spring)
        {
            const double* f = spring.getBaseFrequencies();
            return { f, f + spring.getNumModes() };
        }
    };
}

//==============================================================================
TEST_F (ComponentsEndToEnd, SpringViewClickRedesignsOnceWithAFade)
{
    ASSERT_EQ (processor.fadeGain.load(), 1.0f);
    ASSERT_FALSE (processor.rebuildRequested.load());
    const auto before1 = modeFrequencies (TA::springA (processor));
    const auto before2 = modeFrequencies (TA::springB (processor));

    auto& view = access.springView (1);
    view.mouseDown (mouseAt (view, 15.0f, 105.0f));
    view.mouseUp (mouseAt (view, 15.0f, 105.0f, false));
    EXPECT_EQ ((double) state().getProperty (idEchoTime1), 0.5);
    EXPECT_TRUE (processor.rebuildRequested.load());

    expectOneRebuild (run (100));
    EXPECT_EQ (processor.fadeGain.load(), 1.0f);
    EXPECT_NE (modeFrequencies (TA::springA (processor)), before1);
    EXPECT_EQ (modeFrequencies (TA::springB (processor)), before2);
}

TEST_F (ComponentsEndToEnd, CutoffDragRedesignsOnceAtTheRelease)
{
    auto& dial = access.freqDial (2);
    const float shownBefore = dial.cutoff;
    EXPECT_FLOAT_EQ (shownBefore, 5.1f);  // read from the state when the window opened
    const auto before2 = modeFrequencies (TA::springB (processor));

    dial.mouseDown (mouseAt (dial, 30.0f, 40.0f));
    for (float y : { 35.0f, 25.0f, 15.0f, 20.0f })
    {
        dial.mouseDrag (mouseAt (dial, 30.0f, y));
        const auto during = run (3);
        EXPECT_EQ (during.fadeOuts, 0);
    }
    EXPECT_FALSE (processor.rebuildRequested.load());
    EXPECT_EQ ((double) state().getProperty (idCutoff2), (double) 5.1f);

    dial.mouseUp (mouseAt (dial, 30.0f, 20.0f, false));
    EXPECT_EQ ((double) state().getProperty (idCutoff2), (double) dial.cutoff);
    EXPECT_NEAR (dial.cutoff, 5.1f + 20.0f * 0.007f, 1.0e-5f);
    EXPECT_TRUE (processor.rebuildRequested.load());

    expectOneRebuild (run (100));
    EXPECT_NE (modeFrequencies (TA::springB (processor)), before2);
}

TEST_F (ComponentsEndToEnd, DialsShowTheParametersOwnValueAfterWriting)
{
    componentstest::GestureRecorder host (processor);

    auto& dial = access.preDelayDial();
    EXPECT_FLOAT_EQ (dial.delayMs, 1.0f);
    dial.mouseDown (mouseAt (dial, 30.0f, 20.0f));
    dial.mouseDrag (mouseAt (dial, 30.0f, 10.0f));       // 1.0 + 10 × 0.1 in single precision
    EXPECT_EQ (dial.delayMs, 2.0f);                        // snapped by the parameter, mirrored back
    dial.mouseDrag (mouseAt (dial, 30.0f, 7.0f));
    EXPECT_EQ (dial.delayMs, enginetest::parameterValue (processor, paramIdPredelay));
    dial.mouseUp (mouseAt (dial, 30.0f, 7.0f, false));
    EXPECT_EQ (host.begins (paramIdPredelay), 1);
    EXPECT_EQ (host.ends (paramIdPredelay), 1);

    auto& eq = access.eqView();
    eq.mouseDown (mouseAt (eq, 100.0f, 150.0f));
    eq.mouseDrag (mouseAt (eq, 100.0f, 100.0f));         // display 0.5882353 → -2.352941 dB
    EXPECT_FLOAT_EQ (enginetest::parameterValue (processor, paramIdBand3), -2.35f);
    EXPECT_FLOAT_EQ (eq.bandGains[3], (-2.35f + 20.0f) / 30.0f);
    eq.mouseUp (mouseAt (eq, 100.0f, 100.0f, false));
    EXPECT_EQ (host.openGestures(), 0);
    EXPECT_FALSE (processor.rebuildRequested.load());
}
