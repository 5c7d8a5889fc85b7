#include "BF_DriveStage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <vector>

namespace
{
    constexpr double step44k = 1.0 / 176400.0;

    BF_DriveStage makeStage()
    {
        BF_DriveStage s;
        s.setTimeStep (step44k);
        return s;
    }

    /** A reproducible music-like test signal: two sines and a little noise, peak about 0.8. */
    std::vector<float> testSignal (int length)
    {
        std::vector<float> x;
        std::uint32_t noise = 12345;

        for (int n = 0; n < length; ++n)
        {
            noise = noise * 1664525u + 1013904223u;
            const float white = (float) (noise >> 8) / 16777216.0f - 0.5f;
            x.push_back (0.5f * std::sin (0.031f * (float) n) + 0.2f * std::sin (0.47f * (float) n) + 0.1f * white);
        }

        return x;
    }

    std::vector<float> run (BF_DriveStage& s, const std::vector<float>& x, float drive)
    {
        std::vector<float> y;

        for (auto v : x)
            y.push_back (s.process (v, drive));

        return y;
    }

    bool sameBits (float a, float b)
    {
        return std::memcmp (&a, &b, sizeof (float)) == 0;
    }
}

//==============================================================================
TEST (BF_DriveStage, BelowOneAndAtOnePassesTheInputBitForBit)
{
    // Below 1 the stage is bypassed; at exactly 1 the clipper runs but the mix is (1 - 0) x + 0.
    // Each drive is tried on a fresh stage and on one that has just run at drive 50.
    const auto x = testSignal (4000);

    for (float drive : { 0.0f, 0.5f, 0.99f, 1.0f })
    {
        for (bool warm : { false, true })
        {
            auto s = makeStage();

            if (warm)
                run (s, x, 50.0f);

            const auto y = run (s, x, drive);

            for (size_t n = 0; n < x.size(); ++n)
                ASSERT_TRUE (sameBits (y[n], x[n])) << "drive " << drive << (warm ? " warm" : " fresh") << ", sample " << n;
        }
    }
}

TEST (BF_DriveStage, MixIsContinuousAcrossItsRanges)
{
    // Just below and at each boundary the outputs differ only by the small change in drive;
    // a jump in the mix factor (for example 3 y against y) would show as an error near the
    // signal's own size.
    const auto x = testSignal (6000);

    for (float boundary : { 1.0f, 2.0f, 52.0f })
    {
        auto below = makeStage();
        auto at = makeStage();
        const auto yBelow = run (below, x, boundary - 1.0e-4f);
        const auto yAt = run (at, x, boundary);

        float peak = 0.0f, worst = 0.0f;

        for (size_t n = 0; n < x.size(); ++n)
        {
            peak = std::max (peak, std::abs (yAt[n]));
            worst = std::max (worst, std::abs (yAt[n] - yBelow[n]));
        }

        EXPECT_GT (peak, 0.05f) << boundary;
        EXPECT_LT (worst, 1.0e-3f * peak) << boundary;
    }
}

TEST (BF_DriveStage, ConstantInputDecaysThroughTheDcBlocker)
{
    auto s = makeStage();
    float peak = 0.0f, last = 0.0f;

    for (int n = 0; n < 44100; ++n)
    {
        last = s.process (0.5f, 100.0f);
        peak = std::max (peak, std::abs (last));
    }

    EXPECT_GT (peak, 0.1f);
    EXPECT_LT (std::abs (last), 1.0e-9f);
}

TEST (BF_DriveStage, LeavingTheBypassStartsFromAClearedStage)
{
    // 50 -> 0 -> 50 must equal a fresh stage at 50 once the bypass has been passed, bit for bit:
    // one bypassed sample clears voltage, both filters and the DC blocker.
    const auto x = testSignal (3000);

    for (int bypassed : { 1, 100 })
    {
        auto s = makeStage();
        run (s, x, 50.0f);

        for (int n = 0; n < bypassed; ++n)
            s.process (x[(size_t) n], 0.0f);

        auto fresh = makeStage();
        const auto y = run (s, x, 50.0f);
        const auto reference = run (fresh, x, 50.0f);

        for (size_t n = 0; n < x.size(); ++n)
            ASSERT_TRUE (sameBits (y[n], reference[n])) << bypassed << " bypassed, sample " << n;
    }
}

TEST (BF_DriveStage, SilenceInGivesExactZerosOnAClearedStage)
{
    for (float drive : { 1.0f, 1.5f, 2.0f, 30.0f, 52.0f, 100.0f })
    {
        auto s = makeStage();

        for (int n = 0; n < 1000; ++n)
            ASSERT_EQ (s.process (0.0f, drive), 0.0f) << "drive " << drive << ", sample " << n;
    }
}

TEST (BF_DriveStage, ClearRemovesANonFiniteState)
{
    const auto x = testSignal (2000);

    for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        auto poisoned = makeStage();
        auto fresh = makeStage();

        for (size_t n = 0; n < 500; ++n)
            poisoned.process (n == 250 ? bad : x[n], 50.0f);

        poisoned.clear();
        const auto y = run (poisoned, x, 50.0f);
        const auto reference = run (fresh, x, 50.0f);

        for (size_t n = 0; n < x.size(); ++n)
            ASSERT_TRUE (sameBits (y[n], reference[n])) << "sample " << n;
    }
}

TEST (BF_DriveStage, RecoversFromAGrosslyOverdrivenInput)
{
    // Sines of 100 to 100000 times full scale push the clipper's half steps to voltages where
    // sinh overflows; the stage must stay finite and afterwards process normal audio as before.
    const auto x = testSignal (8000);

    for (float amplitude : { 100.0f, 1000.0f, 1.0e5f })
    {
        for (float drive : { 1.5f, 50.0f, 100.0f })
        {
            auto s = makeStage();

            for (int n = 0; n < 5000; ++n)
                ASSERT_TRUE (std::isfinite (s.process (amplitude * std::sin (0.3f * (float) n), drive)))
                    << amplitude << " at drive " << drive << ", sample " << n;

            auto fresh = makeStage();
            const auto y = run (s, x, 50.0f);
            const auto reference = run (fresh, x, 50.0f);

            for (size_t n = 4000; n < x.size(); ++n)
                ASSERT_NEAR (y[n], reference[n], 1.0e-3f) << amplitude << " at drive " << drive << ", sample " << n;
        }
    }
}
