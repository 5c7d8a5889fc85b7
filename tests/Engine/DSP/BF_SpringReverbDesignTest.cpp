#include "BF_SpringReverb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>

namespace
{
    constexpr double twoPi = 6.283185307179586;

    std::unique_ptr<BF_SpringReverb> designedSpring (double echo, double cutoff, bool spread, bool family44k)
    {
        auto spring = std::make_unique<BF_SpringReverb>();
        spring->setSampleRate (family44k);
        spring->buildModes (echo, cutoff, spread);
        return spring;
    }

    /** A mode's frequency in hertz: omega = Omega * X and T = 1 / (rate * X). */
    double modeHertz (const BF_SpringReverb& spring, double omega)
    {
        return omega * spring.getTimeStep() * spring.getSampleRate() / twoPi;
    }

    void applyDefaults (BF_SpringReverb& spring)
    {
        static constexpr float bands[] = { -5.0f, -2.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f };
        spring.applyBoing (90.0);
        spring.updateDecay (50.0, 80.0);
        for (int b = 0; b < 7; ++b)
            spring.setBandGain (b, bands[b]);
    }

    /** The invariants every design must keep, whatever its settings. */
    void expectConsistent (const BF_SpringReverb& spring)
    {
        EXPECT_TRUE (spring.ready.load());
        const int n = spring.getNumModes();
        EXPECT_GE (n, 0);
        EXPECT_LE (n, BF_SpringReverb::maxModes);
        EXPECT_EQ (n % 4, 0);
        EXPECT_EQ (spring.getBandEnd (6), n);
        EXPECT_TRUE (std::isfinite (spring.getInputGain()));

        int previous = 0;
        for (int b = 0; b < 7; ++b)
        {
            EXPECT_GE (spring.getBandEnd (b), previous) << "band " << b;
            EXPECT_LE (spring.getBandEnd (b), n) << "band " << b;
            previous = spring.getBandEnd (b);
        }

        for (int i = 1; i < n; ++i)
            ASSERT_LE (spring.getBaseFrequencies()[i - 1], spring.getBaseFrequencies()[i]) << "mode " << i;
    }
}

//==============================================================================
struct WorkedExample
{
    bool family44k;
    int n1, n2, k, modes;
    std::array<int, 7> bandEnds;
    double inputGain, gainTolerance;
};

class SpringDesignWorkedExample : public ::testing::TestWithParam<WorkedExample> {};

TEST_P (SpringDesignWorkedExample, MatchesCountsBandEndsAndInputGain)
{
    const auto& ex = GetParam();
    const auto spring = designedSpring (0.8, 5.5, false, ex.family44k);
    const auto& report = spring->getDesignReport();

    EXPECT_TRUE (spring->ready.load());
    EXPECT_EQ (report.lowerCount, ex.n1);
    EXPECT_EQ (report.upperCount, ex.n2);
    EXPECT_EQ (report.transition, ex.k);
    EXPECT_EQ (spring->getNumModes(), ex.modes);

    for (int b = 0; b < 7; ++b)
        EXPECT_EQ (spring->getBandEnd (b), ex.bandEnds[(size_t) b]) << "band " << b;

    EXPECT_NEAR (spring->getInputGain(), ex.inputGain, ex.gainTolerance);
}

INSTANTIATE_TEST_SUITE_P (Rates, SpringDesignWorkedExample, ::testing::Values (
    WorkedExample { true,  1452, 1362, 1065, 2792, { 47, 105, 194, 363, 898, 2543, 2792 }, 3.6992e-05, 0.00005e-05 },
    WorkedExample { false, 1478, 1387, 1065, 2844, { 47, 105, 194, 363, 898, 2543, 2844 }, 3.954e-05, 0.0005e-05 }));

TEST (SpringDesign, WorkedExampleCandidatesAndTimeStep)
{
    const auto spring = designedSpring (0.8, 5.5, false, true);
    EXPECT_EQ (spring->getDesignReport().candidates, 2814);

    // X about 9.9016e-06 at a 5.5 kHz cutoff, so T = 1 / (22050 X).
    EXPECT_NEAR (1.0 / (spring->getTimeStep() * 22050.0), 9.9016e-06, 0.0001e-06);
}

TEST (SpringDesign, LargestDialSettingsStayJustBelowTheCap)
{
    const auto spring = designedSpring (1.0, 6.0, false, false);
    EXPECT_EQ (spring->getDesignReport().candidates, 3254);
    expectConsistent (*spring);
    EXPECT_GT (spring->getNumModes(), 3200);
}

TEST (SpringDesign, MoreCandidatesThanFitKeepsTheLowest)
{
    // Beyond the dials: more candidates than the arrays hold.
    const auto spring = designedSpring (1.0, 7.0, false, false);
    ASSERT_GT (spring->getDesignReport().candidates, BF_SpringReverb::maxModes);
    expectConsistent (*spring);
    EXPECT_GE (spring->getNumModes(), BF_SpringReverb::maxModes - 32);

    // The highest candidates go: the kept spectrum ends well below the one of the
    // full candidate set (about 0.85 of Nyquist).
    const double top = modeHertz (*spring, spring->getBaseFrequencies()[spring->getNumModes() - 1]);
    EXPECT_LT (top, 0.8 * 12000.0);
    EXPECT_GE (modeHertz (*spring, spring->getBaseFrequencies()[0]), 20.0);
}

TEST (SpringDesign, SpreadChangesFrequenciesButNotCounts)
{
    for (bool family44k : { true, false })
    {
        const auto plain = designedSpring (0.8, 5.5, false, family44k);
        const auto spread = designedSpring (0.8, 5.5, true, family44k);

        EXPECT_EQ (plain->getDesignReport().lowerCount, spread->getDesignReport().lowerCount);
        EXPECT_EQ (plain->getDesignReport().upperCount, spread->getDesignReport().upperCount);
        EXPECT_EQ (plain->getDesignReport().transition, spread->getDesignReport().transition);

        const int n = std::min (plain->getNumModes(), spread->getNumModes());
        int differing = 0;
        for (int i = 0; i < n; ++i)
            differing += plain->getBaseFrequencies()[i] != spread->getBaseFrequencies()[i] ? 1 : 0;

        EXPECT_GT (differing, n / 2);
    }
}

TEST (SpringDesign, LongerEchoAndHigherCutoffGiveMoreModes)
{
    const auto base = designedSpring (0.5, 4.5, false, true);
    const auto longer = designedSpring (0.9, 4.5, false, true);
    const auto higher = designedSpring (0.5, 5.5, false, true);

    EXPECT_GT (longer->getNumModes(), base->getNumModes());
    EXPECT_GT (higher->getNumModes(), base->getNumModes());
    EXPECT_DOUBLE_EQ (longer->getTimeStep(), base->getTimeStep());   // echo time moves only the length
    EXPECT_GT (higher->getTimeStep(), base->getTimeStep());          // a smaller X gives a longer step
}

TEST (SpringDesign, DialRangeDesignsKeepTheirStatedBounds)
{
    for (bool family44k : { true, false })
        for (double echo : { 0.0, 0.5, 1.0 })
            for (double cutoff : { 3.0, 4.5, 6.0 })
                for (bool spread : { false, true })
                {
                    SCOPED_TRACE (::testing::Message() << "echo " << echo << " cutoff " << cutoff
                                                       << " spread " << spread << " 44k " << family44k);
                    const auto spring = designedSpring (echo, cutoff, spread, family44k);
                    const auto& report = spring->getDesignReport();
                    expectConsistent (*spring);

                    EXPECT_GE (report.lowerCount, 640);
                    EXPECT_LE (report.lowerCount, 1690);
                    EXPECT_GE (report.upperCount, 640);
                    EXPECT_LE (report.upperCount, 1690);
                    EXPECT_LT (report.transition - 1, report.upperCount);
                    EXPECT_LT (report.candidates, BF_SpringReverb::maxModes);
                    EXPECT_GT (spring->getInputGain(), 0.0f);

                    const double nyquist = spring->getSampleRate() * 0.5;
                    const int n = spring->getNumModes();
                    const double top = modeHertz (*spring, spring->getBaseFrequencies()[n - 1]);
                    EXPECT_GE (top, 0.79 * nyquist);
                    EXPECT_LE (top, 0.9 * nyquist);
                    EXPECT_GE (modeHertz (*spring, spring->getBaseFrequencies()[0]), 20.0);

                    int start = 0;
                    for (int b = 0; b < 7; ++b)
                    {
                        EXPECT_GT (spring->getBandEnd (b) - start, 20) << "band " << b;
                        start = spring->getBandEnd (b);
                    }
                }
}

TEST (SpringDesign, SecondDesignLeavesNoTraceOfTheFirst)
{
    auto reused = designedSpring (1.0, 6.0, true, false);
    applyDefaults (*reused);
    float o0, o1;
    for (int i = 0; i < 500; ++i)
        reused->processSample (i == 0 ? 0.5f : 0.0f, o0, o1);

    reused->setSampleRate (true);
    reused->buildModes (0.8, 5.5, false);

    const auto fresh = designedSpring (0.8, 5.5, false, true);

    EXPECT_EQ (reused->getNumModes(), fresh->getNumModes());
    EXPECT_EQ (reused->getInputGain(), fresh->getInputGain());
    EXPECT_EQ (reused->getTimeStep(), fresh->getTimeStep());
    EXPECT_FALSE (reused->isActive());
    EXPECT_EQ (reused->getSilenceTracker(), 0.0f);

    for (int b = 0; b < 7; ++b)
        EXPECT_EQ (reused->getBandEnd (b), fresh->getBandEnd (b));

    const auto sameFloats = [] (const float* a, const float* b)
    { return std::equal (a, a + BF_SpringReverb::maxModes, b); };
    const auto sameDoubles = [] (const double* a, const double* b)
    { return std::equal (a, a + BF_SpringReverb::maxModes, b); };

    EXPECT_TRUE (sameDoubles (reused->getBaseFrequencies(), fresh->getBaseFrequencies()));
    EXPECT_TRUE (sameDoubles (reused->getModeFrequencies(), fresh->getModeFrequencies()));
    for (int out = 0; out < 2; ++out)
    {
        EXPECT_TRUE (sameFloats (reused->getWeights (out), fresh->getWeights (out)));
        EXPECT_TRUE (sameFloats (reused->getBaseWeights (out), fresh->getBaseWeights (out)));
    }
    EXPECT_TRUE (sameFloats (reused->getCoefA1(), fresh->getCoefA1()));
    EXPECT_TRUE (sameFloats (reused->getCoefA2(), fresh->getCoefA2()));
    EXPECT_TRUE (sameFloats (reused->getCoefB(), fresh->getCoefB()));
    EXPECT_TRUE (sameFloats (reused->getState (1), fresh->getState (1)));
    EXPECT_TRUE (sameFloats (reused->getState (2), fresh->getState (2)));

    // The detuning sequence alone carries over.
    EXPECT_NE (reused->getLogisticState(), fresh->getLogisticState());
}

//==============================================================================
struct BadSettings
{
    const char* what;
    double echo, cutoff;
    bool setRate;
    bool expectModes;
};

class SpringDesignBadSettings : public ::testing::TestWithParam<BadSettings> {};

TEST_P (SpringDesignBadSettings, LeavesAConsistentSpringThatRunsAndIsReady)
{
    const auto& bad = GetParam();
    SCOPED_TRACE (bad.what);

    // A spring that held a good design first, so leftovers would show.
    auto spring = designedSpring (0.8, 5.5, false, false);
    applyDefaults (*spring);

    if (! bad.setRate)
        spring = std::make_unique<BF_SpringReverb>();

    spring->buildModes (bad.echo, bad.cutoff, false);
    expectConsistent (*spring);
    EXPECT_EQ (spring->getNumModes() > 0, bad.expectModes);

    if (! bad.expectModes)
    {
        EXPECT_EQ (spring->getInputGain(), 0.0f);
        for (int b = 0; b < 7; ++b)
            EXPECT_EQ (spring->getBandEnd (b), 0);
    }

    applyDefaults (*spring);
    for (int out = 0; out < 2; ++out)
        for (int i = 0; i < spring->getNumModes(); ++i)
            ASSERT_TRUE (std::isfinite (spring->getWeights (out)[i])) << "mode " << i;

    float o0 = 0.0f, o1 = 0.0f;
    for (int i = 0; i < 2000; ++i)
    {
        spring->processSample (i == 0 ? 0.5f : 0.0f, o0, o1);
        ASSERT_TRUE (std::isfinite (o0) && std::isfinite (o1)) << "sample " << i;
        if (! bad.expectModes)
            ASSERT_TRUE (o0 == 0.0f && o1 == 0.0f);
    }

    // A good design afterwards is unaffected.
    spring->setSampleRate (true);
    spring->buildModes (0.8, 5.5, false);
    EXPECT_EQ (spring->getNumModes(), 2792);
    EXPECT_EQ (spring->getBandEnd (5), 2543);
}

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P (Cases, SpringDesignBadSettings, ::testing::Values (
    BadSettings { "cutoff zero",              0.8,   0.0,  true,  false },
    BadSettings { "cutoff negative",          0.8,  -5.5,  true,  false },
    BadSettings { "cutoff NaN",               0.8,   notANumber,  true,  false },
    BadSettings { "cutoff infinite",          0.8,   infinity,  true,  false },
    BadSettings { "echo NaN",                 notANumber,   5.5,  true,  false },
    BadSettings { "echo infinite",            infinity,   5.5,  true,  false },
    BadSettings { "echo minus infinite",     -infinity,   5.5,  true,  false },
    BadSettings { "zero length spring",      -2.5,   5.5,  true,  false },
    BadSettings { "negative length spring",  -10.0,  5.5,  true,  false },
    BadSettings { "far too many modes",      200.0,  5.5,  true,  false },
    BadSettings { "cutoff far too high",      0.8, 1000.0, true,  false },
    BadSettings { "rate never set",           0.8,   5.5,  false, false },
    BadSettings { "a handful of modes",      -2.49,  5.5,  true,  true },   // bands start below index 4
    BadSettings { "very low cutoff",          0.8,  0.05,  true,  true },
    BadSettings { "very long echo",           10.0,  5.5,  true,  true }));
