// The block-wise chain against the sample-by-sample one: two processors prepared alike, one of
// them switched to per-sample processing, get the same random script (block sizes, parameter
// automation, spring settings, rebuilds, silences, bursts, bad samples) and must give the same
// bits in every output sample.

#include "EngineProcessorFixture.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

using namespace enginetest;

namespace
{
    struct Coverage
    {
        int springSleeps = 0, springWakes = 0, rests = 0, wakesFromRest = 0, rebuilds = 0, restarts = 0;
        int delayMovesAtRest = 0, springMovesAtRest = 0;   // blocks resting throughout
        int samples = 0;
    };

    struct Pair
    {
        std::unique_ptr<QuillaneAudioProcessor> reference, blockwise;

        void forBoth (const std::function<void (QuillaneAudioProcessor&)>& f)
        {
            f (*reference);
            f (*blockwise);
        }
    };

    struct ParameterRange
    {
        const juce::String* id;
        float min, max;
    };

    const ParameterRange parameterRanges[] = {
        { &paramIdInputLevel, 0.0f, 100.0f }, { &paramIdSpringLevel, 0.0f, 100.0f }, { &paramIdBalance, -1.0f, 1.0f },
        { &paramIdDamping, 0.0f, 100.0f },    { &paramIdTone, 0.0f, 100.0f },        { &paramIdBoing, 0.0f, 100.0f },
        { &paramIdDrive, 0.0f, 100.0f },      { &paramIdPredelay, 1.0f, 100.0f },    { &paramIdBand0, -20.0f, 10.0f },
        { &paramIdBand1, -20.0f, 10.0f },     { &paramIdBand2, -20.0f, 10.0f },      { &paramIdBand3, -20.0f, 10.0f },
        { &paramIdBand4, -20.0f, 10.0f },     { &paramIdBand5, -20.0f, 10.0f },      { &paramIdBand6, -20.0f, 10.0f },
    };

    bool designsFinished (QuillaneAudioProcessor& p)
    {
        return TA::springA (p).ready.load() && TA::springB (p).ready.load();
    }

    /** Fills `block` with the next samples of a script of segments: noise bursts of random
        level, impulses, silences long enough for the springs to fall asleep, and now and then a
        sample no chain should take (NaN, infinity, near the float limit). A restful script is
        mostly long silences with short segments between, so the chain rests most of the time. */
    class InputScript
    {
    public:
        InputScript (unsigned seed, double rate, bool restful) : rng (seed), rate (rate), restful (restful) {}

        void fill (juce::AudioBuffer<float>& block, int numChannels)
        {
            for (int i = 0; i < block.getNumSamples(); ++i)
            {
                if (remaining-- <= 0)
                    startSegment();

                for (int c = 0; c < numChannels; ++c)
                    block.setSample (c, i, next());
            }
        }

    private:
        void startSegment()
        {
            kind = std::uniform_int_distribution<int> (0, 9) (rng);
            level = std::pow (10.0f, std::uniform_real_distribution<float> (-4.0f, 0.3f) (rng));
            double seconds = kind <= 3 ? std::uniform_real_distribution<double> (0.2, 5.0) (rng)
                                       : std::uniform_real_distribution<double> (0.0005, 0.3) (rng);

            if (restful)
            {
                const bool silence = std::uniform_int_distribution<int> (0, 3) (rng) != 0;
                kind = silence ? 0 : std::uniform_int_distribution<int> (4, 9) (rng);
                seconds = silence ? std::uniform_real_distribution<double> (0.2, 1.0) (rng)
                                  : std::uniform_real_distribution<double> (0.0005, 0.02) (rng);
            }

            remaining = juce::jmax (1, (int) (seconds * rate));
        }

        float next()
        {
            std::uniform_real_distribution<float> unit (-1.0f, 1.0f);

            // Near the float limit, for long enough that some recursion overflows.
            if (hugeRun > 0)
                return --hugeRun, (hugeRun / 7) % 2 == 0 ? -1.6e38f : 1.6e38f;

            switch (kind)
            {
                case 0: case 1: case 2: case 3: return 0.0f;                      // silence: tails die, springs sleep
                case 4: return remaining % 997 == 0 ? level : 0.0f;                // sparse impulses
                case 5: return unit (rng) * 1.0e-5f;                               // below the wake threshold
                case 9:
                {
                    const int pick = std::uniform_int_distribution<int> (0, 4000) (rng);

                    if (pick == 0) return std::numeric_limits<float>::quiet_NaN();
                    if (pick == 1) return std::numeric_limits<float>::infinity();
                    if (pick == 2) hugeRun = 3000;    // both channels still sum to a finite value
                    return unit (rng) * level;
                }
                default: return unit (rng) * level;
            }
        }

        std::mt19937 rng;
        double rate;
        bool restful;
        int kind = 0, remaining = 0, hugeRun = 0;
        float level = 0.1f;
    };

    /** Random parameter moves and spring rebuilds; a restful script keeps the drive below 1,
        where the drive stage has no state and the chain may rest. */
    void automate (Pair& pair, std::mt19937& rng, Coverage& coverage, bool restful)
    {
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);

        for (const auto& range : parameterRanges)
        {
            if (unit (rng) < 0.05f && ! (restful && range.id == &paramIdDrive))
            {
                const float v = range.min + (range.max - range.min) * unit (rng);
                pair.forBoth ([&] (QuillaneAudioProcessor& p) { setParameter (p, *range.id, v); });
            }
        }

        // Spring settings, then a rebuild, or a rebuild alone.
        if (unit (rng) < 0.004f)
        {
            const double echo1 = unit (rng), echo2 = unit (rng);
            const double cutoff1 = 3.0 + 3.0 * unit (rng), cutoff2 = 3.0 + 3.0 * unit (rng);
            const int spread1 = unit (rng) < 0.5f ? 1 : 0;
            const int spread2 = unit (rng) < 0.5f ? 1 : 0;

            pair.forBoth ([&] (QuillaneAudioProcessor& p)
            {
                p.parameters.state.setProperty (idEchoTime1, echo1, nullptr);
                p.parameters.state.setProperty (idEchoTime2, echo2, nullptr);
                p.parameters.state.setProperty (idCutoff1, cutoff1, nullptr);
                p.parameters.state.setProperty (idCutoff2, cutoff2, nullptr);
                p.parameters.state.setProperty (idSpread1On, spread1, nullptr);
                p.parameters.state.setProperty (idSpread2On, spread2, nullptr);
                p.requestSpringRebuild();
            });
            ++coverage.rebuilds;
        }
    }

    /** Runs one script; returns the first differing sample's position, or -1. */
    long runScript (double rate, unsigned seed, double seconds, bool mono, Coverage& coverage, bool restful = false)
    {
        Pair pair { makePrepared (rate, 512, mono), makePrepared (rate, 512, mono) };
        pair.reference->setPerSampleProcessing (true);

        const int numChannels = mono ? 1 : 2;
        std::mt19937 rng (seed);
        InputScript input (seed * 7919u + 1u, rate, restful);
        juce::MidiBuffer midi;
        long position = 0;
        bool wasActive = false, wasResting = false;

        while (position < (long) (seconds * rate))
        {
            automate (pair, rng, coverage, restful);

            // Hosts reset the chain now and then, at a stop: a restful script does too.
            if (restful && std::uniform_int_distribution<int> (0, 49) (rng) == 0)
                pair.forBoth ([] (QuillaneAudioProcessor& p) { p.reset(); });

            // A design runs on its own threads: let both finish before the block that looks, so
            // both processors see the end of the rebuild at the same block.
            while (! designsFinished (*pair.reference) || ! designsFinished (*pair.blockwise))
                std::this_thread::sleep_for (std::chrono::microseconds (200));

            const int pick = std::uniform_int_distribution<int> (0, 9) (rng);
            const int blockSize = pick == 0 ? 1
                                : pick == 1 ? std::uniform_int_distribution<int> (2, 17) (rng) | 1
                                : pick <= 3 ? std::uniform_int_distribution<int> (513, 1400) (rng)
                                            : std::uniform_int_distribution<int> (2, 512) (rng);

            juce::AudioBuffer<float> a (numChannels, blockSize), b (numChannels, blockSize);
            input.fill (a, numChannels);
            b.makeCopyOf (a);

            // Smoother slots 4 (predelay) and 5 to 14 (the springs' settings).
            float before[15];

            for (int i = 0; i < 15; ++i)
                before[i] = TA::smoother (*pair.blockwise, i).current;

            {
                const juce::ScopedLock sl (pair.reference->getCallbackLock());
                pair.reference->processBlock (a, midi);
            }
            {
                const juce::ScopedLock sl (pair.blockwise->getCallbackLock());
                pair.blockwise->processBlock (b, midi);
            }

            for (int c = 0; c < numChannels; ++c)
                for (int i = 0; i < blockSize; ++i)
                {
                    const float x = a.getSample (c, i), y = b.getSample (c, i);

                    if (std::memcmp (&x, &y, sizeof (float)) != 0 && ! (std::isnan (x) && std::isnan (y)))
                    {
                        ADD_FAILURE() << "rate " << rate << " seed " << seed << " channel " << c << " sample "
                                      << position + i << " (block of " << blockSize << "): " << x << " vs " << y;
                        return position + i;
                    }
                }

            float m[2][4];
            pair.reference->getMeterLevels (m[0][0], m[0][1], m[0][2], m[0][3]);
            pair.blockwise->getMeterLevels (m[1][0], m[1][1], m[1][2], m[1][3]);
            EXPECT_EQ (0, std::memcmp (m[0], m[1], sizeof (m[0]))) << "meters at sample " << position;

            const bool active = TA::springA (*pair.blockwise).isActive();
            coverage.springSleeps += wasActive && ! active;
            coverage.springWakes += ! wasActive && active;
            wasActive = active;

            const bool resting = TA::chainResting (*pair.blockwise);
            coverage.rests += ! wasResting && resting;

            if (wasResting && resting)
            {
                coverage.delayMovesAtRest += before[4] != TA::smoother (*pair.blockwise, 4).current;
                bool springMoved = false;

                for (int i = 5; i < 15; ++i)
                    springMoved = springMoved || before[i] != TA::smoother (*pair.blockwise, i).current;

                coverage.springMovesAtRest += springMoved;
            }

            coverage.wakesFromRest += wasResting && ! resting;
            wasResting = resting;

            position += blockSize;
        }

        coverage.samples += (int) position;
        return -1;
    }
}

// A chain that overflows is cleared at that very sample, even though the block-wise chain has
// already run the stages ahead of the springs past it. Input near the float limit whose signs
// follow the resampling filter's impulse response backwards overflows the filter's output
// (its absolute sum is about 2.8), which is what sets off the restart.
TEST (ProcessorBlockwise, OverflowRestartsTheChainAtTheSameSample)
{
    BF_IIRFilter16 halfBand;
    halfBand.initHalfBand();
    std::vector<float> response;

    for (int i = 0; i < 64; ++i)
        response.push_back (halfBand.processHalfBand (i == 0 ? 1.0f : 0.0f));

    for (const double rate : { 44100.0, 48000.0, 88200.0, 96000.0 })
    {
        const std::vector<std::pair<juce::String, float>> params = { { paramIdPredelay, 10.0f } };
        auto reference = makePrepared (rate, 512, false, params);
        auto blockwise = makePrepared (rate, 512, false, params);
        reference->setPerSampleProcessing (true);

        auto input = noise (2, 10000 + 8000 * 9, 5, 0.3f);

        int at = 10000;

        for (const float level : { 0.5e38f, 0.8e38f, 1.0e38f, 1.1e38f, 1.2e38f, 1.3e38f, 1.5e38f, 1.6e38f })
        {
            for (int i = 0; i < 64; ++i)
                for (int c = 0; c < 2; ++c)
                    input.setSample (c, at + i, response[(size_t) (63 - i)] < 0.0f ? -level : level);

            at += 8000;
        }

        // The predelay moves on after each overflow: where it sets its read position from then
        // on depends on where its write position was left at the restart.
        const float predelays[] = { 10.0f, 3.3f, 17.7f, 1.9f, 42.1f, 7.3f, 2.2f, 55.5f, 1.0f };
        juce::AudioBuffer<float> a, b;
        a.makeCopyOf (input);
        b.makeCopyOf (input);

        for (int segment = 0; segment < 9; ++segment)
        {
            for (auto* p : { reference.get(), blockwise.get() })
            {
                setParameter (*p, paramIdPredelay, predelays[segment]);
                const int from = segment == 0 ? 0 : 8500 + 8000 * segment;
                juce::AudioBuffer<float> part (p == reference.get() ? a.getArrayOfWritePointers()
                                                                    : b.getArrayOfWritePointers(),
                                               2, from, 8500 + 8000 * (segment + 1) - from);
                render (*p, part, { 512, 1, 333, 77, 1024 });
            }
        }

        EXPECT_TRUE (bitEqual (a, b, 2)) << "rate " << rate;
    }
}

// After a rebuild the output fades back in while the chain may still rest; a predelay move then
// goes through the sample-by-sample control path and must reach the resting predelay. The move
// is short, so it ends within the fade-in and no later move could make up for a lost one.
TEST (ProcessorBlockwise, PredelayMovedWhileRestingThroughAFadeInStaysInStep)
{
    for (const double rate : { 44100.0, 96000.0 })
    {
        Pair pair { makePrepared (rate, 512), makePrepared (rate, 512) };
        pair.reference->setPerSampleProcessing (true);
        juce::MidiBuffer midi;

        const auto run = [&] (juce::AudioBuffer<float>& a)
        {
            juce::AudioBuffer<float> b;
            b.makeCopyOf (a);

            for (auto [p, buffer] : { std::pair { pair.reference.get(), &a }, std::pair { pair.blockwise.get(), &b } })
            {
                const juce::ScopedLock sl (p->getCallbackLock());
                p->processBlock (*buffer, midi);
            }

            return bitEqual (a, b, 2);
        };

        juce::AudioBuffer<float> silence (2, 512);

        for (int i = 0; i < 30; ++i)
        {
            silence.clear();
            ASSERT_TRUE (run (silence));
        }

        ASSERT_TRUE (TA::chainResting (*pair.blockwise));

        pair.forBoth ([] (QuillaneAudioProcessor& p)
        {
            p.parameters.state.setProperty (idEchoTime1, 0.45, nullptr);
            p.requestSpringRebuild();
        });

        // Both designs finish before each block, so both processors end the rebuild at the same block.
        for (int i = 0; i < 400 && (pair.reference->rebuildRequested.load() || pair.blockwise->rebuildRequested.load()); ++i)
        {
            while (! designsFinished (*pair.reference) || ! designsFinished (*pair.blockwise))
                std::this_thread::sleep_for (std::chrono::microseconds (200));

            silence.clear();
            ASSERT_TRUE (run (silence));
        }

        ASSERT_TRUE (TA::fadingIn (*pair.blockwise));
        ASSERT_TRUE (TA::chainResting (*pair.blockwise));
        pair.forBoth ([] (QuillaneAudioProcessor& p) { setParameter (p, paramIdPredelay, 4.0f); });

        for (int i = 0; i < 30; ++i)
        {
            silence.clear();
            ASSERT_TRUE (run (silence));
        }

        for (int i = 0; i < 8; ++i)
        {
            auto block = noise (2, 512, 9 + (unsigned) i);
            EXPECT_TRUE (run (block)) << "rate " << rate << ", block " << i << " after the fade-in";
        }
    }
}

TEST (ProcessorBlockwise, GivesThePerSampleChainsBitsForAnyScript)
{
    Coverage coverage;
    int runs = 0;

    for (const double rate : { 44100.0, 48000.0, 88200.0, 96000.0 })
        for (unsigned seed = 1; seed <= 3; ++seed)
        {
            ++runs;
            ASSERT_EQ (-1, runScript (rate, seed + (unsigned) rate, 4.0, seed == 3, coverage));
        }

    std::printf ("%d scripts, %d samples: %d spring sleeps, %d wakes, %d rests, %d wakes from rest, %d rebuilds\n",
                 runs, coverage.samples, coverage.springSleeps, coverage.springWakes, coverage.rests,
                 coverage.wakesFromRest, coverage.rebuilds);

    // The script must have reached the cases it is there for.
    EXPECT_GT (coverage.springSleeps, 0);
    EXPECT_GT (coverage.springWakes, 0);
    EXPECT_GT (coverage.rests, 0);
    EXPECT_GT (coverage.rebuilds, 0);
}

// Mostly silence: the chain rests, with the predelay and the springs' settings moving while it
// does (the resting chain takes whole runs of samples at once), short segments waking it between.
TEST (ProcessorBlockwise, GivesThePerSampleChainsBitsWhileResting)
{
    for (const double rate : { 44100.0, 48000.0, 88200.0, 96000.0 })
    {
        Coverage coverage;
        ASSERT_EQ (-1, runScript (rate, 41u + (unsigned) rate, 10.0, false, coverage, true));
        std::printf ("%g Hz: %d rests, %d wakes from rest, %d blocks at rest with the predelay moving, %d with the springs' settings\n",
                     rate, coverage.rests, coverage.wakesFromRest, coverage.delayMovesAtRest, coverage.springMovesAtRest);

        EXPECT_GT (coverage.wakesFromRest, 1) << rate;
        EXPECT_GT (coverage.delayMovesAtRest, 10) << rate;
        EXPECT_GT (coverage.springMovesAtRest, 10) << rate;
    }
}

// The springs' baseline kernels take other steps through the same arithmetic; the block-wise
// chain must match on them too (the widest kernel the CPU runs is the default above).
TEST (ProcessorBlockwise, GivesThePerSampleChainsBitsOnTheBaselineKernels)
{
    const auto previous = BF_SpringReverb::getKernel();
    ASSERT_TRUE (BF_SpringReverb::selectKernel (BF_SpringReverb::Kernel::sse2));

    Coverage coverage;

    for (const double rate : { 44100.0, 96000.0 })
        EXPECT_EQ (-1, runScript (rate, 17u + (unsigned) rate, 3.0, false, coverage));

    BF_SpringReverb::selectKernel (previous);
}
