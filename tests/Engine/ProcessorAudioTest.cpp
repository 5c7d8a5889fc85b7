// The signal path as a host drives it: pass-through, identity, the spring mix against springs
// driven directly, mono, bad input, reset and the meters.

#include "EngineProcessorFixture.h"

#include <functional>
#include <iostream>

#include <cmath>

using namespace enginetest;

namespace
{
    // The tests render noise, constants or silence through freshly prepared processors and compare
    // the result, often bit for bit, with the input, with a chain built by hand or with a second
    // processor fed differently. The rule underneath is that springs A and B take turns by
    // position in the stream, so block sizes must not matter, while a reset must restart the
    // count. Other tests read smoothers, rest state and meter windows from inside the processor.
    // Order matters: settings given while preparing are in force at once, those set afterwards
    // glide.
    const std::vector<int> oddBlocks { 1, 7, 512, 333, 64, 2 };

    /** The chain after the drive stage, built from the DSP classes directly and set up the way
        a freshly prepared processor with default settings sets up its own. */
    struct ReferenceChain
    {
        BF_SpringReverb a, b;
        BF_PreDelay preDelay;
        BF_IIRFilter16 inFilter, highInFilter, outFilters[4], highOutFilters[4];
        // Spring A's outputs wait here from its turn until B's, so that the four values enter the
        // interpolators on the same sample.
        float latch[2] {};
        bool highRate;

        // The high rates run the same chain at half speed behind one more filter stage, so 88200
        // belongs to the 44.1 kHz family and 96000 to the 48 kHz one.
        explicit ReferenceChain (int rate) : highRate (rate == 88200 || rate == 96000)
        {
            const bool family44k = rate == 44100 || rate == 88200;
            const float bands[7] = { -5, -2, 0, 1, 0, 1, 0 };

            for (auto* s : { &a, &b })
                s->setSampleRate (family44k);

            // The two springs get different designs, so a swap of A and B would show up in the
            // comparison. The calls keep the order rate, modes, boing, decay, bands.
            a.buildModes (0.8f, 5.5f, false);
            b.buildModes (0.7f, 5.1f, false);

            for (auto* s : { &a, &b })
            {
                s->applyBoing (90.0);
                s->updateDecay (50.0, 80.0);

                for (int k = 0; k < 7; ++k)
                    s->setBandGain (k, bands[k]);
            }

            // The predelay sits behind the halving of the high rates, so it is told 44.1 or 48 kHz
            // even when the stream runs at 88.2 or 96.
            preDelay.setBaseRate (family44k ? 44100.0f : 48000.0f);
            preDelay.setDelay (1.0f);

            for (auto* f : { &inFilter, &highInFilter })
                f->initHalfBand();

            for (int k = 0; k < 4; ++k)
            {
                outFilters[k].initHalfBand();
                highOutFilters[k].initHalfBand();
            }
        }

        /** The four filtered spring outputs for chain input `x` at sample `n` of the stream: the
            springs take their turns over the whole stream, whatever the blocks. */
        void process (float x, int n, float* f)
        {
            float in[4] = {};
            // Runs once per base-rate sample. Predelay and input filter see each of them, but a
            // spring gets every second one, so the springs run at half the base rate. On A's turn
            // `in` keeps its zeros, so the output filters see a real value and a zero in
            // alternation.
            const auto springs = [&] (float y, bool aTurn)
            {
                y = inFilter.processHalfBand (preDelay.process (y));

                if (aTurn)
                {
                    a.processSample (y, latch[0], latch[1]);
                }
                else
                {
                    float b0, b1;
                    b.processSample (y, b0, b1);
                    // B's outputs go in swapped. Slots 0 and 2 are mixed to the left and 1 and 3
                    // to the right, so the left hears A's first output with B's second, and the
                    // right the opposite pair.
                    in[0] = latch[0]; in[1] = latch[1]; in[2] = b1; in[3] = b0;
                }
            };

            if (! highRate)
            {
                springs (x, n % 2 == 0);

                // Every second input is a zero, which halves the level after filtering; the factor
                // 2 makes up for it.
                for (int k = 0; k < 4; ++k)
                    f[k] = 2.0f * outFilters[k].processHalfBand (in[k]);

                return;
            }

            // The filter has to run on odd samples too, to keep its history right, although the
            // halving drops their results.
            const float d = highInFilter.processHalfBand (x);
            float g[4] = {};

            if (n % 2 == 0)
            {
                // At a high rate a full round takes four samples: A at n = 0, B at 2, A again at
                // 4.
                springs (d, n % 4 == 0);

                for (int k = 0; k < 4; ++k)
                    g[k] = 2.0f * outFilters[k].processHalfBand (in[k]);
            }

            // On odd samples g is still zero, so this is a second zero-filled interpolation, from
            // the base rate up to the stream's rate, with a factor 2 of its own.
            for (int k = 0; k < 4; ++k)
                f[k] = 2.0f * highOutFilters[k].processHalfBand (g[k]);
        }
    };
}

//==============================================================================
TEST (ProcessorAudio, UnsupportedRatePassesAudioThroughBitExactly)
{
    // 44099.9 lies a fraction below a supported rate, so rounding to the nearest integer would
    // take it for 44100. Zero and negative rates must also leave the audio as it is.
    for (double rate : { 22050.0, 32000.0, 44099.9, 176400.0, 192000.0, 0.0, -44100.0 })
    {
        auto p = makePrepared (rate, 512);
        const auto in = noise (2, 2000, 3);
        auto out = in;
        render (*p, out, oddBlocks);
        EXPECT_TRUE (bitEqual (in, out, 2)) << rate;
    }
}

TEST (ProcessorAudio, FullInputNoSpringNoDriveIsTheIdentity)
{
    for (double rate : { 44100.0, 44100.9, 48000.0, 88200.0, 96000.0 })
    {
        for (bool mono : { false, true })
        {
            const int channels = mono ? 1 : 2;
            auto p = makePrepared (rate, 512, mono, dryOnly());
            const auto in = noise (channels, 6000, 5);
            auto out = in;
            render (*p, out, oddBlocks);
            EXPECT_TRUE (bitEqual (in, out, channels)) << rate << (mono ? " mono" : " stereo");
        }
    }

    // With both levels at zero the output must be exactly silent. The peak is taken from the first
    // sample on, so settings handed to makePrepared must already hold there and not glide in.
    auto p = makePrepared (44100.0, 512, false, { { paramIdInputLevel, 0.0f }, { paramIdSpringLevel, 0.0f } });
    auto out = noise (2, 3000, 6);
    render (*p, out, oddBlocks);
    EXPECT_EQ (out.getMagnitude (0, 3000), 0.0f);
}

TEST (ProcessorAudio, SpringSignalIsTheBalancedSumOfBothSpringsWiredCrosswise)
{
    struct Case { int rate; float balance; bool mono; };
    const Case cases[] = { { 44100, 0.0f, false }, { 44100, -1.0f, false }, { 44100, 1.0f, false },
                           { 48000, 0.5f, true },  { 88200, 0.0f, false },  { 96000, -1.0f, false },
                           { 96000, 1.0f, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " balance " << c.balance << (c.mono ? " mono" : ""));
        const int channels = c.mono ? 1 : 2;
        auto p = makePrepared (c.rate, 512, c.mono, { { paramIdInputLevel, 0.0f }, { paramIdSpringLevel, 100.0f },
                                                      { paramIdBalance, c.balance } });
        // On the heap, since the chain holds two whole springs by value.
        auto ref = std::make_unique<ReferenceChain> (c.rate);

        // Noise with silent stretches, long enough for the chain to come to rest in between.
        const int total = c.rate;
        auto in = noise (channels, total, 9);
        for (int ch = 0; ch < channels; ++ch)
        {
            // At 44100 this clears samples 0 to 8819 and 22050 to 33074. The reference computes
            // every sample of these stretches, so a processor that rests there must still come
            // back with the same values and the same spring on turn.
            in.clear (ch, 0, c.rate / 5);
            in.clear (ch, c.rate / 2, c.rate / 4);
        }

        auto out = in;
        // Taken in order, the sizes in oddBlocks start blocks at 0, 1, 8, 520, 853 and 917, so on
        // either spring's turn, and none exceeds the 512 samples prepared for.
        render (*p, out, oddBlocks);

        // Equal-power gains, whose squares add up to 1: balance 0 gives about 0.707 for each
        // spring, 0.5 gives 0.5 for A and about 0.866 for B.
        const float gA = std::sqrt ((1.0f - c.balance) * 0.5f);
        const float gB = std::sqrt ((c.balance + 1.0f) * 0.5f);
        int mismatches = 0;
        float loudest = 0.0f;

        for (int pos = 0; pos < total; ++pos)
        {
            const float inL = in.getSample (0, pos);
            // Mono counts its one channel as both sides, so the average below is the input itself.
            const float inR = c.mono ? inL : in.getSample (1, pos);
            float f[4];
            ref->process ((inR + inL) * 0.5f, pos, f);

            float expectL = gA * f[0] + gB * f[2];
            float expectR = gA * f[1] + gB * f[3];

            // At the ends of the balance only one spring is heard: A's first output on
            // the left, B's first output on the right.
            if (c.balance == -1.0f) { expectL = f[0]; expectR = f[1]; }
            // f[2] is B's second output and f[3] its first, because `process` stores b1 ahead of
            // b0.
            if (c.balance == 1.0f)  { expectL = f[2]; expectR = f[3]; }

            // Compared as floats, so -0 matches +0, while a NaN counts as a mismatch. Counting
            // gives one failure per case instead of one per sample.
            mismatches += out.getSample (0, pos) != expectL;
            if (! c.mono)
                mismatches += out.getSample (1, pos) != expectR;
            // Taken from the expected signal, so two silent chains cannot pass as a match.
            loudest = juce::jmax (loudest, std::abs (expectL));
        }

        EXPECT_EQ (mismatches, 0);
        EXPECT_GT (loudest, 0.01f) << "the springs must actually sound";
    }
}

// The springs take turns over the whole stream, so how a host slices it cannot change a bit of
// the sound. Smoothers gliding towards new settings put spring updates at points that fall
// anywhere within the blocks; silences let the chain rest and wake at any turn.
TEST (ProcessorAudio, EveryPartitionGivesTheBitsOfFiveHundredTwelveSampleBlocks)
{
    // A null name marks a fixed size, which the failure message then gets by calling `next`. For
    // the random partition such a call would draw a fresh size, so it carries a name instead.
    struct Partition { const char* name; std::function<int()> next; };
    std::mt19937 rng (20240611);
    std::uniform_int_distribution<int> small (1, 17), large (18, 1500);
    std::bernoulli_distribution pickSmall (0.5);

    std::vector<Partition> partitions;
    for (const int size : { 1, 2, 3, 7, 13, 441, 511, 512, 4096 })
        partitions.push_back ({ nullptr, [size] { return size; } });
    // Captures by reference, so the generator and the distributions must outlive the list. The
    // sequence runs on from one render to the next, giving each its own cut, while the fixed seed
    // keeps the whole test repeatable.
    partitions.push_back ({ "random", [&] { return pickSmall (rng) ? small (rng) : large (rng); } });

    using Settings = std::vector<std::pair<juce::String, float>>;
    // The first move leaves the drive alone, so the chain can come to rest in the silence. The
    // second raises it, and a drive stage in use keeps the chain from resting, as
    // SilentChainRestsAndWakesOnTheFirstSample checks. Together they cover both ways through a
    // silent stretch.
    const struct { const char* name; Settings settings; } moves[] = {
        { "resting", { { paramIdDamping, 20.0f }, { paramIdBoing, 40.0f }, { paramIdBand3, 10.0f },
                       { paramIdPredelay, 23.0f }, { paramIdBalance, 0.4f } } },
        { "driven",  { { paramIdDrive, 60.0f }, { paramIdTone, 10.0f }, { paramIdBand6, -12.0f },
                       { paramIdPredelay, 7.0f }, { paramIdSpringLevel, 100.0f } } },
    };

    makeProcessor();   // writes the factory presets, so every processor below starts alike

    for (const double rate : { 44100.0, 48000.0, 88200.0, 96000.0 })
    {
        // A fifth of a second. At 44100 that is 8820 samples: zeros up to 2204, then noise, which
        // is a thousandth as loud from 4410 to 6614.
        const int total = (int) rate / 5;
        auto input = noise (2, total, 17);
        input.clear (0, (int) rate / 20);        // the chain rests, then wakes on the noise
        input.clear (1, (int) rate / 20);
        input.applyGain (0, total / 2, total / 4, 1.0e-3f);

        for (const auto& move : moves)
        {
            // Each render gets a new processor, and the settings come after preparing, so the
            // smoothers start their glide at the first sample in every run alike.
            const auto renderMove = [&] (bool perSample, const std::function<int()>& next)
            {
                // Prepared for 4096, the largest block a partition hands over; the random one
                // stops at 1500.
                auto p = makePrepared (rate, 4096);
                p->setPerSampleProcessing (perSample);

                for (const auto& [id, value] : move.settings)
                    setParameter (*p, id, value);

                juce::AudioBuffer<float> out;
                out.makeCopyOf (input);
                renderWith (*p, out, next);
                return out;
            };

            // Block-wise processing in 512s is the yardstick. The same cut is rendered again
            // below, which also shows that two equal runs agree.
            const auto reference = renderMove (false, [] { return 512; });
            // Rules out a comparison of silence with silence.
            ASSERT_GT (reference.getMagnitude (0, 0, total), 0.1f);

            for (const bool perSample : { false, true })
            {
                for (const auto& partition : partitions)
                {
                    const auto out = renderMove (perSample, partition.next);
                    EXPECT_EQ (firstDifference (out, reference, 2), -1) << rate << " Hz, " << move.name << ", "
                                          << (perSample ? "per-sample" : "block-wise") << ", blocks of "
                                          << (partition.name != nullptr ? juce::String (partition.name)
                                                                        : juce::String (partition.next()));
                }
            }
        }
    }
}

// After a reset or a new prepareToPlay the first sample is spring A's again, however many samples
// came before. The lead-in is silent, so both processors' chains hold only zeros either way and
// the turn is the one thing that could differ; the whole-sample predelay keeps the predelay's
// position out of it.
TEST (ProcessorAudio, ResetAndPrepareStartTheTurnsAgain)
{
    makeProcessor();   // writes the factory presets, so every processor below starts alike

    for (const double rate : { 44100.0, 96000.0 })
    {
        for (const bool viaReset : { true, false })
        {
            // At 44100 an odd lead-in leaves spring B next. At 96000 a round has four samples, so
            // 1, 2 and 3 reach each place in it other than the start. 4097 leaves the same place
            // as 1, but after more than one block.
            for (const int leadIn : { 1, 2, 3, 4097 })
            {
                const auto restart = [&] (QuillaneAudioProcessor& p)
                {
                    if (viaReset)
                        p.reset();
                    else
                        prepare (p, rate, 512);
                };

                const std::vector<std::pair<juce::String, float>> settings { { paramIdPredelay, 20.0f } };
                auto p = makePrepared (rate, 512, false, settings);
                renderConstant (*p, 2, leadIn, 0.0f);
                restart (*p);

                auto fresh = makePrepared (rate, 512, false, settings);
                // The fresh processor is restarted as well, so both have been prepared equally
                // often and the lead-in is the one difference between them.
                restart (*fresh);

                auto out = noise (2, 4096, 3);
                auto expected = out;
                render (*p, out);
                render (*fresh, expected);
                EXPECT_TRUE (bitEqual (out, expected, 2)) << rate << " Hz, " << (viaReset ? "reset" : "prepareToPlay")
                                                          << " after " << leadIn << " samples";
            }
        }
    }
}

// A block the host bypasses passes its input and leaves the chain as it was, its place in the
// springs' turns included: the sound goes on as if the bypassed stretch had not been there. (Had
// the turn moved on by an odd count, spring A would take two turns running and one of its
// outputs would never reach the interpolators.)
TEST (ProcessorAudio, BypassedBlocksLeaveTheChainAndItsTurnWhereTheyWere)
{
    makeProcessor();   // writes the factory presets, so every processor below starts alike

    for (const double rate : { 44100.0, 96000.0 })
    {
        auto bypassed = makePrepared (rate, 512);
        auto plain = makePrepared (rate, 512);
        // 3001 samples stop in the middle of a round at both rates, with a remainder of 1 for
        // rounds of two and of four. The 7 bypassed samples are no whole number of rounds either,
        // so counting them would put the wrong spring on turn.
        auto before = noise (2, 3001, 7), after = noise (2, 4096, 8);
        auto before2 = before, after2 = after;

        render (*bypassed, before, { 333 });
        auto skipped = noise (2, 7, 9);
        const auto input = skipped;
        {
            juce::MidiBuffer midi;
            // JUCE's plug-in wrappers hold the callback lock around processing, so this direct
            // call does the same.
            const juce::ScopedLock sl (bypassed->getCallbackLock());
            bypassed->processBlockBypassed (skipped, midi);
        }
        ASSERT_TRUE (bitEqual (skipped, input, 2));
        render (*bypassed, after, { 333 });

        // The second processor gets the same two stretches in the same block sizes, with nothing
        // between them.
        render (*plain, before2, { 333 });
        render (*plain, after2, { 333 });
        EXPECT_TRUE (bitEqual (after, after2, 2)) << rate;
    }
}

TEST (ProcessorAudio, SilentChainRestsAndWakesOnTheFirstSample)
{
    for (double rate : { 44100.0, 96000.0 })
    {
        auto p = makePrepared (rate, 512);
        // A chain that has held nothing but zeros must count as resting within 12000 samples,
        // which is about 0.27 s at 44100 and 0.125 s at 96000.
        renderConstant (*p, 2, 12000, 0.0f);
        EXPECT_TRUE (TA::chainResting (*p)) << rate;

        auto b = noise (2, 64, 4);
        render (*p, b);
        EXPECT_FALSE (TA::chainResting (*p));

        setParameter (*p, paramIdDrive, 50.0f);
        renderConstant (*p, 2, 12000, 0.0f);
        EXPECT_FALSE (TA::chainResting (*p)) << "the drive stage has state of its own";
    }
}

TEST (ProcessorAudio, ChainRestsAgainOnceTheTailHasDiedAway)
{
    for (double rate : { 44100.0, 96000.0 })
    {
        auto p = makePrepared (rate, 512);
        auto b = noise (2, (int) rate, 5);
        render (*p, b);

        int silentBlocks = 0;

        // Gives up after about 20 s of silence, 1722 blocks at 44100, so a tail that does not
        // decay fails the test instead of hanging it.
        for (; silentBlocks < (int) (20.0 * rate) / 512 && ! TA::chainResting (*p); ++silentBlocks)
            renderConstant (*p, 2, 512, 0.0f);

        EXPECT_TRUE (TA::chainResting (*p)) << rate;
        // Rest has to wait for both springs, or a tail still sounding would be cut off.
        EXPECT_FALSE (TA::springA (*p).isActive() || TA::springB (*p).isActive());
        std::cout << rate << " Hz: resting after " << silentBlocks * 512 / rate << " s of silence\n";
    }
}

TEST (ProcessorAudio, MonoMetersShowBothSidesFromTheOneInput)
{
    auto p = makePrepared (44100.0, 512, true, dryOnly());
    // Just one channel is rendered, so the right meter can reach 0.25 only if the processor copies
    // the left one's level or input to it.
    renderConstant (*p, 1, 512, 0.25f);
    float dl, dr, sl, sr;
    p->getMeterLevels (dl, dr, sl, sr);
    EXPECT_EQ (dl, 0.25f);
    EXPECT_EQ (dr, 0.25f);
}

TEST (ProcessorAudio, NonFiniteInputDoesNotSilenceTheChainForEver)
{
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), 3.0e38f };  // the last overflows inside

    for (double rate : { 44100.0, 96000.0 })
    {
        for (float value : bad)
        {
            auto p = makePrepared (rate, 512);
            auto block = noise (2, 512, 2);
            // The channels are hit one sample apart, so a bad value arrives at an even and at an
            // odd place in the stream, and each meets ordinary noise on the other side.
            block.setSample (0, 100, value);
            block.setSample (1, 101, value);
            render (*p, block);

            auto after = noise (2, (int) rate, 4);
            render (*p, after);

            // The check begins with the first sample after the bad block, so the chain must have
            // recovered by then. Silence would be finite too, which is why the second half must
            // also carry some sound.
            bool finite = true;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < after.getNumSamples(); ++i)
                    finite = finite && std::isfinite (after.getSample (c, i));

            EXPECT_TRUE (finite) << rate << " " << value;
            EXPECT_GT (after.getMagnitude (0, after.getNumSamples() / 2, after.getNumSamples() / 2), 0.0f);
        }
    }
}

TEST (ProcessorAudio, ResetSilencesTheChainButKeepsSettings)
{
    auto p = makePrepared (44100.0, 512, false, { { paramIdInputLevel, 0.0f } });
    setParameter (*p, paramIdDamping, 20.0f);
    // A second of loud noise wakes the springs and gives the damping smoother time to move, so the
    // values stored below come from a chain in use.
    auto loud = noise (2, 44100, 8, 0.9f);
    render (*p, loud);
    ASSERT_TRUE (TA::springA (*p).isActive());
    const float damping = TA::smoother (*p, 5).current;
    const int modes = TA::springA (*p).getNumModes();

    p->reset();
    EXPECT_FALSE (TA::springA (*p).isActive());
    EXPECT_FALSE (TA::springB (*p).isActive());
    float dl, dr, sl, sr;
    p->getMeterLevels (dl, dr, sl, sr);
    // The levels are peaks and so not negative; a sum of zero means that each one is zero.
    EXPECT_EQ (dl + dr + sl + sr, 0.0f);
    // A reset clears the sound but must neither move the smoother nor change the design, so both
    // still equal what was stored before it.
    EXPECT_EQ (TA::smoother (*p, 5).current, damping);
    EXPECT_EQ (TA::springA (*p).getNumModes(), modes);

    const auto silent = renderConstant (*p, 2, 4096, 0.0f);
    EXPECT_EQ (silent.getMagnitude (0, 4096), 0.0f) << "no tail, no predelay contents survive a reset";
}

//==============================================================================
TEST (ProcessorMeters, WindowSpansBlocksOfAboutATwentyThirdOfASecond)
{
    struct Case { double rate; int block; int window; };
    // At 44100 with blocks of 32 there are about 1378 blocks a second; a twenty-third of that is
    // about 60, and the window is 61. Blocks of 16 at 96000 would need about 261, but the length
    // stops at 100. Block sizes of 0 and below get that limit too, so they must not end in a
    // division by zero.
    const Case cases[] = { { 44100, 512, 5 }, { 44100, 32, 61 }, { 96000, 16, 100 },
                           { 48000, 0, 100 }, { 48000, -5, 100 }, { 88200, 4096, 2 } };

    for (const auto& c : cases)
    {
        auto p = makePrepared (c.rate, c.block);
        EXPECT_EQ (TA::dryPeaks (*p).length, c.window) << c.rate << " / " << c.block;
    }
}

TEST (ProcessorMeters, PeakStaysForTheWindowAndResetStartsANewOne)
{
    auto p = makePrepared (44100.0, 512, false, dryOnly());
    float dl, dr, sl, sr;

    renderConstant (*p, 2, 512, 0.5f);

    // Each pass reads first and then renders a silent block. The fifth read therefore sees the
    // loud block and four silent ones, which just fill the window of 5; the silent block after it
    // pushes the peak out.
    for (int block = 1; block <= 5; ++block)
    {
        p->getMeterLevels (dl, dr, sl, sr);
        EXPECT_EQ (dl, 0.5f) << "block " << block;
        EXPECT_EQ (dr, 0.5f);
        renderConstant (*p, 2, 512, 0.0f);
    }

    p->getMeterLevels (dl, dr, sl, sr);
    EXPECT_EQ (dl, 0.0f) << "gone after five blocks";

    renderConstant (*p, 2, 512, 0.5f);
    // A value other than zero, so that the check below can show that resetMeters cleared it.
    p->hostPlayPosition.store (3.0);
    p->resetMeters();
    p->getMeterLevels (dl, dr, sl, sr);
    EXPECT_EQ (dl + dr + sl + sr, 0.0f) << "published levels read zero at once";
    EXPECT_EQ (p->hostPlayPosition.load(), 0.0);

    // The zeros published by the reset could hide an old peak still in the window. One more block
    // publishes from the window again and would bring 0.5 back.
    renderConstant (*p, 2, 512, 0.0f);
    p->getMeterLevels (dl, dr, sl, sr);
    EXPECT_EQ (dl, 0.0f) << "the old window is gone";
    EXPECT_EQ (TA::dryPeaks (*p).index, 1) << "the block after a reset writes slot 0";
    EXPECT_EQ (TA::dryPeaks (*p).length, 5);
}

TEST (ProcessorAudio, PublishesTheHostPlayPositionWhenTheHostGivesOne)
{
    // Reports a position on each call but puts a time in it only while `seconds` is set, like a
    // host that answers without knowing the time.
    struct FakePlayHead : juce::AudioPlayHead
    {
        juce::Optional<double> seconds;
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            if (seconds)
                info.setTimeInSeconds (*seconds);
            return info;
        }
    };

    auto p = makePrepared();
    FakePlayHead head;
    p->setPlayHead (&head);

    head.seconds = 2.5;
    renderConstant (*p, 2, 64, 0.0f);
    EXPECT_EQ (p->hostPlayPosition.load(), 2.5);

    head.seconds = {};
    renderConstant (*p, 2, 64, 0.0f);
    EXPECT_EQ (p->hostPlayPosition.load(), 2.5) << "no time given: the last one stays";

    // A new time, so that it would be seen if the empty block published it.
    head.seconds = 7.0;
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    p->processBlock (empty, midi);
    EXPECT_EQ (p->hostPlayPosition.load(), 2.5) << "an empty block does nothing";

    // `head` is declared after `p` and so destroyed before it; detaching it keeps the processor
    // from holding a pointer to a dead object.
    p->setPlayHead (nullptr);
}

TEST (ProcessorAudio, BalanceRampMovesTheMixFromOneSpringToTheOther)
{
    const auto springOnly = [] (float balance)
    {
        return std::vector<std::pair<juce::String, float>> { { paramIdInputLevel, 0.0f }, { paramIdSpringLevel, 100.0f },
                                                             { paramIdBalance, balance } };
    };

    // Each prepared once, so both hold the same designs and detuning.
    auto moving = makePrepared (44100.0, 512, false, springOnly (-1.0f));
    auto reference = makePrepared (44100.0, 512, false, springOnly (1.0f));
    // Set after preparing, so the balance glides from spring A to spring B while the noise plays.
    setParameter (*moving, paramIdBalance, 1.0f);   // ramps over 0.3 s

    auto a = noise (2, 22050, 14);
    auto b = a;
    render (*moving, a);
    render (*reference, b);

    double err = 0.0, level = 0.0;
    // The ramp of 0.3 s takes 13230 samples at 44100, so counting from 16000 leaves 2770 samples
    // of margin after it.
    for (int i = 16000; i < 22050; ++i)
    {
        err += std::abs (a.getSample (0, i) - b.getSample (0, i));
        level += std::abs (b.getSample (0, i));
    }

    // Keeps the relative limit below from being judged on near silence.
    EXPECT_GT (level, 1.0);
    // The smoother stops within one step of +1, so a trace of spring A (about 2 %) remains.
    EXPECT_LT (err, 0.05 * level) << "after the ramp the mix is spring B's";
}
