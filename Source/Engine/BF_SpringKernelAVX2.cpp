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

    /** Modes per tile: small enough that a tile's arrays and the new states of all its
        samples stay in the level-1 cache between the two loops over it. A multiple of
        sixteen. */
    constexpr int tileModes = 128;

    /** One tile of modes: the arrays from the tile's first mode on, and where the states
        of the block's last two samples go. */
    struct Tile
    {
        const float* coefA1;
        const float* coefA2;
        const float* coefB;
        const float* weight0;
        const float* weight1;
        const float* before2;
        const float* before1;
        float* prev2;
        float* prev1;
    };

    /** The new states of every sample of a block for one tile, one row per sample. */
    template <int C>
    struct Rows
    {
        alignas (32) float y[C][tileModes];
    };

    __attribute__ ((always_inline)) inline void store (float* p, __m256 y) noexcept { _mm256_storeu_ps (p, y); }
    __attribute__ ((always_inline)) inline void store (float* p, __m128 y) noexcept { _mm_storeu_ps (p, y); }

    /** Stores the state of sample n where C single samples would have left it: the last
        two samples' states end in prev1 and prev2 (for a single sample prev2 already holds
        its value). `next` is left alone: nothing reads it before it is written. */
    template <int C, typename Vector>
    __attribute__ ((always_inline)) inline void storeState (const Tile& t, int n, int j, Vector y) noexcept
    {
        if (n == C - 1)
            store (t.prev1 + j, y);
        else if (n == C - 2)
            store (t.prev2 + j, y);
    }

    /** The recursions of C samples for G adjacent groups of eight modes from tile mode i.
        Nothing but the recursions runs here, so many groups fit in registers side by side
        and hide the latency of each one's chain from sample to sample. */
    template <int C, int G>
    __attribute__ ((always_inline)) inline void recurse (const Tile& t, int i, const float* xScaled, Rows<C>& rows) noexcept
    {
        // Hidden from the optimiser, so that the inputs are loaded again for every group
        // rather than held (and spilled) across the loop.
        asm ("" : "+r" (xScaled));

        __m256 y1[G], y2[G], b[G];

#pragma GCC unroll 8
        for (int g = 0; g < G; ++g)
        {
            y2[g] = _mm256_loadu_ps (t.before2 + i + 8 * g);
            y1[g] = _mm256_loadu_ps (t.before1 + i + 8 * g);
            b[g] = _mm256_loadu_ps (t.coefB + i + 8 * g);
        }

#pragma GCC unroll 16
        for (int s = 0; s < C; ++s)
        {
            const __m256 input = _mm256_broadcast_ss (xScaled + s);

            // The same: a1 and a2 are read from memory at every sample (as operands of the
            // multiplications) instead of filling the registers the states need. b stays
            // in a register: with all three read, the loads would keep pace with the
            // multiplications only just.
            const float* a1 = t.coefA1;
            const float* a2 = t.coefA2;
            asm ("" : "+r" (a1), "+r" (a2));

#pragma GCC unroll 8
            for (int g = 0; g < G; ++g)
            {
                const int j = i + 8 * g;
                const __m256 lagTerm = _mm256_mul_ps (_mm256_loadu_ps (a2 + j), y2[g]);
                const __m256 inputTerm = _mm256_mul_ps (b[g], input);
                const __m256 prevTerm = _mm256_mul_ps (_mm256_loadu_ps (a1 + j), y1[g]);
                const __m256 y = _mm256_add_ps (_mm256_add_ps (lagTerm, inputTerm), prevTerm);
                y2[g] = y1[g];
                y1[g] = y;
                _mm256_store_ps (rows.y[s] + j, y);

                storeState<C> (t, s, j, y);
            }
        }
    }

    /** The same for the last group of four modes of a count that is a multiple of four
        but not of eight. */
    template <int C>
    __attribute__ ((always_inline)) inline void recurseNarrow (const Tile& t, int i, const float* xScaled, Rows<C>& rows) noexcept
    {
        const __m128 a1 = _mm_loadu_ps (t.coefA1 + i);
        const __m128 a2 = _mm_loadu_ps (t.coefA2 + i);
        const __m128 b = _mm_loadu_ps (t.coefB + i);
        __m128 y2 = _mm_loadu_ps (t.before2 + i);
        __m128 y1 = _mm_loadu_ps (t.before1 + i);

#pragma GCC unroll 16
        for (int s = 0; s < C; ++s)
        {
            const __m128 lagTerm = _mm_mul_ps (a2, y2);
            const __m128 inputTerm = _mm_mul_ps (b, _mm_set1_ps (xScaled[s]));
            const __m128 prevTerm = _mm_mul_ps (a1, y1);
            const __m128 y = _mm_add_ps (_mm_add_ps (lagTerm, inputTerm), prevTerm);
            y2 = y1;
            y1 = y;
            _mm_store_ps (rows.y[s] + i, y);

            storeState<C> (t, s, i, y);
        }
    }

    /** The partial sums of one sample live in one eight-lane vector: lanes 0-3 the four
        partials of the first weighted sum, lanes 4-7 those of the second. Four states of
        a sample, repeated in both halves by a broadcast load, meet both sums' weights in
        one multiplication, so the states need no shuffle; only the weights are regrouped,
        once per group of modes for all the samples of a sweep. */
    constexpr int samplesPerSweep = 8;

    /** Adds the products of samples `first` to `first + N - 1` of one tile into their
        partials, which stay in registers for the whole tile: for each group of eight
        modes the lower four first, then the upper four, as the four-wide kernel adds them. */
    template <int C, int first, int N>
    __attribute__ ((always_inline)) inline void sweep (const Tile& t, int length, const Rows<C>& rows, __m256* sums) noexcept
    {
        __m256 acc[N];

#pragma GCC unroll 16
        for (int s = 0; s < N; ++s)
            acc[s] = sums[first + s];

        int i = 0;

        for (; i + 8 <= length; i += 8)
        {
            const __m256 w0 = _mm256_loadu_ps (t.weight0 + i);
            const __m256 w1 = _mm256_loadu_ps (t.weight1 + i);
            const __m256 lowerW = _mm256_permute2f128_ps (w0, w1, 0x20);
            const __m256 upperW = _mm256_permute2f128_ps (w0, w1, 0x31);

#pragma GCC unroll 16
            for (int s = 0; s < N; ++s)
            {
                const float* const y = rows.y[first + s] + i;
                const __m256 lower = _mm256_broadcast_ps ((const __m128*) y);
                const __m256 upper = _mm256_broadcast_ps ((const __m128*) (y + 4));
                acc[s] = _mm256_add_ps (_mm256_add_ps (acc[s], _mm256_mul_ps (lowerW, lower)), _mm256_mul_ps (upperW, upper));
            }
        }

        if (i < length)
        {
            const __m256 w = _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (t.weight0 + i)), _mm_loadu_ps (t.weight1 + i), 1);

#pragma GCC unroll 16
            for (int s = 0; s < N; ++s)
                acc[s] = _mm256_add_ps (acc[s], _mm256_mul_ps (w, _mm256_broadcast_ps ((const __m128*) (rows.y[first + s] + i))));
        }

#pragma GCC unroll 16
        for (int s = 0; s < N; ++s)
            sums[first + s] = acc[s];
    }

    /** Adds every sample's products of one tile into the partials, as many samples per
        sweep over the tile as there are registers for their partials. */
    template <int C, int first = 0>
    __attribute__ ((always_inline)) inline void accumulate (const Tile& t, int length, const Rows<C>& rows, __m256* sums) noexcept
    {
        constexpr int n = C - first < samplesPerSweep ? C - first : samplesPerSweep;
        sweep<C, first, n> (t, length, rows, sums);

        if constexpr (first + n < C)
            accumulate<C, first + n> (t, length, rows, sums);
    }

    /** One block of C samples, walked tile by tile: first the recursions of all C samples
        over the tile, their states kept in rows, then the weighted sums from those rows.
        Each partial still gets its terms in ascending mode order, tile after tile. */
    template <int C, int G>
    __attribute__ ((noinline)) void blockPass (const BF_SpringKernel::Modes& modes, const BF_SpringKernel::States& statesBefore,
                                               const BF_SpringKernel::States& statesAfter, const float* xScaled,
                                               float* sums0, float* sums1) noexcept
    {
        // Local copies: the vector stores may alias anything, and would otherwise force
        // every pointer to be loaded again from the callers' structures.
        const BF_SpringKernel::Modes m = modes;
        const BF_SpringKernel::States before = statesBefore;
        const BF_SpringKernel::States after = statesAfter;

        __m256 sums[C];

#pragma GCC unroll 16
        for (int s = 0; s < C; ++s)
            sums[s] = _mm256_setzero_ps();

        Rows<C> rows;

        for (int t0 = 0; t0 < m.numModes; t0 += tileModes)
        {
            const int length = m.numModes - t0 < tileModes ? m.numModes - t0 : tileModes;
            const Tile t { m.coefA1 + t0, m.coefA2 + t0, m.coefB + t0, m.weight0 + t0, m.weight1 + t0,
                           before.prev2 + t0, before.prev1 + t0, after.prev2 + t0, after.prev1 + t0 };

            int i = 0;

            for (; i + 8 * G <= length; i += 8 * G)
                recurse<C, G> (t, i, xScaled, rows);

            if constexpr (G > 2)
            {
                for (; i + 16 <= length; i += 16)
                    recurse<C, 2> (t, i, xScaled, rows);
            }

            for (; i + 8 <= length; i += 8)
                recurse<C, 1> (t, i, xScaled, rows);

            if (i < length)
                recurseNarrow<C> (t, i, xScaled, rows);

            accumulate<C> (t, length, rows, sums);
        }

#pragma GCC unroll 16
        for (int s = 0; s < C; ++s)
        {
            sums0[s] = combine (_mm256_castps256_ps128 (sums[s]));
            sums1[s] = combine (_mm256_extractf128_ps (sums[s], 1));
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
        case 1: blockPass<1, 4> (m, before, after, xScaled, sums0, sums1); break;
        case 2: blockPass<2, 4> (m, before, after, xScaled, sums0, sums1); break;
        case 3: blockPass<3, 4> (m, before, after, xScaled, sums0, sums1); break;
        case 4: blockPass<4, 4> (m, before, after, xScaled, sums0, sums1); break;
        case 5: blockPass<5, 4> (m, before, after, xScaled, sums0, sums1); break;
        case 6: blockPass<6, 4> (m, before, after, xScaled, sums0, sums1); break;
        case 7: blockPass<7, 4> (m, before, after, xScaled, sums0, sums1); break;
        case 8: blockPass<8, 4> (m, before, after, xScaled, sums0, sums1); break;
        case 9: blockPass<9, 4> (m, before, after, xScaled, sums0, sums1); break;
        case 10: blockPass<10, 4> (m, before, after, xScaled, sums0, sums1); break;
        case 11: blockPass<11, 4> (m, before, after, xScaled, sums0, sums1); break;
        case 12: blockPass<12, 4> (m, before, after, xScaled, sums0, sums1); break;
        case 13: blockPass<13, 4> (m, before, after, xScaled, sums0, sums1); break;
        case 14: blockPass<14, 4> (m, before, after, xScaled, sums0, sums1); break;
        case 15: blockPass<15, 4> (m, before, after, xScaled, sums0, sums1); break;
        case 16: blockPass<16, 4> (m, before, after, xScaled, sums0, sums1); break;
        default: break;
    }

    static_assert (maxBlock == 16, "one case per block length");
}
