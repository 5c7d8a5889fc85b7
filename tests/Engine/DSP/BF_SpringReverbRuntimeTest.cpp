/*
 * Checks BF_SpringReverb once a design exists: the per-sample kernel, sleeping and waking, decay
 * times, detuning, band gains and the hand-over between threads. defaultSpring supplies a finished
 * spring, with its calls made in the order rate, design, boing, decay, bands. ScalarSpring copies
 * the coefficients and weights of such a spring and runs the same recursion in a plain loop, so
 * outputs and state can be compared bit by bit. The other tests read the coefficient, weight and
 * frequency arrays directly and turn them back into seconds, ratios or hertz.
 */
#include "BF_SpringReverb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace
{
    constexpr double twoPi = 6.283185307179586;
    // Gains in decibels for bands 0 to 6. They become factors of 10^(dB / 20), so -5 dB is about
    // 0.562, 0 dB is 1 and +1 dB is about 1.122.
    constexpr float defaultBands[] = { -5.0f, -2.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f };

    /** A spring at the default settings (echo 0.8, cutoff 5.5, no spread) with the
        calling order applied: boing, decay, then bands 0 to 6. */
    std::unique_ptr<BF_SpringReverb> defaultSpring (bool family44k = true, const float* bands = defaultBands)
    {
        auto spring = std::make_unique<BF_SpringReverb>();
        spring->setSampleRate (family44k);
        spring->buildModes (0.8, 5.5, false);
        spring->applyBoing (90.0);
        spring->updateDecay (50.0, 80.0);
        for (int b = 0; b < 7; ++b)
            spring->setBandGain (b, bands[b]);
        return spring;
    }

    // Negative zero counts as zero here, and a count of zero gives true, so the result means
    // something only for a spring that has modes.
    bool allZero (const float* data, int count)
    {
        return std::all_of (data, data + count, [] (float v) { return v == 0.0f; });
    }

    // Comparing bits is stricter than comparing floats: it tells -0.0 from 0.0, and it does not
    // treat two identical NaNs as different. Copying with memcpy avoids reading a float through an
    // integer pointer.
    uint32_t bitsOf (float v)
    {
        uint32_t u;
        std::memcpy (&u, &v, sizeof u);
        return u;
    }

    /** The kernel's arithmetic written as a plain loop: the same products, the same
        additions, the same four partial sums combined in the same order. */
    struct ScalarSpring
    {
        // Takes a snapshot of the coefficients and weights with silent state. Build it after decay
        // and band gains are set, because later changes to the spring do not reach the copy.
        explicit ScalarSpring (const BF_SpringReverb& s)
            : n (s.getNumModes()), gain (s.getInputGain()),
              a1 (s.getCoefA1(), s.getCoefA1() + n), a2 (s.getCoefA2(), s.getCoefA2() + n),
              b (s.getCoefB(), s.getCoefB() + n),
              w0 (s.getWeights (0), s.getWeights (0) + n), w1 (s.getWeights (1), s.getWeights (1) + n),
              y1 ((size_t) n, 0.0f), y2 ((size_t) n, 0.0f), y ((size_t) n, 0.0f)
        {
        }

        void process (float x, float& out0, float& out1)
        {
            const float xs = x * gain;
            float p0[4] = {}, p1[4] = {};
            for (int i = 0; i < n; ++i)
            {
                // Each mode is a two-pole recursion on its last two outputs plus the scaled input.
                // The brackets are part of the test: float addition is not associative, so another
                // grouping could differ in the last bit.
                const float v = (a2[(size_t) i] * y2[(size_t) i] + b[(size_t) i] * xs) + a1[(size_t) i] * y1[(size_t) i];
                y[(size_t) i] = v;
                // Mode i goes into partial sum i % 4, so modes 0, 4, 8 and so on share one sum. A
                // single running total would round differently.
                p0[i % 4] = p0[i % 4] + w0[(size_t) i] * v;
                p1[i % 4] = p1[i % 4] + w1[(size_t) i] * v;
            }
            const float s0 = ((p0[0] + p0[1]) + p0[2]) + p0[3];
            const float s1 = ((p1[0] + p1[1]) + p1[2]) + p1[3];
            // The output is the change in the weighted sum since the previous sample, so a
            // constant sum gives zero. The previous sums are therefore state, which a reset has to
            // clear along with y1 and y2.
            out0 = s0 - prev0;
            out1 = s1 - prev1;
            prev0 = s0;
            prev1 = s1;
            // After the two swaps y2 holds the former y1, y1 holds the new outputs, and y is left
            // with the oldest buffer, which the next call overwrites in full. No samples are
            // copied.
            std::swap (y2, y1);
            std::swap (y1, y);
        }

        // Has to stay the first member. Members are initialised in declaration order, and every
        // vector below takes its length from n.
        int n;
        float gain;
        std::vector<float> a1, a2, b, w0, w1, y1, y2, y;
        float prev0 = 0.0f, prev1 = 0.0f;
    };

    /** Index of the mode whose designed frequency lies nearest to `hertz`. */
    int modeNear (const BF_SpringReverb& spring, double hertz)
    {
        // Turns hertz into the unit of the stored frequencies. At X = 9.9016e-06, 1000 Hz becomes
        // about 0.0622.
        const double target = hertz * twoPi / (spring.getTimeStep() * spring.getSampleRate());
        const double* f = spring.getBaseFrequencies();
        const int n = spring.getNumModes();
        return (int) (std::min_element (f, f + n, [target] (double a, double b)
                                        { return std::abs (a - target) < std::abs (b - target); }) - f);
    }

    /** 60 dB decay time in seconds of one mode, measured from its recursion
        coefficient: -a2 = exp(-2 sigma T). */
    double decayTime (const BF_SpringReverb& spring, int mode)
    {
        // The coefficient a2 is negative and close to -1, so it is negated and widened to double
        // before the logarithm.
        const double sigmaT = -std::log (-(double) spring.getCoefA2()[mode]) * 0.5;
        // A loss of 60 dB is a factor of 1000 in amplitude. At 22050 Hz, a sigmaT of about
        // 0.0001316 gives 6.908 / (0.0001316 * 22050), or 2.38 seconds.
        return std::log (1000.0) / (sigmaT * spring.getSampleRate());
    }

    /** The gain currently applied to a mode. */
    float ratio (const BF_SpringReverb& spring, int i)
    {
        // Usable only where the designed weight is not zero; unused entries past the kept modes
        // would give 0 / 0.
        return spring.getWeights (0)[i] / spring.getBaseWeights (0)[i];
    }
}

//==============================================================================
TEST (SpringKernel, MatchesThePlainScalarLoopBitForBit)
{
    for (bool family44k : { true, false })
    {
        const auto spring = defaultSpring (family44k);
        ScalarSpring reference (*spring);
        // The partial sums in ScalarSpring match the kernel's only if the modes divide evenly into
        // groups of four.
        ASSERT_EQ (reference.n % 4, 0);

        // A fixed seed feeds both implementations the same noise on every run, so a mismatch can
        // be reproduced.
        std::mt19937 rng (7);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);

        for (int t = 0; t < 3000; ++t)
        {
            // Loud noise, then an impulse tail, so both the driven and the ringing paths run.
            const float x = t < 1000 ? noise (rng) : (t == 1500 ? 0.5f : 0.0f);
            float s0, s1, r0, r1;
            spring->processSample (x, s0, s1);
            reference.process (x, r0, r1);
            // A sleeping spring returns zeros while the reference keeps ringing, so falling asleep
            // would show up as an arithmetic mismatch. This check names the real cause first.
            ASSERT_TRUE (spring->isActive());
            ASSERT_EQ (bitsOf (s0), bitsOf (r0)) << "sample " << t;
            ASSERT_EQ (bitsOf (s1), bitsOf (r1)) << "sample " << t;
        }

        // State 1 holds the latest mode outputs and state 2 the ones before. Comparing them
        // catches differences that cancel out in the two sums.
        EXPECT_EQ (0, std::memcmp (spring->getState (1), reference.y1.data(), sizeof (float) * (size_t) reference.n));
        EXPECT_EQ (0, std::memcmp (spring->getState (2), reference.y2.data(), sizeof (float) * (size_t) reference.n));
    }
}

TEST (SpringKernel, SpringWithoutModesOutputsZeros)
{
    BF_SpringReverb spring;
    // The outputs start at 1 so that a kernel returning early without writing them would be
    // noticed.
    float o0 = 1.0f, o1 = 1.0f;
    spring.processSample (0.5f, o0, o1);
    EXPECT_EQ (o0, 0.0f);
    EXPECT_EQ (o1, 0.0f);
}

//==============================================================================
TEST (SpringSleep, AsleepSpringIgnoresQuietInputAndWakesOnTheFirstLoudSample)
{
    const auto spring = defaultSpring();
    const int n = spring->getNumModes();

    // All four inputs are under 0.0001 in magnitude, the last being the largest float below it.
    // Such input must leave the state and the tracker untouched, not just the output.
    for (float x : { 0.0f, 0.00009f, -0.0000999f, std::nextafter (0.0001f, 0.0f) })
    {
        float o0 = 1.0f, o1 = 1.0f;
        spring->processSample (x, o0, o1);
        EXPECT_EQ (o0, 0.0f);
        EXPECT_EQ (o1, 0.0f);
        EXPECT_FALSE (spring->isActive());
        EXPECT_EQ (spring->getSilenceTracker(), 0.0f);
        EXPECT_TRUE (allZero (spring->getState (1), n) && allZero (spring->getState (2), n));
    }

    // The waking sample itself goes through the modes.
    float o0, o1;
    // Exactly the threshold, and negative: waking uses the magnitude and includes 0.0001 itself.
    spring->processSample (-0.0001f, o0, o1);
    EXPECT_TRUE (spring->isActive());
    EXPECT_FALSE (allZero (spring->getState (1), n));
    EXPECT_NE (o0, 0.0f);

    // The tracker follows the louder of input and first output. Waking sets it to 0.1, and this
    // same sample already moves it: with e = 0.0001 it becomes 0.09997 + 0.00000003 = 0.09997003.
    const float e = std::max (0.0001f, std::fabs (o0));
    EXPECT_EQ (spring->getSilenceTracker(), 0.1f * 0.9997f + e * 0.0003f);
}

TEST (SpringSleep, TrackerFollowsTheFirstOutputAndSleepsWhenItSinksBelowTheFloor)
{
    const auto spring = defaultSpring();
    const int n = spring->getNumModes();

    float o0, o1;
    spring->processSample (0.5f, o0, o1);
    EXPECT_EQ (spring->getSilenceTracker(), 0.1f);   // louder than the tracker: unchanged

    // Predict the sample at which the tracker sinks below the floor from the first output
    // alone, and where it would if the second output counted too.
    float model = 0.1f, modelBoth = 0.1f;
    int predicted = -1, predictedBoth = -1;

    // With no output at all, falling from 0.1 to 0.00001 at a factor of 0.9997 takes about 30,700
    // samples, and ringing only delays it. The limit of 60000 leaves room for that and still ends
    // the loop if the spring never sleeps.
    for (int t = 1; t < 60000 && spring->isActive(); ++t)
    {
        spring->processSample (0.0f, o0, o1);

        // The input is zero from here on, so the level fed to the tracker is the first output
        // alone.
        const float e = std::fabs (o0);
        // A level above the tracker leaves it where it is instead of raising it, so the tracker
        // can only fall after waking.
        if (! (e > model))
            model = model * 0.9997f + e * 0.0003f;
        // Records the first crossing only; the model may go on falling afterwards.
        if (predicted < 0 && model < 0.00001f)
            predicted = t;

        const float eBoth = std::max (e, std::fabs (o1));
        if (! (eBoth > modelBoth))
            modelBoth = modelBoth * 0.9997f + eBoth * 0.0003f;
        if (predictedBoth < 0 && modelBoth < 0.00001f)
            predictedBoth = t;

        // While awake, the tracker has to equal the model exactly. The other branch runs once, on
        // the sample that puts the spring to sleep, because the loop condition then fails.
        if (spring->isActive())
            ASSERT_EQ (spring->getSilenceTracker(), model) << "sample " << t;
        else
            EXPECT_EQ (t, predicted);
    }

    ASSERT_GT (predicted, 20000);
    EXPECT_FALSE (spring->isActive());
    EXPECT_NE (predicted, predictedBoth);   // the test can tell which outputs feed the tracker
    EXPECT_TRUE (allZero (spring->getState (1), n) && allZero (spring->getState (2), n));
    EXPECT_EQ (spring->getSilenceTracker(), 0.0f);

    // The input of 0.00005 lies below the waking threshold, so a spring that has just gone to
    // sleep must stay there.
    for (int t = 0; t < 10; ++t)
    {
        spring->processSample (0.00005f, o0, o1);
        EXPECT_EQ (o0, 0.0f);
        EXPECT_EQ (o1, 0.0f);
    }
}

TEST (SpringSleep, ClearStateSilencesButKeepsTheDesign)
{
    const auto spring = defaultSpring();
    const int n = spring->getNumModes();
    // Copies, not pointers, because the arrays inside the spring are what clearState might alter.
    const std::vector<float> coefs (spring->getCoefA1(), spring->getCoefA1() + n);
    const std::vector<float> weights (spring->getWeights (0), spring->getWeights (0) + n);

    float o0, o1;
    for (int t = 0; t < 100; ++t)
        spring->processSample (t == 0 ? 0.5f : 0.0f, o0, o1);

    spring->clearState();
    EXPECT_FALSE (spring->isActive());
    EXPECT_TRUE (allZero (spring->getState (1), n) && allZero (spring->getState (2), n));
    EXPECT_TRUE (std::equal (coefs.begin(), coefs.end(), spring->getCoefA1()));
    EXPECT_TRUE (std::equal (weights.begin(), weights.end(), spring->getWeights (0)));
    EXPECT_EQ (spring->getNumModes(), n);

    // Restarting from the cleared state gives the response of a fresh spring: the
    // previous sums were cleared too.
    ScalarSpring reference (*spring);
    for (int t = 0; t < 200; ++t)
    {
        float r0, r1;
        spring->processSample (t == 0 ? 0.5f : 0.0f, o0, o1);
        reference.process (t == 0 ? 0.5f : 0.0f, r0, r1);
        ASSERT_EQ (bitsOf (o0), bitsOf (r0)) << "sample " << t;
    }
}

//==============================================================================
struct DecayCase
{
    // Damping and tone are dial values; at1k and at5k are the expected 60 dB decay times in
    // seconds at 1000 and 5000 Hz.
    double damping, tone, at1k, at5k;
};

class SpringDecay : public ::testing::TestWithParam<DecayCase> {};

TEST_P (SpringDecay, SixtyDecibelTimesAtOneAndFiveKilohertz)
{
    const auto& c = GetParam();

    // Decay is stated in seconds, so the same figures must hold at both rates although the
    // coefficients differ.
    for (bool family44k : { true, false })
    {
        auto spring = std::make_unique<BF_SpringReverb>();
        spring->setSampleRate (family44k);
        spring->buildModes (0.8, 5.5, false);
        spring->applyBoing (100.0);   // least detuning
        spring->updateDecay (c.damping, c.tone);

        // The nearest mode is not exactly at 1000 Hz, and its decay depends on its own frequency,
        // hence the 2 percent margin.
        EXPECT_NEAR (decayTime (*spring, modeNear (*spring, 1000.0)), c.at1k, c.at1k * 0.02) << "44k " << family44k;
        EXPECT_NEAR (decayTime (*spring, modeNear (*spring, 5000.0)), c.at5k, c.at5k * 0.02) << "44k " << family44k;
    }
}

// The cases differ in how far high frequencies fall behind: 4.5 against 0.27 seconds with both
// dials at zero, but 0.98 against 0.93 with both at 100.
INSTANTIATE_TEST_SUITE_P (DampingTone, SpringDecay, ::testing::Values (
    DecayCase { 50.0, 80.0, 2.38, 1.41 },
    DecayCase { 0.0, 0.0, 4.5, 0.27 },
    DecayCase { 100.0, 100.0, 0.98, 0.93 }));

TEST (SpringDecay, MeasuredRingingMatchesTheCoefficients)
{
    // A single resonator run by its own coefficients loses 60 dB in the stated time.
    const auto spring = defaultSpring();
    const int mode = modeNear (*spring, 1000.0);
    const float a1 = spring->getCoefA1()[mode], a2 = spring->getCoefA2()[mode];

    float y1 = 1.0f, y2 = 0.0f, peakStart = 0.0f, peakEnd = 0.0f;
    // About 52,500 samples for the default 2.38 seconds at 22050 Hz.
    const int span = (int) (decayTime (*spring, mode) * spring->getSampleRate());
    // Peaks are taken over two windows of 200 samples whose starts lie one decay time apart. A
    // 1000 Hz mode completes about nine cycles in each, so the peak found is close to the true
    // envelope.
    for (int t = 0; t < span + 200; ++t)
    {
        const float y = a2 * y2 + a1 * y1;
        y2 = y1;
        y1 = y;
        if (t < 200)
            peakStart = std::max (peakStart, std::fabs (y));
        if (t >= span)
            peakEnd = std::max (peakEnd, std::fabs (y));
    }

    EXPECT_NEAR (20.0 * std::log10 (peakEnd / peakStart), -60.0, 0.5);
}

//==============================================================================
struct BoingCase
{
    // bound is the largest relative shift allowed, as a fraction of the designed frequency: 0.0015
    // means at most 1.5 Hz at 1000 Hz.
    double boing, bound;
};

class SpringBoing : public ::testing::TestWithParam<BoingCase> {};

TEST_P (SpringBoing, DetuningStaysWithinItsBoundAndFillsIt)
{
    const auto& c = GetParam();
    auto spring = std::make_unique<BF_SpringReverb>();
    spring->setSampleRate (true);
    spring->buildModes (0.8, 5.5, false);
    spring->applyBoing (c.boing);

    double largest = 0.0;
    for (int i = 0; i < spring->getNumModes(); ++i)
        largest = std::max (largest, std::abs (spring->getModeFrequencies()[i] / spring->getBaseFrequencies()[i] - 1.0));

    // The tiny slack covers rounding in the division. The next check demands that some mode comes
    // within 1 percent of the bound, so a detuning that is too weak fails too.
    EXPECT_LE (largest, c.bound * (1.0 + 1e-9));
    EXPECT_GT (largest, c.bound * 0.99);

    // Unused entries must stay at zero frequency; detuning may not bring them to life.
    for (int i = spring->getNumModes(); i < BF_SpringReverb::maxModes; ++i)
        ASSERT_EQ (spring->getModeFrequencies()[i], 0.0);
}

// The bound is 0.0015 * ((1 - boing / 100) * 0.99 + 0.01). At 50 that is 0.0015 * 0.505 =
// 0.0007575, and at 100 a hundredth of the full amount remains, so the detuning never vanishes
// completely.
INSTANTIATE_TEST_SUITE_P (Amounts, SpringBoing, ::testing::Values (
    BoingCase { 0.0, 0.0015 },
    BoingCase { 50.0, 0.0015 * (0.5 * 0.99 + 0.01) },
    BoingCase { 100.0, 0.000015 }));

TEST (SpringBoing, EveryCallDrawsAFreshDetuning)
{
    auto spring = std::make_unique<BF_SpringReverb>();
    spring->setSampleRate (true);
    spring->buildModes (0.8, 5.5, false);
    const int n = spring->getNumModes();

    spring->applyBoing (30.0);
    const std::vector<double> first (spring->getModeFrequencies(), spring->getModeFrequencies() + n);
    spring->applyBoing (30.0);

    int same = 0;
    for (int i = 0; i < n; ++i)
        same += first[(size_t) i] == spring->getModeFrequencies()[i] ? 1 : 0;
    // A few modes may land on the same value by chance, so the test does not insist on none.
    EXPECT_LT (same, 5);

    // The map carries across designs: a redesign does not reseed it.
    const double state = spring->getLogisticState();
    spring->buildModes (0.8, 5.5, false);
    EXPECT_EQ (spring->getLogisticState(), state);
}

//==============================================================================
class SpringBandGain : public ::testing::Test
{
protected:
    static constexpr float flat[7] = { 0, 0, 0, 0, 0, 0, 0 };

    // Tests also call this directly to start over with a flat spring. The snapshots span the full
    // capacity, not just n modes, so that writes past the processed count are seen as well.
    void SetUp() override
    {
        spring = defaultSpring (true, flat);
        n = spring->getNumModes();
        before0.assign (spring->getWeights (0), spring->getWeights (0) + BF_SpringReverb::capacity);
        before1.assign (spring->getWeights (1), spring->getWeights (1) + BF_SpringReverb::capacity);
    }

    int end (int band) const { return spring->getBandEnd (band); }
    // A band runs from the end of the one below up to, but not including, its own end.
    int start (int band) const { return band == 0 ? 0 : end (band - 1); }

    /** Indices whose weights changed since SetUp. */
    std::vector<int> changed() const
    {
        // Compares exactly, so the smallest rewrite of a weight counts as a change, in either
        // output.
        std::vector<int> result;
        for (int i = 0; i < BF_SpringReverb::capacity; ++i)
            if (spring->getWeights (0)[i] != before0[(size_t) i] || spring->getWeights (1)[i] != before1[(size_t) i])
                result.push_back (i);
        return result;
    }

    /** Expects a linear climb over the first fifth of a band from `from` to `to`. */
    void expectRamp (int first, int count, float from, float to) const
    {
        // A ramp without modes would divide by zero below.
        ASSERT_GT (count, 0);
        const float step = (to - from) / (float) count;
        for (int k = 0; k < count; ++k)
        {
            const int i = first + k;
            // The ramp's first mode is already one step away from the start value and its last
            // mode reaches the target. From 1 to 1.995 over 33 modes the step is about 0.0302,
            // giving 1.0302 first and 1.995 last.
            const float expected = from + step * (float) (k + 1);
            EXPECT_NEAR (ratio (*spring, i), expected, 2e-5f) << "mode " << i;
            EXPECT_NEAR (spring->getWeights (1)[i], expected * spring->getBaseWeights (1)[i], 2e-5f) << "mode " << i;
        }
    }

    std::unique_ptr<BF_SpringReverb> spring;
    int n = 0;
    std::vector<float> before0, before1;
};

TEST_F (SpringBandGain, FlatBandsLeaveTheDesignedWeights)
{
    for (int i = 0; i < n; ++i)
        ASSERT_NEAR (spring->getWeights (0)[i], spring->getBaseWeights (0)[i], 1e-6f) << "mode " << i;
}

TEST_F (SpringBandGain, BandsZeroAndOneChangeOnlyTheirOwnModes)
{
    for (int band : { 0, 1 })
    {
        // Starts again from flat bands; otherwise the change made for band 0 would still be there
        // when band 1 is examined.
        SetUp();
        spring->setBandGain (band, -6.0f);
        const auto indices = changed();
        const float g = std::pow (10.0f, -6.0f * 0.05f);

        for (int i : indices)
        {
            EXPECT_GE (i, start (band));
            EXPECT_LT (i, end (band));
        }
        // Bands 0 and 1 have no ramp, so every mode takes the full gain, and one multiplication by
        // g reproduces the weight exactly.
        for (int i = start (band); i < end (band); ++i)
            EXPECT_EQ (spring->getWeights (0)[i], spring->getBaseWeights (0)[i] * g);
        // Guards against a call that changes nothing, which the range checks above would accept.
        EXPECT_GT ((int) indices.size(), (end (band) - start (band)) * 9 / 10);
    }
}

TEST_F (SpringBandGain, MiddleBandWritesItselfAndBothRamps)
{
    spring->setBandGain (3, 6.0f);
    const float g = std::pow (10.0f, 6.0f * 0.05f);

    // Ramp lengths are rounded down: band 3 has 363 - 194 = 169 modes and a ramp of 33, band 4 has
    // 535 and a ramp of 107.
    const int lowerRamp = (end (3) - start (3)) / 5;
    const int upperRamp = (end (4) - start (4)) / 5;

    expectRamp (start (3), lowerRamp, 1.0f, g);
    for (int i = start (3) + lowerRamp; i < end (3); ++i)
        EXPECT_NEAR (ratio (*spring, i), g, 1e-5f) << "mode " << i;
    // The second ramp lies inside band 4 and leads from the new gain back to that band's own gain
    // of 1. Setting one band therefore also writes to the start of the next.
    expectRamp (start (4), upperRamp, g, 1.0f);

    for (int i : changed())
    {
        EXPECT_GE (i, start (3));
        EXPECT_LT (i, start (4) + upperRamp);
    }
}

TEST_F (SpringBandGain, TopBandHasNoUpperRamp)
{
    spring->setBandGain (6, -10.0f);
    const float g = std::pow (10.0f, -10.0f * 0.05f);

    expectRamp (start (6), (end (6) - start (6)) / 5, 1.0f, g);
    for (int i : changed())
    {
        EXPECT_GE (i, start (6));
        EXPECT_LT (i, n);   // the copied modes past the processed count stay as designed
    }
}

TEST_F (SpringBandGain, ChangingBandOneKeepsTheRampIntoBandTwo)
{
    spring->setBandGain (2, 4.0f);
    // New snapshots, so that changed() reports the effect of the band 1 call and not that of band
    // 2.
    before0.assign (spring->getWeights (0), spring->getWeights (0) + BF_SpringReverb::capacity);
    before1.assign (spring->getWeights (1), spring->getWeights (1) + BF_SpringReverb::capacity);

    // The ramp at the start of band 2 keeps the gain band 1 had when band 2 was set. That is why
    // bands have to be applied from low to high.
    spring->setBandGain (1, -12.0f);
    for (int i : changed())
        EXPECT_LT (i, end (1));
}

TEST (SpringBandGainOrder, EveryUpperBandStartsWithARampFromTheBandBelow)
{
    // Neighbouring gains differ by at least 9 dB, so a ramp starting from the wrong band's gain
    // cannot pass by accident.
    constexpr float gains[7] = { -5.0f, 8.0f, -4.0f, 6.0f, -8.0f, 3.0f, -6.0f };
    const auto spring = defaultSpring (true, gains);

    for (int band = 2; band < 7; ++band)
    {
        SCOPED_TRACE (::testing::Message() << "band " << band);
        const int s = spring->getBandEnd (band - 1);
        const int rampLength = (spring->getBandEnd (band) - s) / 5;
        const float below = std::pow (10.0f, gains[band - 1] * 0.05f);
        const float own = std::pow (10.0f, gains[band] * 0.05f);

        const float step = (own - below) / (float) rampLength;
        // Probes the first, middle and last ramp modes and the first one after it; the last two
        // must both sit at the band's own gain.
        EXPECT_NEAR (ratio (*spring, s), below + step, 1e-4f);
        EXPECT_NEAR (ratio (*spring, s + rampLength / 2), below + step * (float) (rampLength / 2 + 1), 1e-4f);
        EXPECT_NEAR (ratio (*spring, s + rampLength - 1), own, 1e-4f);
        EXPECT_NEAR (ratio (*spring, s + rampLength), own, 1e-4f);
    }
}

TEST (SpringBandGainOrder, OutOfRangeBandIsIgnored)
{
    const auto spring = defaultSpring();
    const std::vector<float> before (spring->getWeights (0), spring->getWeights (0) + BF_SpringReverb::capacity);
    spring->setBandGain (-1, 6.0f);
    spring->setBandGain (7, 6.0f);
    EXPECT_TRUE (std::equal (before.begin(), before.end(), spring->getWeights (0)));
}

//==============================================================================
TEST (SpringRate, SetSampleRateAloneKeepsTheTimeStep)
{
    auto spring = std::make_unique<BF_SpringReverb>();
    spring->setSampleRate (true);
    spring->buildModes (0.8, 5.5, false);
    const double step = spring->getTimeStep();

    spring->setSampleRate (false);
    EXPECT_EQ (spring->getSampleRate(), 24000.0);
    // The time step belongs to the existing design, so changing the rate alone must not alter it
    // until buildModes runs again.
    EXPECT_EQ (spring->getTimeStep(), step);

    spring->buildModes (0.8, 5.5, false);
    // X stays the same, so the step shrinks by 22050 / 24000 = 0.91875.
    EXPECT_DOUBLE_EQ (spring->getTimeStep(), step * 22050.0 / 24000.0);
}

TEST (SpringRate, NewSpringIsReadyAsleepAndEmpty)
{
    BF_SpringReverb spring;
    EXPECT_TRUE (spring.ready.load());
    EXPECT_FALSE (spring.isActive());
    EXPECT_EQ (spring.getNumModes(), 0);
    EXPECT_EQ (spring.getLogisticState(), 0.1);
    // A rate of zero marks a spring that was never given one, the state used by the "rate never
    // set" design case.
    EXPECT_EQ (spring.getSampleRate(), 0.0);
}

//==============================================================================
TEST (ConcurrentSpringDesign, ReadyPublishesTheDesignToTheReadingThread)
{
    auto spring = std::make_unique<BF_SpringReverb>();
    spring->setSampleRate (true);

    // As the processor does: clear the flag before the design thread starts, then poll it.
    spring->ready.exchange (false);
    // While this thread runs, the other one may touch nothing but the flag. The lambda holds a
    // reference to the pointer, so the spring must also outlive the join.
    std::thread designer ([&spring] { spring->buildModes (0.8, 5.5, false); });

    // The load is sequentially consistent by default, so once it returns true, whatever the design
    // thread wrote before setting the flag is visible here. This works only if setting the flag is
    // the design's last write.
    while (! spring->ready.load())
        std::this_thread::yield();

    EXPECT_EQ (spring->getNumModes(), 2792);
    spring->applyBoing (90.0);
    spring->updateDecay (50.0, 80.0);
    for (int b = 0; b < 7; ++b)
        spring->setBandGain (b, defaultBands[b]);

    float o0, o1;
    spring->processSample (0.5f, o0, o1);
    EXPECT_NE (o0, 0.0f);

    // Joined only now, so the reads above rely on the flag alone.
    designer.join();
}
