#include "BF_IIRFilter16.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <random>
#include <vector>

#include <xmmintrin.h>

namespace
{
    constexpr double gainA = 8.80046409745677e-05;
    constexpr double gainB = 1.18486914583523e-08;
    constexpr double pi = 3.14159265358979323846;

    enum class Set { halfBand, quarterBand };

    BF_IIRFilter16 makeFilter (Set set)
    {
        BF_IIRFilter16 f;

        if (set == Set::halfBand)
            f.initHalfBand();
        else
            f.initQuarterBand();

        return f;
    }

    double run (BF_IIRFilter16& f, Set set, double x)
    {
        return set == Set::halfBand ? (double) f.processHalfBand ((float) x) : f.processQuarterBand (x);
    }

    /** Steady-state gain in dB of a sine at frequency/rate, measured through the filter itself. */
    double measuredGainDb (Set set, double normalisedFrequency)
    {
        auto f = makeFilter (set);
        const double w = 2.0 * pi * normalisedFrequency;

        for (int n = 0; n < 20000; ++n)
            run (f, set, std::sin (w * n));

        // 8820 samples hold a whole number of periods for every frequency tested.
        constexpr int length = 8820;
        double inPhase = 0.0, quadrature = 0.0;

        for (int n = 20000; n < 20000 + length; ++n)
        {
            const double y = run (f, set, std::sin (w * n));
            inPhase += y * std::sin (w * n);
            quadrature += y * std::cos (w * n);
        }

        const double amplitude = 2.0 * std::hypot (inPhase, quadrature) / length;
        return 20.0 * std::log10 (amplitude);
    }

    /** The filter as first written: coefficients typed in again from the design table, the
        sum formed in the same order, histories shifted by copying. */
    struct ShiftingReference
    {
        static constexpr double feedbackA[16] = {
            -2.67732545660392e-15, 2.16964477543704,     -4.20828990548919e-15, 1.76504194938032,
            -1.75297444707951e-15, 0.685302479580568,    5.73987936236921e-16,  0.134084268528723,
            6.49025897555478e-16,  0.0128506295130287,   9.02436423742187e-17,  0.000540383728671063,
            -1.31607067733054e-17, 7.64925129563502e-06, -9.60372445660347e-19, 1.54896336661535e-08
        };
        static constexpr double feedforwardA[16] = {
            0.00140807425559308, 0.0105605569169481, 0.0492825989457579, 0.160168446573713,
            0.384404271776912,   0.704741164924338,  1.00677309274905,   1.13261972934269,
            1.00677309274905,    0.704741164924338,  0.384404271776912,  0.160168446573713,
            0.0492825989457579,  0.0105605569169481, 0.00140807425559308, 8.80046409745677e-05
        };
        static constexpr double feedbackB[16] = {
            -7.99183715749194,  31.1372224706105,    -77.978375442503,    139.853406954824,
            -189.825002982248,  201.173215115202,    -169.445476017079,   114.435491096204,
            -62.0819805790904,  26.9309743609053,    -9.23327702895406,   2.45036960030375,
            -0.486194960641515, 0.0679696350936751,  -0.00597752828799911, 0.000248978996319722
        };
        static constexpr double feedforwardB[16] = {
            1.89579063333637e-07, 1.42184297500228e-06, 6.63526721667729e-06, 2.15646184542012e-05,
            5.17550842900828e-05, 9.48843211984852e-05, 0.00013554903028355,  0.000152492659068994,
            0.00013554903028355,  9.48843211984852e-05, 5.17550842900828e-05, 2.15646184542012e-05,
            6.63526721667729e-06, 1.42184297500228e-06, 1.89579063333637e-07, 1.18486914583523e-08
        };

        explicit ShiftingReference (Set s) : set (s) {}

        double process (double x)
        {
            const bool halfBand = set == Set::halfBand;
            const double* a = halfBand ? feedbackA : feedbackB;
            const double* b = halfBand ? feedforwardA : feedforwardB;
            const double in = halfBand ? (double) (float) x : x;

            double y = (b[0] * xs[0] - a[0] * ys[0]) + (halfBand ? gainA : gainB) * in;

            for (int i = 1; i < 16; ++i)
                y = y + (b[i] * xs[i] - a[i] * ys[i]);

            for (int i = 15; i > 0; --i)
            {
                xs[i] = xs[i - 1];
                ys[i] = ys[i - 1];
            }

            xs[0] = in;
            ys[0] = y;

            if (halfBand)
                return std::abs (y) > 1.0e-6 ? (double) (float) y : 0.0;

            return std::abs (y) > 1.0e-7 ? y : 0.0;
        }

        bool isAtRest() const
        {
            for (int i = 0; i < 16; ++i)
                if (std::abs (xs[i]) > BF_IIRFilter16::restLevel || std::abs (ys[i]) > BF_IIRFilter16::restLevel)
                    return false;

            return true;
        }

        void clear() { *this = ShiftingReference (set); }

        Set set;
        double xs[16] {}, ys[16] {};
    };

    bool sameBits (double a, double b)
    {
        return std::memcmp (&a, &b, sizeof (double)) == 0;
    }
}

//==============================================================================
TEST (BF_IIRFilter16, FirstImpulseOutputIsTheInputGain)
{
    // Set B's gain lies below its own flush threshold, so it is probed with a larger impulse.
    struct Case { Set set; double impulse; double expected; };

    for (const auto& c : { Case { Set::halfBand, 1.0, (double) (float) gainA },
                           Case { Set::quarterBand, 100.0, gainB * 100.0 } })
    {
        auto f = makeFilter (c.set);
        EXPECT_EQ (run (f, c.set, c.impulse), c.expected);
    }
}

TEST (BF_IIRFilter16, ConstantInputSettlesToUnityForBothSets)
{
    for (auto set : { Set::halfBand, Set::quarterBand })
    {
        auto f = makeFilter (set);
        double y = 0.0;

        for (int n = 0; n < 20000; ++n)
            y = run (f, set, 1.0);

        EXPECT_NEAR (y, 1.0, 1.0e-9);
    }
}

TEST (BF_IIRFilter16, QuarterBandQuadrupleOversamplingPassesTheAudioBand)
{
    // Set B at 176400 Hz: the passband reaches about 22050 Hz, images above it are removed.
    struct Case { double hz; double minDb; double maxDb; };

    for (const auto& c : { Case { 1000.0, -0.01, 0.01 },
                           Case { 20000.0, -0.5, 0.5 },
                           Case { 30000.0, -200.0, -45.0 },
                           Case { 44100.0, -400.0, -100.0 } })
    {
        const double db = measuredGainDb (Set::quarterBand, c.hz / 176400.0);
        EXPECT_GE (db, c.minDb) << c.hz << " Hz";
        EXPECT_LE (db, c.maxDb) << c.hz << " Hz";
    }
}

TEST (BF_IIRFilter16, HalfBandCutsAtAQuarterOfItsRate)
{
    struct Case { double normalised; double minDb; double maxDb; };

    for (const auto& c : { Case { 0.1, -0.01, 0.01 },
                           Case { 0.2, -0.1, 0.1 },
                           Case { 0.25, -3.2, -2.8 },
                           Case { 0.32, -200.0, -60.0 } })
    {
        const double db = measuredGainDb (Set::halfBand, c.normalised);
        EXPECT_GE (db, c.minDb) << c.normalised;
        EXPECT_LE (db, c.maxDb) << c.normalised;
    }
}

TEST (BF_IIRFilter16, FlushesSmallOutputsButKeepsTheTrueHistory)
{
    // An impulse whose first output lies just below or above the threshold. Later outputs must
    // follow the scaled impulse response: set A's a2 is 2.17, so a history holding the flushed 0
    // instead of the true first output would put the third output off by about 2 % (set B's
    // a1 of -8 would show it at once).
    struct Case { Set set; double threshold; double factor; bool flushed; };

    for (const auto& c : { Case { Set::halfBand, 1.0e-6, 0.999, true },
                           Case { Set::halfBand, 1.0e-6, -0.999, true },
                           Case { Set::halfBand, 1.0e-6, 1.001, false },
                           Case { Set::quarterBand, 1.0e-7, 0.999, true },
                           Case { Set::quarterBand, 1.0e-7, -0.999, true },
                           Case { Set::quarterBand, 1.0e-7, 1.001, false } })
    {
        const double gain = c.set == Set::halfBand ? gainA : gainB;
        const double impulse = c.factor * c.threshold / gain;

        auto probe = makeFilter (c.set);
        auto unit = makeFilter (c.set);
        std::vector<double> scaled, reference;

        for (int n = 0; n < 64; ++n)
        {
            scaled.push_back (run (probe, c.set, n == 0 ? impulse : 0.0));
            reference.push_back (run (unit, c.set, n == 0 ? 100.0 : 0.0) * impulse / 100.0);
        }

        if (c.flushed)
            EXPECT_EQ (scaled[0], 0.0) << c.factor;
        else
            EXPECT_NE (scaled[0], 0.0) << c.factor;

        // Loose enough for set A's float output and set B's cancellation; a flushed history is
        // off by per cent.
        const double tolerance = 1.0e-6;

        for (int n = 1; n < 64; ++n)
            if (scaled[(size_t) n] != 0.0)
                EXPECT_NEAR (scaled[(size_t) n] / reference[(size_t) n], 1.0, tolerance) << "step " << n;

        EXPECT_NE (scaled[2], 0.0);
    }
}

TEST (BF_IIRFilter16, ClearRemovesANonFiniteHistory)
{
    // A NaN in the history would otherwise stay there for ever (and, being no larger than the
    // flush threshold in any comparison, come out as silence).
    for (auto set : { Set::halfBand, Set::quarterBand })
    {
        for (double bad : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
        {
            auto poisoned = makeFilter (set);
            auto fresh = makeFilter (set);

            for (int n = 0; n < 100; ++n)
                run (poisoned, set, n == 50 ? bad : std::sin (0.1 * n));

            poisoned.clear();

            for (int n = 0; n < 500; ++n)
            {
                const double x = std::sin (0.05 * n);
                ASSERT_EQ (run (poisoned, set, x), run (fresh, set, x)) << "step " << n;
            }
        }
    }
}

TEST (BF_IIRFilter16, MatchesTheShiftingReferenceBitForBit)
{
    // Runs of random audio, of exact zeros, of small values near the flush thresholds, of loud
    // values, and random clears (after which the filter is at rest), long enough for the ring
    // to wrap many times. Set B returns the double sum itself and so shows a difference in the
    // last bit at once; set A's float output hides most of them but is what the host hears.
    for (auto set : { Set::quarterBand, Set::halfBand })
    {
        for (std::uint32_t seed = 1; seed <= 8; ++seed)
        {
            std::mt19937 rng (seed);
            std::uniform_real_distribution<double> unit (-1.0, 1.0);
            std::uniform_int_distribution<int> kindOf (0, 3), lengthOf (1, 400), clearOneIn (0, 499);

            auto f = makeFilter (set);
            ShiftingReference reference (set);
            int n = 0;

            while (n < 60000)
            {
                const int kind = kindOf (rng);
                const double scale = kind == 0 ? 1.0 : kind == 1 ? 0.0 : kind == 2 ? 1.0e-3 : 1.0e4;

                for (int i = lengthOf (rng); i > 0; --i, ++n)
                {
                    if (clearOneIn (rng) == 0)
                    {
                        f.clear();
                        reference.clear();
                    }

                    const double x = scale * unit (rng);
                    const double y = run (f, set, x);
                    const double expected = reference.process (x);

                    ASSERT_TRUE (sameBits (y, expected)) << "seed " << seed << ", step " << n << ": " << y << " vs " << expected;
                    ASSERT_EQ (f.isAtRest(), reference.isAtRest()) << "seed " << seed << ", step " << n;
                }
            }
        }
    }
}

TEST (BF_IIRFilter16, ComesToRestAfterASignalUnderFlushToZero)
{
    // The audio thread runs with flush-to-zero and denormals-are-zero; there the recursion never
    // reaches exact zeros, so rest must be found above the values it cycles through.
    const unsigned int savedCsr = _mm_getcsr();
    _mm_setcsr (savedCsr | 0x8040);

    for (unsigned seed = 0; seed < 40; ++seed)
    {
        auto f = makeFilter (Set::halfBand);
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> unit (-1.0f, 1.0f);
        const float scale = std::pow (10.0f, (float) (seed % 8) - 4.0f);

        for (int i = 0; i < 2000; ++i)
            f.processHalfBand (unit (rng) * scale);

        int n = 0;

        for (; n < 10000 && ! f.isAtRest(); ++n)
            f.processHalfBand (0.0f);

        EXPECT_LT (n, 10000) << "seed " << seed;

        for (int i = 0; i < 5000; ++i)
            ASSERT_EQ (f.processHalfBand (0.0f), 0.0f) << "at rest, zeros stay zeros";

        EXPECT_TRUE (f.isAtRest());
    }

    _mm_setcsr (savedCsr);
}
