// Input no sound card delivers but hosts and broken upstream plug-ins do: NaN, infinities,
// denormals, the largest floats and full-scale square waves. Afterwards clean input must give
// finite output again, with the springs ringing, within one second.

#include "StressFixture.h"

#include <limits>

using namespace stresstest;

namespace
{
    // sample is called once for each channel and index of the junk buffer, and index runs on
    // across its ten blocks, from 0 to 5119, instead of starting again at each block.
    struct BadInput
    {
        const char* name;
        std::function<float (int channel, int index)> sample;
        bool outputMayBeNonFinite;   // the dry signal carries the bad input through while it lasts
    };

    // Both constants sit at namespace scope, so the lambdas in the table can use them without a
    // capture.
    const float quietNaN = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();

    // The signals are counted in samples, so their pitch follows the rate: the 50 Hz square flips
    // every 441 samples, which is 50 Hz at 44100 but about 109 Hz at 96000. The denormals run from
    // 1e-40 to 7e-40, below the smallest normal float of about 1.2e-38. The single NaN at index
    // 700 lands inside the second block of 512.
    std::vector<BadInput> badInputs()
    {
        return {
            { "NaN", [] (int, int) { return quietNaN; }, true },
            { "+Inf", [] (int, int) { return infinity; }, true },
            { "-Inf", [] (int, int) { return -infinity; }, true },
            { "NaN on the right only", [] (int c, int i) { return c == 1 ? quietNaN : 0.3f * std::sin (0.05f * (float) i); }, true },
            { "one NaN in noise", [] (int, int i) { return i == 700 ? quietNaN : 0.2f * std::sin (0.3f * (float) i); }, true },
            { "+Inf on the left, -Inf on the right", [] (int c, int) { return c == 0 ? infinity : -infinity; }, true },
            { "denormals", [] (int, int i) { return (i & 1 ? 1.0f : -1.0f) * 1.0e-40f * (float) (1 + i % 7); }, false },
            { "smallest denormal", [] (int, int) { return std::numeric_limits<float>::denorm_min(); }, false },
            { "largest float", [] (int, int i) { return (i & 1) ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max(); }, true },
            { "full-scale square 50 Hz", [] (int, int i) { return (i / 441) % 2 ? 1.0f : -1.0f; }, false },
            { "full-scale square at Nyquist", [] (int, int i) { return (i & 1) ? 1.0f : -1.0f; }, false },
            { "square at +12 dBFS", [] (int c, int i) { return ((i / 37) % 2 ? 4.0f : -4.0f) * (c == 0 ? 1.0f : -1.0f); }, false },
        };
    }
}

TEST (StressBadAudio, CleanInputAfterBadBlocksIsFiniteAndRingsWithinOneSecond)
{
    // Under a sanitizer one rate of each family is enough to reach every code path.
    const std::vector<double> rates = scaleDown() > 1 ? std::vector<double> { 44100.0, 96000.0 }
                                                      : std::vector<double> (std::begin (supportedRates), std::end (supportedRates));

    for (const double rate : rates)
    {
        for (const bool mono : { false, true })
        {
            for (const auto& bad : badInputs())
            {
                SCOPED_TRACE (juce::String (bad.name) + " at " + juce::String (rate) + (mono ? " mono" : " stereo"));
                const int channels = mono ? 1 : 2;
                const int oneSecond = (int) rate;

                // Spring signal alone in the output, so a dead chain cannot hide behind the dry
                // signal; full drive puts the clipper in the path as well.
                auto p = prepared (rate, 512, mono, { { paramIdInputLevel, 0.0f }, { paramIdDrive, 100.0f } });

                // Clean noise first, so the bad blocks reach a processor that is already running
                // and not a freshly prepared one.
                auto before = noise (channels, 8192, 1);
                render (*p, before, { 512 });

                juce::AudioBuffer<float> junk (channels, 10 * 512);

                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < junk.getNumSamples(); ++i)
                        junk.setSample (c, i, bad.sample (c, i));

                render (*p, junk, { 512 });

                if (! bad.outputMayBeNonFinite)
                    EXPECT_TRUE (allFinite (junk));

                EXPECT_LT (peak (junk, channels), bad.outputMayBeNonFinite ? infinity : 64.0f);

                // One and a quarter seconds, for example 55125 samples at 44100: the first second
                // is the time allowed for recovery, and the last quarter leaves samples beyond
                // that limit to judge.
                auto clean = noise (channels, oneSecond + oneSecond / 4, 2);
                render (*p, clean, { 512 });

                int firstGood = 0;

                // The search runs backwards and stops at the last non-finite frame, so firstGood
                // is the start of the stretch that stays finite to the end. It remains 0 when
                // nothing was bad, and equals the buffer length when the very last frame is bad,
                // which fails the limit below.
                for (int i = clean.getNumSamples() - 1; i >= 0; --i)
                {
                    bool finite = true;

                    for (int c = 0; c < channels; ++c)
                        finite = finite && std::isfinite (clean.getSample (c, i));

                    if (! finite)
                    {
                        firstGood = i + 1;
                        break;
                    }
                }

                EXPECT_LT (firstGood, oneSecond) << "clean output from sample " << firstGood;
                EXPECT_GT (peak (clean, channels, oneSecond), 0.01f) << "the springs ring again";
                EXPECT_LT (peak (clean, channels, oneSecond), 16.0f);
                // Bad samples alone must neither request a rebuild nor leave the output faded
                // down.
                EXPECT_FALSE (p->rebuildRequested.load());
                EXPECT_EQ (p->fadeGain.load(), 1.0f);

                float a, b, c, d;
                p->getMeterLevels (a, b, c, d);
                // Only the last two levels are checked, the ones for the springs; the first two
                // are read because the call fills all four.
                EXPECT_TRUE (std::isfinite (c) && std::isfinite (d)) << "spring meters";
            }
        }
    }
}

TEST (StressBadAudio, BadInputDuringARebuildDoesNotSpoilTheNewDesign)
{
    auto p = prepared (48000.0, 256, false, { { paramIdInputLevel, 0.0f } });
    p->parameters.state.setProperty (idEchoTime1, 0.2, nullptr);
    p->requestSpringRebuild();

    // NaN all through the fade-out, the silent phase and the fade-in.
    juce::MidiBuffer midi;

    // Either flag keeps the loop going, so it covers a request still waiting as well as a fade
    // still running. The cap of 4000 blocks, about 21 seconds of audio, ends the loop if the
    // rebuild never finishes.
    for (int i = 0; i < 4000 && (p->rebuildRequested.load() || p->isFading()); ++i)
    {
        juce::AudioBuffer<float> b (2, 256);

        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (b.getWritePointer (c), (i & 1) ? quietNaN : infinity, 256);

        {
            const juce::ScopedLock sl (p->getCallbackLock());
            p->processBlock (b, midi);
        }

        // Blocks render faster than real time, so without this pause the silent phase could use up
        // the 4000 blocks before the design threads are done.
        if (p->fadeGain.load() <= 0.0f)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    // The loop may also have ended at its cap, so a rebuild that really finished is required
    // before the output is judged.
    ASSERT_FALSE (p->rebuildRequested.load());
    ASSERT_EQ (p->fadeGain.load(), 1.0f);

    auto clean = noise (2, 48000, 3);
    render (*p, clean, { 256 });
    // Stricter than the test above: the output must be finite from the first clean sample, with no
    // second of grace.
    EXPECT_TRUE (allFinite (clean));
    EXPECT_GT (peak (clean, 2, 24000), 0.01f);
}
