#include "BF_SpringReverb.h"
#include "BF_SpringKernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace
{
    uint32_t bitsOf (float v)
    {
        uint32_t u;
        std::memcpy (&u, &v, sizeof u);
        return u;
    }

    /** Selects a kernel for the lifetime of the guard and restores the previous one. */
    struct KernelGuard
    {
        explicit KernelGuard (BF_SpringReverb::Kernel k) : previous (BF_SpringReverb::getKernel())
        {
            selected = BF_SpringReverb::selectKernel (k);
        }
        ~KernelGuard() { BF_SpringReverb::selectKernel (previous); }

        BF_SpringReverb::Kernel previous;
        bool selected = false;
    };

    /** How often the script hit the transitions the block path has to get right. */
    struct Coverage
    {
        int sleepsInsideChunks = 0;
        int wakesInsideChunks = 0;
        int redesigns = 0;
        int unalignedModeCounts = 0;   // designs whose mode count is not a multiple of eight
    };

    /** Two springs driven by the same script: one through `processSamples` in chunks of
        random length, one through `processSample` sample by sample. Every parameter call
        goes to both between chunks. */
    class DifferentialRun
    {
    public:
        explicit DifferentialRun (unsigned seed) : rng (seed) {}

        /** Runs the script, failing at the first differing output bit or state; returns
            the bits of every output so runs under different kernels can be compared. */
        std::vector<uint32_t> run (int totalSamples)
        {
            redesign();
            std::vector<uint32_t> produced;
            produced.reserve ((size_t) totalSamples * 2);

            int t = 0;
            while (t < totalSamples && ! ::testing::Test::HasFatalFailure())
            {
                fillSegment (std::min (totalSamples - t, segmentLength()));
                runSegment (produced, t);
                t += (int) input.size();
                randomCall (true);
            }

            return produced;
        }

        Coverage coverage;

    private:
        int segmentLength()
        {
            // Mostly long enough for a woken spring to fall asleep again (its tracker
            // needs at least 31 000 samples to sink from where waking sets it); sometimes
            // short, so calls land mid-tail.
            return pick (0, 3) == 0 ? pick (1, 3000) : pick (45000, 55000);
        }

        void fillSegment (int length)
        {
            input.assign ((size_t) length, 0.0f);
            std::uniform_real_distribution<float> unit (-1.0f, 1.0f);

            int i = 0;
            while (i < length)
            {
                const int run = std::min (length - i, pick (1, 2500));
                // Mostly quiet bursts, whose tails fall below the tracker at once, so the
                // springs sleep within a segment; now and then a loud one.
                const float level = (float) std::pow (10.0, uniform (-4.0, pick (0, 5) == 0 ? -0.1 : -2.0));

                switch (pick (0, 5))
                {
                    case 0: for (int k = 0; k < run; ++k) input[(size_t) (i + k)] = level * unit (rng); break;      // burst
                    case 1: input[(size_t) i] = level * unit (rng); break;                                          // impulse
                    case 2: for (int k = 0; k < run; ++k) input[(size_t) (i + k)] = 0.00009f * unit (rng); break;  // below the wake level
                    case 3: input[(size_t) i] = pick (0, 1) == 0 ? 0.0001f : -std::nextafter (0.0001f, 0.0f); break;
                    default: break;   // silence
                }
                i += run;
            }

            // A long quiet stretch closes most segments, so the springs fall asleep.
            if (length > 45000 && pick (0, 4) != 0)
                std::fill (input.end() - 40000, input.end(), 0.0f);
        }

        void runSegment (std::vector<uint32_t>& produced, int t0)
        {
            const int length = (int) input.size();
            std::vector<float> blockOut0 ((size_t) length), blockOut1 ((size_t) length);

            for (int start = 0; start < length;)
            {
                const int chunk = std::min (length - start, pick (0, 4) == 0 ? 1 : pick (1, 700));
                const float* x = input.data() + start;
                float* o0 = blockOut0.data() + start;
                float* o1 = blockOut1.data() + start;

                // Now and then in place: the input array doubles as the first output.
                if (pick (0, 3) == 0)
                {
                    std::copy (x, x + chunk, o0);
                    block->processSamples (o0, o0, o1, chunk);
                }
                else
                {
                    block->processSamples (x, o0, o1, chunk);
                }

                bool slept = false, woke = false;
                for (int k = 0; k < chunk; ++k)
                {
                    const bool before = single->isActive();
                    float r0, r1;
                    single->processSample (x[k], r0, r1);
                    // Transitions with samples of the same chunk after them.
                    slept |= before && ! single->isActive() && k + 1 < chunk;
                    woke |= ! before && single->isActive() && k > 0;

                    ASSERT_EQ (bitsOf (o0[k]), bitsOf (r0)) << "sample " << t0 + start + k << " chunk " << chunk;
                    ASSERT_EQ (bitsOf (o1[k]), bitsOf (r1)) << "sample " << t0 + start + k << " chunk " << chunk;
                    produced.push_back (bitsOf (r0));
                    produced.push_back (bitsOf (r1));
                }

                coverage.sleepsInsideChunks += slept ? 1 : 0;
                coverage.wakesInsideChunks += woke ? 1 : 0;
                expectSameState (t0 + start + chunk);
                start += chunk;

                if (pick (0, 15) == 0)
                    randomCall (false);
            }
        }

        void expectSameState (int t) const
        {
            const size_t bytes = sizeof (float) * BF_SpringReverb::capacity;
            ASSERT_EQ (block->isActive(), single->isActive()) << "after sample " << t;
            ASSERT_EQ (bitsOf (block->getSilenceTracker()), bitsOf (single->getSilenceTracker())) << "after sample " << t;
            ASSERT_EQ (0, std::memcmp (block->getState (1), single->getState (1), bytes)) << "after sample " << t;
            ASSERT_EQ (0, std::memcmp (block->getState (2), single->getState (2), bytes)) << "after sample " << t;
        }

        /** A parameter call to both springs; redesigns and clears only when `resets`,
            since either puts the springs to sleep and would rarely let the tracker do so. */
        void randomCall (bool resets)
        {
            switch (pick (resets ? 0 : 4, 9))
            {
                case 0: case 1: case 2: redesign(); break;
                case 3: both ([] (BF_SpringReverb& s) { s.clearState(); }); break;
                case 4:
                    both ([b = uniform (0, 100), d = damping, t = tone] (BF_SpringReverb& s) { s.applyBoing (b); s.updateDecay (d, t); });
                    break;
                case 5: both ([d = uniform (0, 100), t = uniform (0, 100)] (BF_SpringReverb& s) { s.updateDecay (d, t); }); break;
                default:
                    both ([band = pick (0, 6), g = (float) uniform (-20, 10)] (BF_SpringReverb& s) { s.setBandGain (band, g); });
                    break;
            }
        }

        /** A fresh design at a random rate and dial setting (rarely an unusable one), with
            the calling order that follows every design. */
        void redesign()
        {
            const bool family44k = pick (0, 1) == 0;
            const double echo = uniform (0, 1);
            const double cutoff = pick (0, 15) == 0 ? 0.0 : uniform (3, 6);
            const bool spread = pick (0, 1) == 0;
            const double boing = uniform (0, 100);
            damping = uniform (0, 100);
            tone = uniform (0, 100);
            float bands[BF_SpringReverb::numBands];
            for (auto& g : bands)
                g = (float) uniform (-20, 10);

            both ([&] (BF_SpringReverb& s)
            {
                s.setSampleRate (family44k);
                s.buildModes (echo, cutoff, spread);
                s.applyBoing (boing);
                s.updateDecay (damping, tone);
                for (int b = 0; b < BF_SpringReverb::numBands; ++b)
                    s.setBandGain (b, bands[b]);
            });

            ++coverage.redesigns;
            coverage.unalignedModeCounts += block->getNumModes() % 8 != 0 ? 1 : 0;
        }

        template <typename Call>
        void both (Call&& call)
        {
            call (*block);
            call (*single);
        }

        int pick (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (rng); }
        double uniform (double lo, double hi) { return std::uniform_real_distribution<double> (lo, hi) (rng); }

        std::mt19937 rng;
        std::unique_ptr<BF_SpringReverb> block = std::make_unique<BF_SpringReverb>();
        std::unique_ptr<BF_SpringReverb> single = std::make_unique<BF_SpringReverb>();
        std::vector<float> input;
        double damping = 50.0, tone = 80.0;
    };

    constexpr unsigned numSeeds = 8;
    constexpr int samplesPerSeed = 160000;

    std::vector<std::vector<uint32_t>> runAllSeeds (BF_SpringReverb::Kernel kernel, Coverage& total)
    {
        const KernelGuard guard (kernel);
        EXPECT_TRUE (guard.selected);
        std::vector<std::vector<uint32_t>> outputs;

        for (unsigned seed = 1; seed <= numSeeds; ++seed)
        {
            SCOPED_TRACE (::testing::Message() << "seed " << seed);
            DifferentialRun run (seed);
            outputs.push_back (run.run (samplesPerSeed));
            if (::testing::Test::HasFatalFailure())
                break;

            total.sleepsInsideChunks += run.coverage.sleepsInsideChunks;
            total.wakesInsideChunks += run.coverage.wakesInsideChunks;
            total.redesigns += run.coverage.redesigns;
            total.unalignedModeCounts += run.coverage.unalignedModeCounts;
        }

        return outputs;
    }

    void expectScriptCoveredTheTransitions (const Coverage& c)
    {
        std::printf ("[ coverage ] %d sleeps and %d wakes inside chunks, %d designs (%d with a mode count not a multiple of 8)\n",
                     c.sleepsInsideChunks, c.wakesInsideChunks, c.redesigns, c.unalignedModeCounts);
        EXPECT_GE (c.sleepsInsideChunks, 10);
        EXPECT_GE (c.wakesInsideChunks, 10);
        EXPECT_GE (c.redesigns, 15);
        EXPECT_GE (c.unalignedModeCounts, 3);
    }
}

//==============================================================================
TEST (SpringBlock, BaselineBlockPathMatchesSingleSamplesBitForBit)
{
    Coverage coverage;
    runAllSeeds (BF_SpringReverb::Kernel::sse2, coverage);
    expectScriptCoveredTheTransitions (coverage);
}

TEST (SpringBlock, Avx2PathsMatchSingleSamplesAndTheBaselineBitForBit)
{
    if (! BF_SpringReverb::cpuHasAvx2())
        GTEST_SKIP() << "this CPU has no AVX2: only the SSE2 kernels can run here";

    Coverage coverage;
    const auto wide = runAllSeeds (BF_SpringReverb::Kernel::avx2, coverage);
    ASSERT_FALSE (HasFatalFailure());
    expectScriptCoveredTheTransitions (coverage);

    Coverage ignored;
    const auto baseline = runAllSeeds (BF_SpringReverb::Kernel::sse2, ignored);
    ASSERT_EQ (wide.size(), baseline.size());
    for (size_t seed = 0; seed < wide.size(); ++seed)
        EXPECT_TRUE (wide[seed] == baseline[seed]) << "seed " << seed + 1;
}

/** The block kernels on their own, against single samples of the four-wide kernel: every
    block length, and mode counts at and around the vector widths and the tile boundaries
    of the wide kernel, with arrays aligned to 16 bytes but not to 32. */
TEST (SpringBlock, BlockKernelsMatchSingleSamplesAtEveryLengthAndModeCount)
{
    using namespace BF_SpringKernel;
    constexpr int maxModes = 1040;
    constexpr int padded = maxModes + 8;

    // Eight arrays (five per-mode, three states) in one block, each starting 16 bytes past
    // a 32-byte boundary.
    std::vector<float> storage (8 * padded + 8);
    float* const base = storage.data() + ((32 - (reinterpret_cast<uintptr_t> (storage.data()) & 31)) / 4) % 8 + 4;
    auto array = [base] (int k) { return base + k * padded; };

    std::mt19937 rng (20240607);
    std::uniform_real_distribution<float> unit (-1.0f, 1.0f);

    const int modeCounts[] = { 4, 8, 12, 20, 28, 124, 128, 132, 136, 252, 256, 260, 388, 1036 };
    int checked = 0;

    for (const int numModes : modeCounts)
    {
        for (int k = 0; k < 5; ++k)
            for (int i = 0; i < numModes; ++i)
                array (k)[i] = unit (rng);

        // Resonator-like coefficients keep the states finite over sixteen samples.
        for (int i = 0; i < numModes; ++i)
        {
            array (0)[i] = 1.9f * unit (rng);
            array (1)[i] = -0.5f - 0.49f * std::fabs (unit (rng));
        }

        const Modes modes { array (0), array (1), array (2), array (3), array (4), numModes };

        for (int count = 1; count <= maxBlock; ++count)
        {
            SCOPED_TRACE (::testing::Message() << numModes << " modes, " << count << " samples");

            std::array<std::vector<float>, 3> start;
            for (auto& buffer : start)
            {
                buffer.resize ((size_t) numModes);
                for (auto& v : buffer)
                    v = unit (rng);
            }

            float x[maxBlock];
            for (auto& v : x)
                v = unit (rng);

            // The reference: one sample at a time, rotating the buffers as the spring does.
            std::array<std::vector<float>, 3> ref = start;
            float* r2 = ref[0].data();
            float* r1 = ref[1].data();
            float* rn = ref[2].data();
            float refSums0[maxBlock], refSums1[maxBlock];

            for (int n = 0; n < count; ++n)
            {
                sampleSSE2 (modes, { r2, r1, rn }, x[n], refSums0[n], refSums1[n]);
                std::swap (r2, r1);
                std::swap (r1, rn);
            }

            for (const bool wide : { false, true })
            {
                if (wide && ! BF_SpringReverb::cpuHasAvx2())
                    continue;

                SCOPED_TRACE (wide ? "AVX2" : "SSE2");
                float* s[3] = { array (5), array (6), array (7) };
                for (int k = 0; k < 3; ++k)
                    std::copy (start[(size_t) k].begin(), start[(size_t) k].end(), s[k]);

                const States before { s[0], s[1], s[2] };
                States after = before;
                for (int n = 0; n < count % 3; ++n)
                    after = { after.prev1, after.next, after.prev2 };

                float sums0[maxBlock], sums1[maxBlock];
                if (wide)
                    blockAVX2 (modes, before, after, x, count, sums0, sums1);
                else
                    blockSSE2 (modes, before, after, x, count, sums0, sums1);

                for (int n = 0; n < count; ++n)
                {
                    ASSERT_EQ (bitsOf (sums0[n]), bitsOf (refSums0[n])) << "sample " << n;
                    ASSERT_EQ (bitsOf (sums1[n]), bitsOf (refSums1[n])) << "sample " << n;
                }

                ASSERT_EQ (0, std::memcmp (after.prev1, r1, sizeof (float) * (size_t) numModes));
                ASSERT_EQ (0, std::memcmp (after.prev2, r2, sizeof (float) * (size_t) numModes));
                ++checked;
            }
        }
    }

    EXPECT_GE (checked, (int) std::size (modeCounts) * maxBlock);
}

TEST (SpringBlock, KernelSelectionRefusesAvx2OnlyWithoutIt)
{
    const KernelGuard guard (BF_SpringReverb::Kernel::sse2);
    EXPECT_EQ (BF_SpringReverb::getKernel(), BF_SpringReverb::Kernel::sse2);
    EXPECT_EQ (BF_SpringReverb::selectKernel (BF_SpringReverb::Kernel::avx2), BF_SpringReverb::cpuHasAvx2());
    EXPECT_EQ (BF_SpringReverb::getKernel() == BF_SpringReverb::Kernel::avx2, BF_SpringReverb::cpuHasAvx2());
}

TEST (SpringBlock, AsleepSpringGivesZerosForQuietInputAndLeavesItsState)
{
    auto spring = std::make_unique<BF_SpringReverb>();
    spring->setSampleRate (true);
    spring->buildModes (0.8, 5.5, false);
    spring->applyBoing (90.0);
    spring->updateDecay (50.0, 80.0);

    const std::vector<float> quiet (300, 0.00009f);
    std::vector<float> o0 (quiet.size(), 1.0f), o1 (quiet.size(), 1.0f);
    spring->processSamples (quiet.data(), o0.data(), o1.data(), (int) quiet.size());

    EXPECT_TRUE (std::all_of (o0.begin(), o0.end(), [] (float v) { return bitsOf (v) == 0; }));
    EXPECT_TRUE (std::all_of (o1.begin(), o1.end(), [] (float v) { return bitsOf (v) == 0; }));
    EXPECT_FALSE (spring->isActive());
    EXPECT_EQ (spring->getSilenceTracker(), 0.0f);

    spring->processSamples (quiet.data(), o0.data(), o1.data(), 0);   // nothing to do
    EXPECT_FALSE (spring->isActive());
}
