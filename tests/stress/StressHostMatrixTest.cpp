// The processor driven the way hosts drive it: every supported rate, fixed and random block
// sizes, mono and stereo, re-preparing, resetting, releasing and bypassing mid-stream.
//
// The partition into blocks does not change the sound: the springs' turns run over the whole
// stream, and only the four level smoothers read their targets once per block. So with steady
// parameters every partition gives the bits of any other.

#include "StressFixture.h"

using namespace stresstest;

namespace
{
    /** Steady settings with the drive stage and a longer predelay in the chain. */
    std::vector<std::pair<juce::String, float>> chainSettings()
    {
        return { { paramIdDrive, 40.0f }, { paramIdPredelay, 20.0f } };
    }

    // A block size of 0 stands for random sizes in the traces of the random-size test.
    juce::String label (double rate, int blockSize, bool mono)
    {
        return juce::String (rate) + " Hz, block " + juce::String (blockSize) + (mono ? ", mono" : ", stereo");
    }

    // Far above anything half-scale noise can produce through the default chain; a broken
    // recursion shows up as inf/NaN or as a runaway past it.
    constexpr float sanePeak = 16.0f;
}

//==============================================================================
TEST (StressHostMatrix, FixedBlockSizesStayFiniteAndMatchExactly)
{
    const int length = scaled (22050, 8192);
    // Counts the combinations that were rendered, 16 for each rate: mono and stereo times eight
    // block sizes. An ASSERT that fails leaves the test at once, so the property is then not
    // recorded.
    int runs = 0;

    for (const double rate : supportedRates)
    {
        for (const bool mono : { false, true })
        {
            const int channels = mono ? 1 : 2;
            const auto input = noise (channels, length, 5, 0.5f);
            // One reference serves all eight sizes. At block size 4096 the partition is the same
            // on both sides, so that case checks that two separately prepared processors agree at
            // all.
            const auto reference = renderFresh (input, rate, 4096, mono, chainSettings());

            for (const int blockSize : { 1, 2, 3, 7, 64, 441, 512, 4096 })
            {
                SCOPED_TRACE (label (rate, blockSize, mono));
                // A new processor for each size, since a tail left over from the previous size
                // would break the exact comparison.
                auto p = prepared (rate, blockSize, mono, chainSettings());
                juce::AudioBuffer<float> out;
                // Rendering overwrites its buffer, so the shared input is copied and stays intact
                // for the next size.
                out.makeCopyOf (input);
                render (*p, out, { blockSize });
                ++runs;

                // Checked before the peaks, because comparisons with NaN are false and a peak
                // search could miss one.
                ASSERT_TRUE (allFinite (out));
                EXPECT_LT (peak (out, channels), sanePeak);
                // The lower bound catches a silent chain, which would pass the other checks if the
                // reference were silent too.
                EXPECT_GT (peak (out, channels), 0.1f);
                // -1 means that no sample differs. The comparison has no tolerance, so a change
                // that makes the result depend on block boundaries fails here even when it is
                // inaudible.
                EXPECT_EQ (firstDifference (out, reference, channels), -1);
            }
        }
    }

    RecordProperty ("matrixRuns", runs);
}

TEST (StressHostMatrix, RandomBlockSizesStayFiniteAndMatchExactly)
{
    const int length = scaled (44100, 8192);
    // One generator runs on through all the cases, so adding or reordering rates changes the block
    // lengths drawn by later cases. The seed fixes the raw numbers, but the mapping to a range may
    // differ between standard libraries.
    std::mt19937 rng (20261227);

    for (const double rate : supportedRates)
    {
        for (const bool mono : { false, true })
        {
            SCOPED_TRACE (label (rate, 0, mono));
            const int channels = mono ? 1 : 2;
            const auto input = noise (channels, length, 9, 0.5f);
            const auto reference = renderFresh (input, rate, 512, mono, chainSettings());

            // Any length from 1 to 4096, as hosts with variable buffers deliver, and the small
            // ones that sample-accurate automation splits give.
            for (const int longest : { 4096, 16 })
            {
                SCOPED_TRACE (longest);
                // Prepared for 4096 in both passes, so no drawn length exceeds the prepared block
                // size.
                auto p = prepared (rate, 4096, mono, chainSettings());
                juce::AudioBuffer<float> out;
                out.makeCopyOf (input);
                std::uniform_int_distribution<int> any (1, longest);
                renderWith (*p, out, [&] { return any (rng); });

                ASSERT_TRUE (allFinite (out));
                EXPECT_LT (peak (out, channels), sanePeak);
                EXPECT_EQ (firstDifference (out, reference, channels), -1);
            }
        }
    }
}

//==============================================================================
namespace
{
    enum class Interruption { prepareAgain, releaseThenPrepare, prepareDuringRebuild };

    // The first pair is what the processor plays with before the interruption, the second what it
    // is prepared with afterwards.
    struct RestartCase
    {
        double rate1;
        int block1;
        double rate2;
        int block2;
        Interruption how;
    };
}

TEST (StressHostMatrix, PreparingAgainMidStreamComesBackIdleAndFinite)
{
    // The cases cover rates that rise, fall and stay equal, and blocks that grow, shrink and stay
    // equal. A case with equal rates shows that prepare restarts the state even when the rate
    // gives no reason to.
    const RestartCase cases[] = {
        { 44100.0, 512, 48000.0, 512, Interruption::prepareAgain },
        { 48000.0, 64, 96000.0, 4096, Interruption::prepareAgain },
        { 96000.0, 4096, 44100.0, 7, Interruption::prepareAgain },
        { 88200.0, 256, 88200.0, 1024, Interruption::prepareAgain },
        { 44100.0, 512, 44100.0, 512, Interruption::releaseThenPrepare },
        { 96000.0, 128, 48000.0, 333, Interruption::releaseThenPrepare },
        { 48000.0, 512, 88200.0, 64, Interruption::prepareDuringRebuild },
        { 44100.0, 256, 44100.0, 2048, Interruption::prepareDuringRebuild },
    };

    for (const auto& c : cases)
    {
        for (const bool mono : { false, true })
        {
            // The way of interrupting is traced as its enum number: 0 prepares again, 1 releases
            // first, 2 prepares during a rebuild.
            SCOPED_TRACE (label (c.rate1, c.block1, mono) + " -> " + label (c.rate2, c.block2, mono)
                          + " how " + juce::String ((int) c.how));
            const int channels = mono ? 1 : 2;
            auto p = prepared (c.rate1, c.block1, mono, chainSettings());

            auto first = noise (channels, 8192, 3);
            render (*p, first, { c.block1 });
            ASSERT_TRUE (allFinite (first));

            if (c.how == Interruption::prepareDuringRebuild)
            {
                // The property is written before the request, so the new cutoff is in place when
                // the rebuild starts.
                p->parameters.state.setProperty (idCutoff1, 3.5, nullptr);
                p->requestSpringRebuild();

                // The design threads are woken from inside a processed block, so audio has to keep
                // flowing until they start. The bound stops a hang: 2000 blocks of 256 samples at
                // 44100 Hz are about 11.6 seconds of audio.
                for (int i = 0; i < 2000 && ! TA::designThreadsStarted (*p); ++i)
                    renderConstant (*p, channels, c.block1, 0.5f);

                // Without this the case could quietly turn into a plain second prepare.
                ASSERT_TRUE (TA::designThreadsStarted (*p));
            }
            else if (c.how == Interruption::releaseThenPrepare)
            {
                p->releaseResources();
            }

            prepare (*p, c.rate2, c.block2);

            // These three hold straight after prepare, before any block is rendered: the pending
            // request is gone, the gain is full and both springs are usable.
            EXPECT_FALSE (p->rebuildRequested.load());
            EXPECT_EQ (p->fadeGain.load(), 1.0f);
            EXPECT_TRUE (TA::springA (*p).ready.load() && TA::springB (*p).ready.load());

            auto second = noise (channels, 16384, 4);
            render (*p, second, { c.block2 });
            ASSERT_TRUE (allFinite (second));
            EXPECT_LT (peak (second, channels), sanePeak);
            EXPECT_GT (peak (second, channels), 0.1f) << "the output is not faded";
            EXPECT_EQ (p->fadeGain.load(), 1.0f);
        }
    }
}

TEST (StressHostMatrix, UnsupportedRateMidStreamPassesThroughThenRecovers)
{
    auto p = prepared (48000.0, 512, false, chainSettings());
    auto first = noise (2, 8192, 6);
    render (*p, first, { 512 });

    // Rates outside the supported set, including zero, a negative and a huge one, must leave the
    // audio untouched bit for bit.
    for (const double rate : { 32000.0, 192000.0, 0.0, -44100.0, 1.0e12 })
    {
        SCOPED_TRACE (rate);
        prepare (*p, rate, 512);
        const auto input = noise (2, 4096, 7);
        auto out = input;
        render (*p, out, { 512 });
        EXPECT_TRUE (bitEqual (out, input, 2));
    }

    prepare (*p, 44100.0, 512);
    auto after = noise (2, 8192, 8);
    render (*p, after, { 512 });
    EXPECT_TRUE (allFinite (after));
    EXPECT_GT (peak (after, 2), 0.1f);
}

//==============================================================================
TEST (StressHostMatrix, ResetMidTailSilencesAtOnceAndRestartsLikeAFreshProcessor)
{
    for (const double rate : supportedRates)
    {
        SCOPED_TRACE (rate);
        auto p = prepared (rate, 512, false, chainSettings());

        auto loud = noise (2, 16384, 11, 0.8f);
        render (*p, loud, { 512 });
        p->reset();

        // A silent input after the reset: every state is zero, so is every output sample.
        juce::AudioBuffer<float> silence (2, 8192);
        // A JUCE buffer of a given size starts with undefined contents, so it must be cleared.
        silence.clear();
        render (*p, silence, { 512 });
        EXPECT_EQ (peak (silence, 2), 0.0f);

        // And from there on the same as a processor that never heard the noise.
        const auto input = noise (2, 16384, 12);
        auto out = input;
        render (*p, out, { 512 });

        auto fresh = prepared (rate, 512, false, chainSettings());
        // The fresh processor gets the same 8192 silent samples first, so both have run equally
        // far from their zero state when the noise begins. Without them the springs' turns would
        // stand at different positions and the bits could differ.
        juce::AudioBuffer<float> freshSilence (2, 8192);
        freshSilence.clear();
        render (*fresh, freshSilence, { 512 });
        auto expected = input;
        render (*fresh, expected, { 512 });

        EXPECT_EQ (firstDifference (out, expected, 2), -1);
    }
}

//==============================================================================
TEST (StressHostMatrix, BypassedBlocksPassTheInputAndProcessingResumesFinite)
{
    for (const double rate : { 44100.0, 96000.0 })
    {
        for (const bool mono : { false, true })
        {
            SCOPED_TRACE (label (rate, 256, mono));
            const int channels = mono ? 1 : 2;
            auto p = prepared (rate, 256, mono, chainSettings());
            EXPECT_EQ (p->getBypassParameter(), nullptr) << "the host wrapper supplies the bypass";
            juce::MidiBuffer midi;

            for (int block = 0; block < 200; ++block)
            {
                // Runs of processed and bypassed blocks of varying length; a rebuild request
                // lands inside a bypassed run.
                const bool bypassed = (block / 7) % 3 == 1;

                // Runs are seven blocks long and every third one is bypassed: 7 to 13, then 28 to
                // 34, then 49 to 55. For block 50, 50 / 7 is 7 and 7 % 3 is 1, so the request
                // falls in a bypassed run. Changing the run length means choosing this block
                // again.
                if (block == 50)
                {
                    p->parameters.state.setProperty (idEchoTime2, 0.3, nullptr);
                    p->requestSpringRebuild();
                }

                const auto input = noise (channels, 256, (unsigned) block);
                auto b = input;
                // Held for one block at a time, as a host wrapper does, and taken after the
                // rebuild request.
                const juce::ScopedLock sl (p->getCallbackLock());

                if (bypassed)
                {
                    p->processBlockBypassed (b, midi);
                    ASSERT_TRUE (bitEqual (b, input, channels)) << "block " << block;
                }
                else
                {
                    p->processBlock (b, midi);
                    ASSERT_TRUE (allFinite (b)) << "block " << block;
                }
            }

            // The loop ends inside a bypassed run, blocks 196 to 199, so this also covers going
            // back to processing.
            EXPECT_TRUE (renderUntilIdle (*p, channels, 256)) << "the rebuild started in bypass completes";
        }
    }
}
