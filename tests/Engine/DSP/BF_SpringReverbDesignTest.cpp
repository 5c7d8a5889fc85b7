/*
 * Checks the design half of BF_SpringReverb: what buildModes leaves in the mode arrays, band ends,
 * input gain and report for a given echo, cutoff, spread and rate. Every test starts from
 * designedSpring, and expectConsistent holds the rules that good and rejected designs share.
 * Expected values are fixed worked numbers, bounds over the dial range, or the result of
 * referenceDesign, which repeats the mode selection by sorting the whole candidate list. The later
 * tests redesign a used spring and pass it unusable settings, to show that one design does not
 * leak into the next.
 */
#include "BF_SpringReverb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace
{
    constexpr double twoPi = 6.283185307179586;

    // The rate has to be set before buildModes, because the design derives its time step and mode
    // counts from it. True selects 22050 Hz and false 24000 Hz. Detuning, decay and band gains are
    // left untouched.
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
        // Since T * rate = 1 / X, this divides omega by X and by two pi. With X = 9.9016e-06, an
        // omega of about 0.001244 comes out as 20 Hz, the floor below which candidates are
        // dropped.
        return omega * spring.getTimeStep() * spring.getSampleRate() / twoPi;
    }

    // Needs a spring that has been through buildModes, because the band gains scale weights
    // between the band ends that the design set. It is also run on designs without modes, where it
    // must leave nothing to ring.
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
        // A rejected design has to raise the flag too, otherwise a thread polling it would wait
        // forever.
        EXPECT_TRUE (spring.ready.load());
        const int n = spring.getNumModes();
        EXPECT_GE (n, 0);
        EXPECT_LE (n, BF_SpringReverb::maxModes);
        // The kernel adds the modes up in four partial sums, so the count is kept a multiple of
        // four. Zero satisfies this as well.
        EXPECT_EQ (n % 4, 0);
        EXPECT_EQ (spring.getBandEnd (6), n);
        EXPECT_TRUE (std::isfinite (spring.getInputGain()));

        // Band ends may repeat but not fall. A band with equal start and end is simply empty,
        // which happens when a design has no mode between two edges.
        int previous = 0;
        for (int b = 0; b < 7; ++b)
        {
            EXPECT_GE (spring.getBandEnd (b), previous) << "band " << b;
            EXPECT_LE (spring.getBandEnd (b), n) << "band " << b;
            previous = spring.getBandEnd (b);
        }

        // Starting at 1 makes this a no-op for an empty design. A failed ASSERT here returns from
        // this helper only, so the calling test carries on.
        for (int i = 1; i < n; ++i)
            ASSERT_LE (spring.getBaseFrequencies()[i - 1], spring.getBaseFrequencies()[i]) << "mode " << i;
    }
}

//==============================================================================
struct WorkedExample
{
    bool family44k;
    // Expected lowerCount, upperCount, transition and final mode count. The final count is below
    // the sum of the first two: 1452 + 1362 = 2814 candidates leave 2792 modes, as the 20 Hz floor
    // and the rounding to a multiple of four take 22 away.
    int n1, n2, k, modes;
    std::array<int, 7> bandEnds;
    // The tolerance is half a unit in the last digit given for the gain: 3.6992e-05 is checked to
    // 0.00005e-05, and 3.954e-05, known to one digit less, to 0.0005e-05.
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

// The first six band ends agree between the rates because the band edges sit at fixed frequencies
// and X does not depend on the rate. The 52 extra modes at 24000 Hz all land in the top band,
// which grows from 249 to 301 modes.
INSTANTIATE_TEST_SUITE_P (Rates, SpringDesignWorkedExample, ::testing::Values (
    WorkedExample { true,  1452, 1362, 1065, 2792, { 47, 105, 194, 363, 898, 2543, 2792 }, 3.6992e-05, 0.00005e-05 },
    WorkedExample { false, 1478, 1387, 1065, 2844, { 47, 105, 194, 363, 898, 2543, 2844 }, 3.954e-05, 0.0005e-05 }));

TEST (SpringDesign, WorkedExampleCandidatesAndTimeStep)
{
    const auto spring = designedSpring (0.8, 5.5, false, true);
    // Candidates are counted before the floor and the rounding, so this is the plain sum 1452 +
    // 1362 and not the 2792 modes that remain.
    EXPECT_EQ (spring->getDesignReport().candidates, 2814);

    // X about 9.9016e-06 at a 5.5 kHz cutoff, so T = 1 / (22050 X).
    EXPECT_NEAR (1.0 / (spring->getTimeStep() * 22050.0), 9.9016e-06, 0.0001e-06);
}

TEST (SpringDesign, LargestDialSettingsStayJustBelowTheCap)
{
    const auto spring = designedSpring (1.0, 6.0, false, false);
    EXPECT_EQ (spring->getDesignReport().candidates, 3254);
    expectConsistent (*spring);
    // From 3254 candidates, the floor and the rounding together may remove at most 53 for this to
    // hold.
    EXPECT_GT (spring->getNumModes(), 3200);
}

TEST (SpringDesign, MoreCandidatesThanFitKeepsTheLowest)
{
    // Beyond the dials: more candidates than the arrays hold.
    const auto spring = designedSpring (1.0, 7.0, false, false);
    // Stops the test if the settings no longer overflow the arrays, since the checks below would
    // then say nothing about the cap.
    ASSERT_GT (spring->getDesignReport().candidates, BF_SpringReverb::maxModes);
    expectConsistent (*spring);
    // A capped design does not fill the arrays completely. Candidates under 20 Hz are zeroed, sort
    // to the front and still use up places among the lowest maxModes, and the count is then
    // rounded down to a multiple of four. The margin of 32 covers both.
    EXPECT_GE (spring->getNumModes(), BF_SpringReverb::maxModes - 32);

    // The highest candidates go: the kept spectrum ends well below the one of the
    // full candidate set (about 0.85 of Nyquist).
    const double top = modeHertz (*spring, spring->getBaseFrequencies()[spring->getNumModes() - 1]);
    // The limit is 9600 Hz, while a full spectrum would reach about 0.85 * 12000 = 10200 Hz.
    // Dropping low modes instead of high ones would leave the top near 10200 Hz and fail here.
    EXPECT_LT (top, 0.8 * 12000.0);
    EXPECT_GE (modeHertz (*spring, spring->getBaseFrequencies()[0]), 20.0);
}

namespace
{
    /** What a design keeps, computed the plain way: every candidate of both branches, the
        floor, a sort of the whole list, then the lowest maxModes copied. */
    struct ReferenceDesign
    {
        int numModes = 0;
        // These arrays are maxModes long and zero past the copied modes. Up to three copied modes
        // can lie beyond numModes, because rounding lowers the count without erasing entries.
        std::vector<double> frequency;
        std::vector<float> weight0, weight1;
        std::array<int, 7> bandEnds {};
        int highestKeptIndex = -1;   // largest wave-number index within its branch among the kept
    };

    // Geometry and branch frequencies come from the class itself, so a comparison with this does
    // not test those formulas. What it checks independently is the weights, the floor, the order,
    // the cut at maxModes and the band ends.
    ReferenceDesign referenceDesign (double rate, double echo, double cutoff, bool spread)
    {
        constexpr double pi = 3.141592653589793;
        constexpr int maxModes = BF_SpringReverb::maxModes;
        const auto g = BF_SpringReverb::geometry (rate, echo, cutoff, spread);
        ReferenceDesign ref;
        ref.frequency.assign (maxModes, 0.0);
        ref.weight0.assign (maxModes, 0.0f);
        ref.weight1.assign (maxModes, 0.0f);

        // Unusable geometry yields zero modes, zeroed arrays and band ends of zero, the same
        // result the bad settings test expects from the class.
        if (! g.usable)
            return ref;

        struct Record { double frequency, weight0, weight1; int index; };
        const auto branch = [&] (int count, bool upper)
        {
            std::vector<Record> table;
            for (int k = 0; k < count; ++k)
            {
                // Wave numbers start at pi, not zero. For k = 0 the two output weights are cos
                // (0.98 pi) = -0.998 and cos (0.96 pi) = -0.992; the small difference in position
                // drives the outputs apart as k grows.
                const double kappa = (k + 1.0) * pi;
                table.push_back ({ BF_SpringReverb::branchFrequency (g, k, upper), std::cos (kappa * 0.98), std::cos (kappa * 0.96), k });
            }
            return table;
        };

        const auto lower = branch (g.lowerCount, false);
        const auto upper = branch (g.upperCount, true);
        std::vector<Record> modes;
        const auto append = [&modes] (const std::vector<Record>& table, int from, int to, double scale)
        {
            for (int k = from; k < to; ++k)
                modes.push_back ({ table[(size_t) k].frequency, table[(size_t) k].weight0 * scale, table[(size_t) k].weight1 * scale, k });
        };

        // Entries before transition - 1 keep their weight and the rest are scaled by 1.7. With a
        // transition of 1065, the first 1064 of each branch stay plain, leaving 388 of 1452 lower
        // and 298 of 1362 upper modes scaled. The clamps cover a transition of zero and an upper
        // branch shorter than the plain run.
        const int below = std::max (g.transition - 1, 0);
        append (lower, 0, below, 1.0);
        append (upper, 0, std::min (below, g.upperCount), 1.0);
        append (lower, below, g.lowerCount, 1.7);
        append (upper, std::min (below, g.upperCount), g.upperCount, 1.7);

        // Modes under 20 Hz are zeroed, not erased. That matters once the list is longer than
        // maxModes: the zeros sort first and each one pushes a high mode out of the range copied
        // below.
        for (auto& mode : modes)
            if (mode.frequency < g.X * twoPi * 20.0)
                mode = { 0.0, 0.0, 0.0, 0 };

        std::sort (modes.begin(), modes.end(), [] (const Record& a, const Record& b) { return a.frequency < b.frequency; });

        int copied = 0;
        for (int r = 0; r < std::min ((int) modes.size(), maxModes); ++r)
        {
            // Skips the zeroed records. Genuine modes lie far above this limit: at X = 9.9016e-06
            // the 20 Hz floor is already about 0.00124.
            if (modes[(size_t) r].frequency > 1e-06)
            {
                ref.frequency[(size_t) copied] = modes[(size_t) r].frequency;
                // Scaling by 1.7 happens in double and the narrowing to float comes last.
                // Narrowing earlier could change the final bit, and the tests compare these values
                // for exact equality.
                ref.weight0[(size_t) copied] = (float) modes[(size_t) r].weight0;
                ref.weight1[(size_t) copied] = (float) modes[(size_t) r].weight1;
                ref.highestKeptIndex = std::max (ref.highestKeptIndex, modes[(size_t) r].index);
                ++copied;
            }
        }

        // A copied count of 2794, for instance, becomes 2792, with two more entries left in the
        // arrays but outside the processed count.
        ref.numModes = copied - copied % 4;
        // Six edges in hertz separate seven bands. The top band has no upper edge and ends at the
        // mode count.
        static constexpr double edges[] = { 150.0, 355.0, 710.0, 1410.0, 2830.0, 5650.0 };

        for (int b = 0; b < 6; ++b)
        {
            // Finds the index of the last mode inside the band, not one past it. If modes 0 to 47
            // lie under 150 Hz, the end is 47, and read as an exclusive end it places mode 47 in
            // the next band.
            int last = -1;
            for (int i = 0; i < ref.numModes; ++i)
                if (ref.frequency[(size_t) i] < edges[b] * (g.X * twoPi) && (b == 0 || ref.frequency[(size_t) i] >= edges[b - 1] * (g.X * twoPi)))
                    last = i;
            // An empty band takes over the end of the band below, or zero for the lowest, which
            // keeps the ends from falling.
            ref.bandEnds[(size_t) b] = last >= 0 ? last : (b == 0 ? 0 : ref.bandEnds[(size_t) b - 1]);
        }

        ref.bandEnds[6] = ref.numModes;
        return ref;
    }
}

TEST (SpringDesign, CappedDesignsKeepExactlyWhatTheWholeCandidateListGives)
{
    // beyondCap states whether the settings should produce more than maxModes candidates. It is
    // checked per case, so a change in the counts cannot quietly turn an overflow case into an
    // ordinary one.
    struct Case { bool family44k; double echo, cutoff; bool spread, beyondCap; };
    static constexpr Case cases[] = {
        { false, 1.0,  6.5,  false, true  },   // just past the cap
        { false, 1.0,  7.0,  true,  true  },
        { false, 1.0,  9.0,  false, true  },   // upper branch alone past the cap
        { true,  1.0,  12.0, true,  true  },
        { true,  10.0, 5.5,  false, true  },   // both branches past the cap
        { false, 40.0, 3.0,  true,  true  },
        { true,  0.8,  5.5,  false, false },   // the defaults, well inside it
        { false, 1.0,  6.0,  true,  false },   // the largest dial settings
    };

    int highestKeptIndex = -1;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "echo " << c.echo << " cutoff " << c.cutoff << " spread " << c.spread
                                           << " 44k " << c.family44k);
        const auto spring = designedSpring (c.echo, c.cutoff, c.spread, c.family44k);
        const auto ref = referenceDesign (spring->getSampleRate(), c.echo, c.cutoff, c.spread);
        EXPECT_EQ (spring->getDesignReport().candidates > BF_SpringReverb::maxModes, c.beyondCap);

        ASSERT_EQ (spring->getNumModes(), ref.numModes);
        // Keeps the comparison from passing on two empty or nearly empty designs.
        ASSERT_GT (ref.numModes, 2000);
        highestKeptIndex = std::max (highestKeptIndex, ref.highestKeptIndex);

        for (int b = 0; b < 7; ++b)
            EXPECT_EQ (spring->getBandEnd (b), ref.bandEnds[(size_t) b]) << "band " << b;

        // The whole arrays, so nothing is left past the kept modes either.
        for (int i = 0; i < BF_SpringReverb::maxModes; ++i)
        {
            ASSERT_EQ (spring->getBaseFrequencies()[i], ref.frequency[(size_t) i]) << "mode " << i;
            ASSERT_EQ (spring->getBaseWeights (0)[i], ref.weight0[(size_t) i]) << "mode " << i;
            ASSERT_EQ (spring->getBaseWeights (1)[i], ref.weight1[(size_t) i]) << "mode " << i;
            // No band gain has been set yet, so the working weights must still equal the designed
            // ones, bit for bit and over the whole array.
            ASSERT_EQ (spring->getWeights (0)[i], ref.weight0[(size_t) i]) << "mode " << i;
            ASSERT_EQ (spring->getWeights (1)[i], ref.weight1[(size_t) i]) << "mode " << i;
        }
    }

    // Neither branch ascends (the lower one falls to zero at the crossover and rises
    // again), so kept modes can lie past the first maxModes wave numbers of a branch: a
    // design that cut each branch there would differ from the full list.
    EXPECT_GE (highestKeptIndex, BF_SpringReverb::maxModes);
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

        // Spread moves frequencies, so the floor may drop a different number of modes from each
        // design. The shorter length keeps the comparison within the modes of both.
        const int n = std::min (plain->getNumModes(), spread->getNumModes());
        int differing = 0;
        for (int i = 0; i < n; ++i)
            differing += plain->getBaseFrequencies()[i] != spread->getBaseFrequencies()[i] ? 1 : 0;

        EXPECT_GT (differing, n / 2);
    }
}

TEST (SpringDesign, LongerEchoAndHigherCutoffGiveMoreModes)
{
    // The other two designs each change a single setting from this one, so a difference in mode
    // count or time step can be traced to echo or cutoff alone.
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
                    // The unscaled run of transition - 1 modes ends inside the upper branch, so at
                    // dial settings the clamp for a short upper branch has no effect.
                    EXPECT_LT (report.transition - 1, report.upperCount);
                    EXPECT_LT (report.candidates, BF_SpringReverb::maxModes);
                    EXPECT_GT (spring->getInputGain(), 0.0f);

                    const double nyquist = spring->getSampleRate() * 0.5;
                    const int n = spring->getNumModes();
                    const double top = modeHertz (*spring, spring->getBaseFrequencies()[n - 1]);
                    // At 22050 Hz the highest mode has to fall between about 8710 and 9923 Hz, and
                    // at 24000 Hz between 9480 and 10800 Hz.
                    EXPECT_GE (top, 0.79 * nyquist);
                    EXPECT_LE (top, 0.9 * nyquist);
                    EXPECT_GE (modeHertz (*spring, spring->getBaseFrequencies()[0]), 20.0);

                    int start = 0;
                    for (int b = 0; b < 7; ++b)
                    {
                        // With at least 21 modes per band, a gain ramp over a fifth of a band
                        // spans at least four modes.
                        EXPECT_GT (spring->getBandEnd (b) - start, 20) << "band " << b;
                        start = spring->getBandEnd (b);
                    }
                }
}

TEST (SpringDesign, SecondDesignLeavesNoTraceOfTheFirst)
{
    // The first design is the larger one and runs at the other rate. Its entries reach past the
    // mode count of the second, where leftovers would otherwise go unnoticed.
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
    // Redesigning also puts a ringing spring to sleep and resets its tracker; old state run
    // through new coefficients would be heard as noise.
    EXPECT_FALSE (reused->isActive());
    EXPECT_EQ (reused->getSilenceTracker(), 0.0f);

    for (int b = 0; b < 7; ++b)
        EXPECT_EQ (reused->getBandEnd (b), fresh->getBandEnd (b));

    // Compares all maxModes entries, not just the processed ones, so stale values behind the last
    // mode count as a failure.
    const auto sameFloats = [] (const float* a, const float* b)
    { return std::equal (a, a + BF_SpringReverb::maxModes, b); };
    const auto sameDoubles = [] (const double* a, const double* b)
    { return std::equal (a, a + BF_SpringReverb::maxModes, b); };

    EXPECT_TRUE (sameDoubles (reused->getBaseFrequencies(), fresh->getBaseFrequencies()));
    // The reused spring was detuned by applyBoing, so equality here shows that buildModes rewrites
    // the detuned frequencies as well as the designed ones.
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
    // When false, the case runs on a new spring whose rate is still zero. expectModes tells
    // whether the settings should still yield a playable design or an empty one.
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
        // Exactly zero, not merely small: the gain must not come out infinite or NaN when there
        // are no modes to derive it from.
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
        // The impulse of 0.5 is loud enough to wake a spring, so this covers an empty one being
        // driven and not just one left asleep.
        if (! bad.expectModes)
            ASSERT_TRUE (o0 == 0.0f && o1 == 0.0f);
    }

    // A good design afterwards is unaffected.
    spring->setSampleRate (true);
    spring->buildModes (0.8, 5.5, false);
    // The same numbers as the 22050 Hz worked example, now reached after a rejected or extreme
    // design.
    EXPECT_EQ (spring->getNumModes(), 2792);
    EXPECT_EQ (spring->getBandEnd (5), 2543);
}

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// NaN fails every ordered comparison, so a plain "not above zero" test written as x <= 0 would let
// it through; it needs its own cases. Echo -2.5 and -2.49 bracket the point where the spring's
// length reaches zero, the first giving no modes and the second a few.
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
