#include "BF_IIRFilter16.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <vector>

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
