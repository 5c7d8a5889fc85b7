#include "BF_IIRFilter16x4.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <random>

#include <xmmintrin.h>

namespace
{
    /** The processor runs its chain with denormals flushed (FTZ and DAZ); the filters must
        agree in that mode as well as in the default one. */
    struct DenormalMode
    {
        explicit DenormalMode (bool flush) : saved (_mm_getcsr())
        {
            _mm_setcsr (flush ? (saved | 0x8040u) : (saved & ~0x8040u));
        }

        ~DenormalMode() { _mm_setcsr (saved); }

        unsigned int saved;
    };

    template <typename T>
    bool sameBits (T a, T b)
    {
        return std::memcmp (&a, &b, sizeof (T)) == 0;
    }

    /** The bank against four single filters fed the same samples: every output bit, the
        unflushed double each recursion carries on with (the float output hides most last-bit
        differences) and the rest state must agree at every step. */
    struct LaneCheck
    {
        LaneCheck()
        {
            bank.initHalfBand();

            for (auto& f : singles)
                f.initHalfBand();
        }

        void step (const std::array<float, 4>& in, int n)
        {
            bank.processHalfBand (in[0], in[1], in[2], in[3], out);

            for (int k = 0; k < 4; ++k)
            {
                const float expected = singles[(size_t) k].processHalfBand (in[(size_t) k]);
                ASSERT_TRUE (sameBits (out[k], expected)) << "lane " << k << " at step " << n << ": "
                                                          << out[k] << " vs " << expected;
                ASSERT_TRUE (sameBits (bank.unflushedOutput (k), singles[(size_t) k].unflushedOutput()))
                    << "lane " << k << " at step " << n;
            }

            ASSERT_EQ (bank.isAtRest(), singles[0].isAtRest() && singles[1].isAtRest()
                                            && singles[2].isAtRest() && singles[3].isAtRest())
                << "at step " << n;
        }

        void clear()
        {
            bank.clear();

            for (auto& f : singles)
                f.clear();
        }

        BF_IIRFilter16x4 bank;
        std::array<BF_IIRFilter16, 4> singles;
        float out[4] {};   // the bank's outputs of the last step
    };
}

//==============================================================================
TEST (BF_IIRFilter16x4, EveryLaneMatchesASingleFilterBitForBit)
{
    // Each lane gets its own kind of signal so that lanes differ in every step: full-scale
    // noise, noise around the flush level (outputs either side of 1e-6), a burst that dies away
    // into silence, and sparse impulses with exact zeros and negative zeros between them.
    // Halfway through everything is cleared and the run goes on. The silent stretch is long
    // enough for the histories to decay through the denormal range.
    for (bool flush : { false, true })
    {
        SCOPED_TRACE (flush ? "denormals flushed" : "denormals kept");
        const DenormalMode mode (flush);
        std::mt19937 rng (20240611);
        std::normal_distribution<float> noise (0.0f, 1.0f);
        std::uniform_int_distribution<int> sparse (0, 40);
        LaneCheck check;

        for (int n = 0; n < 40000; ++n)
        {
            if (n == 20000)
                check.clear();

            const int phase = n % 20000;
            const float impulse = sparse (rng) == 0 ? noise (rng) : (n & 1) != 0 ? -0.0f : 0.0f;
            const std::array<float, 4> in = { noise (rng),
                                              noise (rng) * 2.0e-6f,
                                              phase < 3000 ? noise (rng) * 0.5f : 0.0f,
                                              impulse };
            check.step (in, n);

            if (::testing::Test::HasFatalFailure())
                return;
        }
    }
}

TEST (BF_IIRFilter16x4, SilentLanesStayExactlyZeroBesideAFedOne)
{
    // A cleared bank fed zeros stays at rest and returns +0. Once one lane is fed it is no longer
    // at rest, the silent lanes still return exact zeros, and after the fed lane falls silent its
    // tail decays through the smallest doubles exactly as a single filter's does.
    const DenormalMode mode (true);
    LaneCheck check;

    for (int n = 0; n < 100; ++n)
        check.step ({ 0.0f, 0.0f, 0.0f, 0.0f }, n);

    EXPECT_TRUE (check.bank.isAtRest());
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    for (int n = 100; n < 60000 && ! ::testing::Test::HasFatalFailure(); ++n)
    {
        check.step ({ 0.0f, 0.0f, n < 300 ? noise (rng) : 0.0f, 0.0f }, n);
        const auto* out = check.out;
        ASSERT_TRUE (sameBits (out[0], 0.0f) && sameBits (out[1], 0.0f) && sameBits (out[3], 0.0f)) << "step " << n;

        if (n == 100)
            EXPECT_FALSE (check.bank.isAtRest());
    }
}

TEST (BF_IIRFilter16x4, NonFiniteLanesBehaveAsSingleFiltersAndClearRecovers)
{
    // NaN outputs are flushed to 0 and overflow gives infinity, lane by lane, without touching
    // the other lanes; clear then brings every lane back.
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float big = std::numeric_limits<float>::max();
    LaneCheck check;

    for (int n = 0; n < 50; ++n)
        check.step ({ n == 3 ? nan : 0.25f, n == 5 ? inf : -0.5f, big, n % 2 == 0 ? 1.0f : -1.0f }, n);

    check.clear();
    EXPECT_TRUE (check.bank.isAtRest());

    for (int n = 50; n < 200; ++n)
        check.step ({ 0.25f, -0.5f, 0.125f, 1.0f }, n);
}
