#include "BF_DriveStage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <random>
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

    /** FNV-1a over the output bits of a long run: a drive that goes in and out of the bypass
        and through the mix's ranges, over quiet, loud and overdriven stretches of noise. */
    std::uint64_t outputHash (double timeStep)
    {
        BF_DriveStage s;
        s.setTimeStep (timeStep);
        std::uint64_t hash = 14695981039346656037ull;
        std::uint32_t noise = 987654321u;

        for (int n = 0; n < 120000; ++n)
        {
            noise = noise * 1664525u + 1013904223u;
            const float white = (float) (noise >> 8) / 8388608.0f - 1.0f;
            const int stretch = n / 4000;
            const float level = stretch % 4 == 0 ? 0.01f : stretch % 4 == 1 ? 1.0f : stretch % 4 == 2 ? 6.0f : 0.3f;
            const float drive = stretch % 5 == 4 ? 0.5f : (float) ((stretch * 37) % 101);
            const float y = s.process (white * level, drive);
            std::uint32_t bits;
            std::memcpy (&bits, &y, sizeof bits);

            for (int b = 0; b < 4; ++b)
            {
                hash ^= (bits >> (8 * b)) & 0xffu;
                hash *= 1099511628211ull;
            }
        }

        return hash;
    }

    /** The stage as first written, with the library's sinh and cosh, each evaluated on its own:
        the reference for the shared evaluation. */
    class LibraryDriveStage
    {
    public:
        LibraryDriveStage()
        {
            upsampler.initQuarterBand();
            downsampler.initQuarterBand();
        }

        float process (float x, float drive)
        {
            const double k = (double) drive * 0.01 * 2.7 + 0.3;

            if (drive < 1.0f)
            {
                *this = LibraryDriveStage();
                return x;
            }

            const double u0 = upsampler.processQuarterBand ((double) x) * 4.0;
            const double u1 = upsampler.processQuarterBand (0.0) * 4.0;
            const double u2 = upsampler.processQuarterBand (0.0) * 4.0;
            const double u3 = upsampler.processQuarterBand (0.0) * 4.0;
            const double w = downsampler.processQuarterBand (clipStep (u0, k));
            downsampler.processQuarterBand (clipStep (u1, k));
            downsampler.processQuarterBand (clipStep (u2, k));
            downsampler.processQuarterBand (clipStep (u3, k));

            const double y = (w - dcPrevIn) + dcPrevOut * 0.995;
            dcPrevIn = w;
            dcPrevOut = y;
            const float yf = (float) y;

            if (drive < 2.0f)
            {
                const float m = drive - 1.0f;
                return (float) ((1.0 - (double) m) * (double) x + (double) (m * yf) * 3.0);
            }

            if (drive < 52.0f)
            {
                const float n = (float) ((double) (drive - 2.0f) * 0.02);
                const float r = 1.0f - n;
                return (2.0f * r + 1.0f) * yf;
            }

            return yf;
        }

    private:
        double clipStep (double u, double k)
        {
            const double T = step44k, h = T * 0.5, p = 30303.030303030308, s = 0.15272727272727274,
                         c = 5.874125874125875, Vt = 0.026, limit = 700.0 * Vt;

            const auto F = [=] (double v) { return p * v + s * std::sinh (v / Vt); };
            const auto dF = [=] (double v) { return p + c * std::cosh (v / Vt); };
            const auto G = [=] (double v) { return std::abs (v) < 1.0e-13 ? p + c : p + s * std::sinh (v / Vt) / v; };

            const double v = voltage;
            const double push = p * u * k;
            const double vh = (v * (1.0 + h * (dF (v) - G (v))) - h * F (v) + T * push) / (h * G (v) + 1.0 + h * (dF (v) - G (v)));
            const double vm = (std::max (-limit, std::min (limit, vh)) + v) * 0.5;
            voltage = std::max (-limit, std::min (limit, (vm * (1.0 + h * dF (vm)) - T * 0.25 * F (vm) + h * push)
                                                             / (T * 0.25 * G (vm) + 1.0 + h * dF (vm))));
            return voltage;
        }

        double voltage = 0.0;
        BF_IIRFilter16 upsampler, downsampler;
        double dcPrevIn = 0.0, dcPrevOut = 0.0;
    };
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

TEST (BF_DriveStage, HyperbolicFunctionsAgreeWithTheLibraryToAFewUlp)
{
    // Relative to the library's own sinh and cosh, which are themselves within about 2 ulp of
    // the exact values: near 0 (where a difference of exponentials would lose sinh), across the
    // clipper's working range, on both sides of each multiple of ln2 where the range reduction
    // steps, and up to 708, a little past the clipper's cap of 700.
    constexpr double bound = 3.0 * std::numeric_limits<double>::epsilon();
    std::mt19937_64 rng (7);

    const auto check = [] (double x)
    {
        const auto [sh, ch] = BF_DriveStage::hyperbolic (x);
        const double libSinh = std::sinh (x), libCosh = std::cosh (x);
        ASSERT_LE (std::abs (sh - libSinh), bound * std::abs (libSinh)) << "sinh " << x;
        ASSERT_LE (std::abs (ch - libCosh), bound * libCosh) << "cosh " << x;
    };

    for (double range : { 1.0e-300, 1.0e-8, 1.0e-3, 0.5, 1.0, 2.0, 30.0, 708.0 })
    {
        std::uniform_real_distribution<double> arguments (-range, range);

        for (int i = 0; i < 100000; ++i)
            check (arguments (rng));
    }

    for (int n = 1; n <= 1000; ++n)
    {
        double x = n * 0.69314718055994530942;

        for (int i = 0; i < 4; ++i)
            x = std::nextafter (x, 0.0);

        for (int i = 0; i < 8; ++i, x = std::nextafter (x, 1000.0))
        {
            check (x);
            check (-x);
        }
    }

    // Exact where the library is exact: signed zeros, and arguments too small for x^3/6 to count.
    for (double x : { 0.0, -0.0, 1.0e-10, -3.0e-9, 5.0e-324 })
    {
        const auto [sh, ch] = BF_DriveStage::hyperbolic (x);
        EXPECT_EQ (std::signbit (sh), std::signbit (x)) << x;
        EXPECT_EQ (sh, x) << x;
        EXPECT_EQ (ch, 1.0) << x;
    }
}

TEST (BF_DriveStage, FollowsTheLibraryFormulaToWithinFloatRounding)
{
    // The shared sinh and cosh move the clipper's double state by a few ulp, which the set B
    // decimator (coefficients up to 200 that cancel to a sum near 1) turns into differences of
    // about 1e-11 at most in its output. So a float output differs only where it sits near a
    // rounding boundary, by at most the mix factor's 3 float steps, or, when the output is
    // itself tiny, by up to 1e-10. Long runs at several drives and three levels, and a sweep.
    const auto x = testSignal (50000);
    int differing = 0, total = 0;

    for (float level : { 0.1f, 1.0f, 4.0f })
    {
        for (float drive : { 1.0f, 1.5f, 2.0f, 10.0f, 50.0f, 75.0f, 100.0f, -1.0f })
        {
            auto s = makeStage();
            LibraryDriveStage reference;

            for (size_t n = 0; n < x.size(); ++n)
            {
                const float d = drive >= 0.0f ? drive : 1.0f + 99.0f * (float) n / (float) x.size();
                const float y = s.process (level * x[n], d);
                const float expected = reference.process (level * x[n], d);
                const float floatStep = std::nextafter (std::abs (expected), 1.0e30f) - std::abs (expected);

                ASSERT_LE (std::abs (y - expected), 3.0f * floatStep + 1.0e-10f)
                    << "level " << level << ", drive " << d << ", sample " << n;

                differing += y != expected;
                ++total;
            }
        }
    }

    EXPECT_LT (differing, total / 1000);
}

TEST (BF_DriveStage, OutputIsPinnedBitForBit)
{
    // The stage's exact output, recorded while its two filters still ran as separate scalar
    // filters. Restructuring for speed must not move a single bit; a change that is meant to
    // change the sound updates these values.
    EXPECT_EQ (outputHash (1.0 / 176400.0), 0xe42aecf5308caed7ull);
    EXPECT_EQ (outputHash (1.0 / 192000.0), 0x3908f3d7708642daull);
}
