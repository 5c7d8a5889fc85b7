// The only file built for AVX2. It includes nothing but intrinsics and the kernel
// declarations, so no inline function compiled here for AVX2 can be merged into code
// that runs on CPUs without it.
#include "BF_SpringKernel.h"

#include <immintrin.h>

namespace
{
    inline float combine (__m128 partials) noexcept
    {
        alignas (16) float p[4];
        _mm_store_ps (p, partials);
        return ((p[0] + p[1]) + p[2]) + p[3];
    }

    /** Adds eight modes' products into four partial sums: the lower group of four
        first, then the upper, as the four-wide kernel adds them. */
    inline __m128 addGroups (__m128 acc, __m256 products) noexcept
    {
        acc = _mm_add_ps (acc, _mm256_castps256_ps128 (products));
        return _mm_add_ps (acc, _mm256_extractf128_ps (products, 1));
    }

    /** Accumulators of one block pass. The partial sums of two consecutive samples share
        one eight-lane register (lanes 0-3 the earlier sample, 4-7 the later), so each
        addition works on two samples' partials at once. An odd last sample keeps its
        partials in a four-lane register. */
    template <int S>
    struct Partials
    {
        static constexpr int pairs = S / 2;
        static constexpr bool odd = (S % 2) != 0;

        __m256 pair0[pairs > 0 ? pairs : 1];
        __m256 pair1[pairs > 0 ? pairs : 1];
        __m128 last0 = _mm_setzero_ps();
        __m128 last1 = _mm_setzero_ps();
    };

    /** Stores the new state of sample s where `count` single samples would have left
        it: the last three samples' states end in the three buffers, and for blocks
        shorter than three the buffers that are not written already hold their value. */
    template <int S>
    __attribute__ ((always_inline)) inline void storeState (const BF_SpringKernel::States& after, int s, int j, __m256 y) noexcept
    {
        if (s == S - 1)
            _mm256_storeu_ps (after.prev1 + j, y);
        else if (s == S - 2)
            _mm256_storeu_ps (after.prev2 + j, y);
        else if (s == S - 3)
            _mm256_storeu_ps (after.next + j, y);
    }

    /** S consecutive samples over G adjacent groups of eight modes starting at mode i.
        The groups' recursions are independent, so running them side by side hides the
        latency of each one's chain from sample to sample. For each pair of samples the
        states are regrouped by four-mode half ([lower half of the earlier sample, lower
        half of the later], then the upper halves) and multiplied by the matching halves
        of the weights, so the products are the four-wide kernel's; they are added lower
        half first, group by group in ascending order, which keeps every partial's order
        of additions. */
    template <int S, int G>
    __attribute__ ((always_inline)) inline void wideGroups (const BF_SpringKernel::Modes& m, const BF_SpringKernel::States& before,
                                                            const BF_SpringKernel::States& after, int i, const float* xScaled,
                                                            Partials<S>& acc) noexcept
    {
        __m256 y1[G], y2[G], earlier[G];

#pragma GCC unroll 4
        for (int g = 0; g < G; ++g)
        {
            y2[g] = _mm256_loadu_ps (before.prev2 + i + 8 * g);
            y1[g] = _mm256_loadu_ps (before.prev1 + i + 8 * g);
            earlier[g] = _mm256_setzero_ps();
        }

#pragma GCC unroll 16
        for (int s = 0; s < S; ++s)
        {
            const __m256 input = _mm256_broadcast_ss (xScaled + s);

#pragma GCC unroll 4
            for (int g = 0; g < G; ++g)
            {
                const int j = i + 8 * g;
                const __m256 lagTerm = _mm256_mul_ps (_mm256_loadu_ps (m.coefA2 + j), y2[g]);
                const __m256 inputTerm = _mm256_mul_ps (_mm256_loadu_ps (m.coefB + j), input);
                const __m256 prevTerm = _mm256_mul_ps (_mm256_loadu_ps (m.coefA1 + j), y1[g]);
                const __m256 y = _mm256_add_ps (_mm256_add_ps (lagTerm, inputTerm), prevTerm);
                y2[g] = y1[g];
                y1[g] = y;
                storeState<S> (after, s, j, y);

                if (Partials<S>::odd && s == S - 1)
                {
                    acc.last0 = addGroups (acc.last0, _mm256_mul_ps (_mm256_loadu_ps (m.weight0 + j), y));
                    acc.last1 = addGroups (acc.last1, _mm256_mul_ps (_mm256_loadu_ps (m.weight1 + j), y));
                }
                else if ((s & 1) == 0)
                {
                    earlier[g] = y;
                }
                else
                {
                    const int p = s / 2;
                    const __m256 lower = _mm256_permute2f128_ps (earlier[g], y, 0x20);
                    const __m256 upper = _mm256_permute2f128_ps (earlier[g], y, 0x31);
                    const __m256 lowerW0 = _mm256_broadcast_ps ((const __m128*) (m.weight0 + j));
                    const __m256 upperW0 = _mm256_broadcast_ps ((const __m128*) (m.weight0 + j + 4));
                    const __m256 lowerW1 = _mm256_broadcast_ps ((const __m128*) (m.weight1 + j));
                    const __m256 upperW1 = _mm256_broadcast_ps ((const __m128*) (m.weight1 + j + 4));
                    acc.pair0[p] = _mm256_add_ps (_mm256_add_ps (acc.pair0[p], _mm256_mul_ps (lowerW0, lower)),
                                                  _mm256_mul_ps (upperW0, upper));
                    acc.pair1[p] = _mm256_add_ps (_mm256_add_ps (acc.pair1[p], _mm256_mul_ps (lowerW1, lower)),
                                                  _mm256_mul_ps (upperW1, upper));
                }
            }
        }
    }

    /** The last group of four modes of a count that is a multiple of four but not of
        eight; it comes last in every partial. */
    template <int S>
    __attribute__ ((always_inline)) inline void narrowGroup (const BF_SpringKernel::Modes& m, const BF_SpringKernel::States& before,
                                                             const BF_SpringKernel::States& after, int i, const float* xScaled,
                                                             Partials<S>& acc) noexcept
    {
        const __m128 a1 = _mm_loadu_ps (m.coefA1 + i);
        const __m128 a2 = _mm_loadu_ps (m.coefA2 + i);
        const __m128 b = _mm_loadu_ps (m.coefB + i);
        const __m128 w0 = _mm_loadu_ps (m.weight0 + i);
        const __m128 w1 = _mm_loadu_ps (m.weight1 + i);
        __m128 y2 = _mm_loadu_ps (before.prev2 + i);
        __m128 y1 = _mm_loadu_ps (before.prev1 + i);
        __m128 y3 = y2;
        __m128 q0 = _mm_setzero_ps(), q1 = _mm_setzero_ps();

#pragma GCC unroll 16
        for (int s = 0; s < S; ++s)
        {
            const __m128 lagTerm = _mm_mul_ps (a2, y2);
            const __m128 inputTerm = _mm_mul_ps (b, _mm_set1_ps (xScaled[s]));
            const __m128 prevTerm = _mm_mul_ps (a1, y1);
            const __m128 y = _mm_add_ps (_mm_add_ps (lagTerm, inputTerm), prevTerm);
            y3 = y2;
            y2 = y1;
            y1 = y;

            const __m128 r0 = _mm_mul_ps (w0, y);
            const __m128 r1 = _mm_mul_ps (w1, y);

            if (Partials<S>::odd && s == S - 1)
            {
                acc.last0 = _mm_add_ps (acc.last0, r0);
                acc.last1 = _mm_add_ps (acc.last1, r1);
            }
            else if ((s & 1) == 0)
            {
                q0 = r0;
                q1 = r1;
            }
            else
            {
                const int p = s / 2;
                acc.pair0[p] = _mm256_add_ps (acc.pair0[p], _mm256_insertf128_ps (_mm256_castps128_ps256 (q0), r0, 1));
                acc.pair1[p] = _mm256_add_ps (acc.pair1[p], _mm256_insertf128_ps (_mm256_castps128_ps256 (q1), r1, 1));
            }
        }

        _mm_storeu_ps (after.prev1 + i, y1);
        _mm_storeu_ps (after.prev2 + i, y2);
        _mm_storeu_ps (after.next + i, y3);
    }

    /** One pass over all modes for S consecutive samples, G groups of eight at a time. */
    template <int S, int G>
    __attribute__ ((noinline)) void blockPass (const BF_SpringKernel::Modes& modes, const BF_SpringKernel::States& statesBefore,
                                               const BF_SpringKernel::States& statesAfter, const float* xScaled,
                                               float* sums0, float* sums1) noexcept
    {
        // Local copies: the vector stores may alias anything, and would otherwise force
        // every pointer to be loaded again from the callers' structures.
        const BF_SpringKernel::Modes m = modes;
        const BF_SpringKernel::States before = statesBefore;
        const BF_SpringKernel::States after = statesAfter;
        Partials<S> acc;

#pragma GCC unroll 16
        for (int p = 0; p < Partials<S>::pairs; ++p)
            acc.pair0[p] = acc.pair1[p] = _mm256_setzero_ps();

        int i = 0;

        for (; i + 8 * G <= m.numModes; i += 8 * G)
            wideGroups<S, G> (m, before, after, i, xScaled, acc);

        for (; i + 8 <= m.numModes; i += 8)
            wideGroups<S, 1> (m, before, after, i, xScaled, acc);

        if (i < m.numModes)
            narrowGroup<S> (m, before, after, i, xScaled, acc);

#pragma GCC unroll 16
        for (int p = 0; p < Partials<S>::pairs; ++p)
        {
            sums0[2 * p] = combine (_mm256_castps256_ps128 (acc.pair0[p]));
            sums0[2 * p + 1] = combine (_mm256_extractf128_ps (acc.pair0[p], 1));
            sums1[2 * p] = combine (_mm256_castps256_ps128 (acc.pair1[p]));
            sums1[2 * p + 1] = combine (_mm256_extractf128_ps (acc.pair1[p], 1));
        }

        if (Partials<S>::odd)
        {
            sums0[S - 1] = combine (acc.last0);
            sums1[S - 1] = combine (acc.last1);
        }
    }
}

void BF_SpringKernel::sampleAVX2 (const Modes& modes, const States& states, float xScaled, float& sum0, float& sum1) noexcept
{
    const Modes m = modes;   // a local copy, so the vector stores cannot force its pointers to be reloaded
    const __m256 input = _mm256_set1_ps (xScaled);
    __m128 acc0 = _mm_setzero_ps();
    __m128 acc1 = _mm_setzero_ps();

    const float* const y2 = states.prev2;
    const float* const y1 = states.prev1;
    float* const y = states.next;

    const int wide = m.numModes & ~7;
    int i = 0;

    for (; i < wide; i += 8)
    {
        const __m256 lagTerm = _mm256_mul_ps (_mm256_loadu_ps (m.coefA2 + i), _mm256_loadu_ps (y2 + i));
        const __m256 inputTerm = _mm256_mul_ps (_mm256_loadu_ps (m.coefB + i), input);
        const __m256 prevTerm = _mm256_mul_ps (_mm256_loadu_ps (m.coefA1 + i), _mm256_loadu_ps (y1 + i));
        const __m256 out = _mm256_add_ps (_mm256_add_ps (lagTerm, inputTerm), prevTerm);
        _mm256_storeu_ps (y + i, out);

        acc0 = addGroups (acc0, _mm256_mul_ps (_mm256_loadu_ps (m.weight0 + i), out));
        acc1 = addGroups (acc1, _mm256_mul_ps (_mm256_loadu_ps (m.weight1 + i), out));
    }

    if (i < m.numModes)
    {
        const __m128 input4 = _mm256_castps256_ps128 (input);
        const __m128 lagTerm = _mm_mul_ps (_mm_load_ps (m.coefA2 + i), _mm_load_ps (y2 + i));
        const __m128 inputTerm = _mm_mul_ps (_mm_load_ps (m.coefB + i), input4);
        const __m128 prevTerm = _mm_mul_ps (_mm_load_ps (m.coefA1 + i), _mm_load_ps (y1 + i));
        const __m128 out = _mm_add_ps (_mm_add_ps (lagTerm, inputTerm), prevTerm);
        _mm_store_ps (y + i, out);

        acc0 = _mm_add_ps (acc0, _mm_mul_ps (_mm_load_ps (m.weight0 + i), out));
        acc1 = _mm_add_ps (acc1, _mm_mul_ps (_mm_load_ps (m.weight1 + i), out));
    }

    sum0 = combine (acc0);
    sum1 = combine (acc1);
}

void BF_SpringKernel::blockAVX2 (const Modes& m, const States& before, const States& after,
                                 const float* xScaled, int count, float* sums0, float* sums1) noexcept
{
    switch (count)
    {
        case 1: blockPass<1, 2> (m, before, after, xScaled, sums0, sums1); break;
        case 2: blockPass<2, 2> (m, before, after, xScaled, sums0, sums1); break;
        case 3: blockPass<3, 2> (m, before, after, xScaled, sums0, sums1); break;
        case 4: blockPass<4, 2> (m, before, after, xScaled, sums0, sums1); break;
        case 5: blockPass<5, 2> (m, before, after, xScaled, sums0, sums1); break;
        case 6: blockPass<6, 2> (m, before, after, xScaled, sums0, sums1); break;
        case 7: blockPass<7, 2> (m, before, after, xScaled, sums0, sums1); break;
        case 8: blockPass<8, 2> (m, before, after, xScaled, sums0, sums1); break;
        default: break;
    }

    static_assert (maxBlock == 8, "one case per block length");
}
