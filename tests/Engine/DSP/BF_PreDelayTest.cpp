#include "BF_PreDelay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

namespace
{
    /** Impulse response of a predelay at the given rate and delay, starting from a fresh one. */
    std::vector<float> impulseResponse (float rate, float ms, int length)
    {
        BF_PreDelay d;
        d.setBaseRate (rate);
        d.setDelay (ms);
        std::vector<float> out;

        for (int n = 0; n < length; ++n)
            out.push_back (d.process (n == 0 ? 1.0f : 0.0f));

        return out;
    }
}

//==============================================================================
TEST (BF_PreDelay, ImpulseLagsByTheDelayPlusOneSample)
{
    // The read comes before the write and leans towards the older neighbour, so a delay of
    // d samples puts the impulse at floor(d) + 1 and floor(d) + 2 with weights 1 - frac and frac.
    struct Case { float rate; float ms; int lag; float weight; int secondLag; float secondWeight; };

    for (const auto& c : { Case { 44100.0f, 1.0f, 45, 0.9f, 46, 0.1f },
                           Case { 48000.0f, 1.0f, 49, 1.0f, -1, 0.0f },
                           Case { 44100.0f, 100.0f, 4411, 1.0f, -1, 0.0f },
                           Case { 48000.0f, 100.0f, 4801, 1.0f, -1, 0.0f },
                           Case { 48000.0f, 10.5f, 505, 1.0f, -1, 0.0f } })
    {
        const auto out = impulseResponse (c.rate, c.ms, 4804);

        for (int n = 0; n < (int) out.size(); ++n)
        {
            const float expected = n == c.lag ? c.weight : n == c.secondLag ? c.secondWeight : 0.0f;
            EXPECT_NEAR (out[(size_t) n], expected, 1.0e-3f) << c.rate << " Hz, " << c.ms << " ms, sample " << n;
        }
    }
}

TEST (BF_PreDelay, DelayIsClampedToOneToHundredMilliseconds)
{
    struct Case { float ms; float equivalent; };

    for (const auto& c : { Case { 0.5f, 1.0f }, Case { 0.0f, 1.0f }, Case { -20.0f, 1.0f },
                           Case { 250.0f, 100.0f }, Case { 100.5f, 100.0f },
                           Case { std::numeric_limits<float>::quiet_NaN(), 1.0f },
                           Case { std::numeric_limits<float>::infinity(), 100.0f },
                           Case { -std::numeric_limits<float>::infinity(), 1.0f } })
    {
        EXPECT_EQ (impulseResponse (48000.0f, c.ms, 4804), impulseResponse (48000.0f, c.equivalent, 4804)) << c.ms;
    }
}

TEST (BF_PreDelay, WholeSampleDelayWrapsThroughTheLastSlotExactly)
{
    // 100 ms at 48 kHz is exactly 4800 samples: the read position lands on 4804 once per lap,
    // where it must read slot 4803 with full weight and then wrap to 1. Over several laps every
    // output is the input of 4801 samples before, bit for bit.
    BF_PreDelay d;
    d.setBaseRate (48000.0f);
    d.setDelay (100.0f);

    constexpr int lag = 4801;
    std::vector<float> in, out;

    for (int n = 0; n < 4 * BF_PreDelay::ringSize; ++n)
    {
        in.push_back ((float) (n + 1));
        out.push_back (d.process (in.back()));
    }

    for (int n = 0; n < (int) out.size(); ++n)
        ASSERT_EQ (out[(size_t) n], n < lag ? 0.0f : in[(size_t) (n - lag)]) << "sample " << n;
}

TEST (BF_PreDelay, SetDelayRepositionsBehindTheWriteIndexAtOnce)
{
    // After running a while at one delay, a new delay takes effect on the next sample, measured
    // from the current write position (here: exactly 10 ms at 48 kHz, 480 samples).
    BF_PreDelay d;
    d.setBaseRate (48000.0f);
    d.setDelay (50.0f);

    std::vector<float> in;

    for (int n = 0; n < 7000; ++n)
    {
        in.push_back ((float) (n + 1));
        d.process (in.back());
    }

    d.setDelay (10.0f);

    for (int n = 7000; n < 7100; ++n)
    {
        in.push_back ((float) (n + 1));
        ASSERT_EQ (d.process (in.back()), in[(size_t) (n - 481)]) << "sample " << n;
    }
}

TEST (BF_PreDelay, BaseRateAndClearSilenceTheRingButKeepTheTiming)
{
    for (int way = 0; way < 2; ++way)
    {
        BF_PreDelay d;
        d.setBaseRate (48000.0f);
        d.setDelay (10.0f);

        for (int n = 0; n < 1000; ++n)
            d.process (n == 300 ? std::numeric_limits<float>::quiet_NaN() : 1.0f);

        if (way == 0)
            d.clear();
        else
            d.setBaseRate (48000.0f);

        // Nothing written before survives (the NaN included); the first sample written after
        // the silence comes out 481 samples later.
        for (int n = 0; n < 481; ++n)
            ASSERT_EQ (d.process (n == 0 ? 2.0f : 0.0f), 0.0f) << "sample " << n;

        EXPECT_EQ (d.process (0.0f), 2.0f);
    }
}

TEST (BF_PreDelay, AdvanceSilentIsThatManySilentSamples)
{
    // The read position's steps of 1.0f round where they cross into the next binade (1024,
    // 2048, 4096) and subtract at the wrap; a batch must take exactly those steps (rounding the
    // exact sum once differs after three crossings). Short delays leave the finest fractional
    // positions; the lengths reach past several crossings and laps, the ring holds noise (the
    // slots passed over must be silenced, the rest kept), and delay changes fall between
    // batches as they do in the chain.
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    const int fixedLengths[] = { 0, 1, 2, 7, 1023, 2047, 2049, 4803, 4804, 4805, 12000 };

    for (int trial = 0; trial < 300; ++trial)
    {
        BF_PreDelay stepped;
        stepped.setBaseRate (trial % 2 == 0 ? 44100.0f : 48000.0f);
        stepped.setDelay (1.0f + 99.0f * unit (rng));

        for (int n = std::uniform_int_distribution<int> (0, 3 * BF_PreDelay::ringSize) (rng); --n >= 0;)
            stepped.process (unit (rng) - 0.5f);

        auto batched = stepped;

        for (int round = 0; round < 6; ++round)
        {
            if (unit (rng) < 0.7f)
            {
                const float ms = std::pow (100.0f, unit (rng));
                stepped.setDelay (ms);
                batched.setDelay (ms);
            }

            const int length = round == 0 ? fixedLengths[(size_t) trial % std::size (fixedLengths)]
                                          : std::uniform_int_distribution<int> (0, 6000) (rng);

            for (int n = 0; n < length; ++n)
                stepped.process (0.0f);

            batched.advanceSilent (length);

            // The whole state, bit for bit: ring, positions, delay; so every later output too.
            ASSERT_EQ (0, std::memcmp (&stepped, &batched, sizeof (BF_PreDelay)))
                << "trial " << trial << ", round " << round << ", " << length << " samples";
        }
    }
}
