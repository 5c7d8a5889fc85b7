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
    constexpr int tileModes = 256;

    /** One tile of modes: the arrays from the tile's first mode on, and where the states
        of the block's last three samples go. */
    struct Tile
    {
        const float* coefA1;
        const float* coefA2;
        const float* coefB;
        const float* weight0;
        const float* weight1;
        const float* before2;
        const float* before1;
        float* next;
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
        three samples' states end in the three buffers, and for blocks shorter than three
        the buffers that are not written already hold their value. */
    template <int C, typename Vector>
    __attribute__ ((always_inline)) inline void storeState (const Tile& t, int n, int j, Vector y) noexcept
    {
        if (n == C - 1)
            store (t.prev1 + j, y);
        else if (n == C - 2)
            store (t.prev2 + j, y);
        else if (n == C - 3)
            store (t.next + j, y);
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

        __m256 y1[G], y2[G];

#pragma GCC unroll 8
        for (int g = 0; g < G; ++g)
        {
            y2[g] = _mm256_loadu_ps (t.before2 + i + 8 * g);
            y1[g] = _mm256_loadu_ps (t.before1 + i + 8 * g);
        }

#pragma GCC unroll 8
        for (int s = 0; s < C; ++s)
        {
            const __m256 input = _mm256_broadcast_ss (xScaled + s);

            // The same: the coefficients are read from memory at every sample (as operands
            // of the multiplications) instead of filling the registers the states need.
            const float* a1 = t.coefA1;
            const float* a2 = t.coefA2;
            const float* b = t.coefB;
            asm ("" : "+r" (a1), "+r" (a2), "+r" (b));

#pragma GCC unroll 8
            for (int g = 0; g < G; ++g)
            {
                const int j = i + 8 * g;
                const __m256 lagTerm = _mm256_mul_ps (_mm256_loadu_ps (a2 + j), y2[g]);
                const __m256 inputTerm = _mm256_mul_ps (_mm256_loadu_ps (b + j), input);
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

#pragma GCC unroll 8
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

    /** The partial sums of a block. The partials of two consecutive samples share one
        eight-lane vector (lanes 0-3 the earlier sample, 4-7 the later), so each addition
        works on two samples' partials at once; an odd last sample keeps its partials in
        four lanes. Named members, not arrays, so that they can live in registers. */
    struct Sums
    {
        __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
        __m256 b0 = _mm256_setzero_ps(), b1 = _mm256_setzero_ps(), b2 = _mm256_setzero_ps(), b3 = _mm256_setzero_ps();
        __m128 last0 = _mm_setzero_ps();
        __m128 last1 = _mm_setzero_ps();

        /** The partials of pair p, for output 0 and output 1. */
        template <int p>
        __attribute__ ((always_inline)) __m256& pair0() noexcept
        {
            if constexpr (p == 0) return a0;
            else if constexpr (p == 1) return a1;
            else if constexpr (p == 2) return a2;
            else return a3;
        }

        template <int p>
        __attribute__ ((always_inline)) __m256& pair1() noexcept
        {
            if constexpr (p == 0) return b0;
            else if constexpr (p == 1) return b1;
            else if constexpr (p == 2) return b2;
            else return b3;
        }
    };

    /** Adds the products of the pairs p, p+1, ... of samples for eight modes at tile mode
        i. The states of each pair are regrouped by four-mode half ([lower half of the
        earlier sample, lower half of the later], then the upper halves) and multiplied by
        the matching halves of the weights, so the products are the four-wide kernel's;
        the lower half is added first, which keeps every partial's order of additions. */
    template <int C, int p>
    __attribute__ ((always_inline)) inline void addPairs (const Rows<C>& rows, int i, __m256 lowerW0, __m256 upperW0,
                                                          __m256 lowerW1, __m256 upperW1, Sums& sums) noexcept
    {
        if constexpr (2 * p + 1 < C)
        {
            const float* const earlier = rows.y[2 * p] + i;
            const float* const later = rows.y[2 * p + 1] + i;
            const __m256 lower = _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_load_ps (earlier)), _mm_load_ps (later), 1);
            const __m256 upper = _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_load_ps (earlier + 4)), _mm_load_ps (later + 4), 1);
            __m256& acc0 = sums.pair0<p>();
            __m256& acc1 = sums.pair1<p>();
            acc0 = _mm256_add_ps (_mm256_add_ps (acc0, _mm256_mul_ps (lowerW0, lower)), _mm256_mul_ps (upperW0, upper));
            acc1 = _mm256_add_ps (_mm256_add_ps (acc1, _mm256_mul_ps (lowerW1, lower)), _mm256_mul_ps (upperW1, upper));
            addPairs<C, p + 1> (rows, i, lowerW0, upperW0, lowerW1, upperW1, sums);
        }
    }

    /** The same for the last group of four modes of a count that is a multiple of four
        but not of eight. */
    template <int C, int p>
    __attribute__ ((always_inline)) inline void addPairsNarrow (const Rows<C>& rows, int i, __m128 w0, __m128 w1, Sums& sums) noexcept
    {
        if constexpr (2 * p + 1 < C)
        {
            const __m128 earlier = _mm_load_ps (rows.y[2 * p] + i);
            const __m128 later = _mm_load_ps (rows.y[2 * p + 1] + i);
            __m256& acc0 = sums.pair0<p>();
            __m256& acc1 = sums.pair1<p>();
            acc0 = _mm256_add_ps (acc0, _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_mul_ps (w0, earlier)), _mm_mul_ps (w0, later), 1));
            acc1 = _mm256_add_ps (acc1, _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_mul_ps (w1, earlier)), _mm_mul_ps (w1, later), 1));
            addPairsNarrow<C, p + 1> (rows, i, w0, w1, sums);
        }
    }

    /** Adds every sample's products of one tile into the partials, mode group by mode
        group in ascending order. */
    template <int C>
    __attribute__ ((always_inline)) inline void accumulate (const Tile& t, int length, const Rows<C>& rows, Sums& sums) noexcept
    {
        int i = 0;

        for (; i + 8 <= length; i += 8)
        {
            const __m256 lowerW0 = _mm256_broadcast_ps ((const __m128*) (t.weight0 + i));
            const __m256 upperW0 = _mm256_broadcast_ps ((const __m128*) (t.weight0 + i + 4));
            const __m256 lowerW1 = _mm256_broadcast_ps ((const __m128*) (t.weight1 + i));
            const __m256 upperW1 = _mm256_broadcast_ps ((const __m128*) (t.weight1 + i + 4));
            addPairs<C, 0> (rows, i, lowerW0, upperW0, lowerW1, upperW1, sums);

            if constexpr ((C % 2) != 0)
            {
                const __m256 y = _mm256_load_ps (rows.y[C - 1] + i);
                sums.last0 = addGroups (sums.last0, _mm256_mul_ps (_mm256_loadu_ps (t.weight0 + i), y));
                sums.last1 = addGroups (sums.last1, _mm256_mul_ps (_mm256_loadu_ps (t.weight1 + i), y));
            }
        }

        if (i < length)
        {
            const __m128 w0 = _mm_loadu_ps (t.weight0 + i);
            const __m128 w1 = _mm_loadu_ps (t.weight1 + i);
            addPairsNarrow<C, 0> (rows, i, w0, w1, sums);

            if constexpr ((C % 2) != 0)
            {
                const __m128 y = _mm_load_ps (rows.y[C - 1] + i);
                sums.last0 = _mm_add_ps (sums.last0, _mm_mul_ps (w0, y));
                sums.last1 = _mm_add_ps (sums.last1, _mm_mul_ps (w1, y));
            }
        }
    }

    template <int C, int p>
    __attribute__ ((always_inline)) inline void storeSums (Sums& sums, float* sums0, float* sums1) noexcept
    {
        if constexpr (2 * p + 1 < C)
        {
            sums0[2 * p] = combine (_mm256_castps256_ps128 (sums.pair0<p>()));
            sums0[2 * p + 1] = combine (_mm256_extractf128_ps (sums.pair0<p>(), 1));
            sums1[2 * p] = combine (_mm256_castps256_ps128 (sums.pair1<p>()));
            sums1[2 * p + 1] = combine (_mm256_extractf128_ps (sums.pair1<p>(), 1));
            storeSums<C, p + 1> (sums, sums0, sums1);
        }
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

        Sums sums;
        Rows<C> rows;

        for (int t0 = 0; t0 < m.numModes; t0 += tileModes)
        {
            const int length = m.numModes - t0 < tileModes ? m.numModes - t0 : tileModes;
            const Tile t { m.coefA1 + t0, m.coefA2 + t0, m.coefB + t0, m.weight0 + t0, m.weight1 + t0,
                           before.prev2 + t0, before.prev1 + t0, after.next + t0, after.prev2 + t0, after.prev1 + t0 };

            int i = 0;

            for (; i + 8 * G <= length; i += 8 * G)
                recurse<C, G> (t, i, xScaled, rows);

            for (; i + 8 <= length; i += 8)
                recurse<C, 1> (t, i, xScaled, rows);

            if (i < length)
                recurseNarrow<C> (t, i, xScaled, rows);

            accumulate<C> (t, length, rows, sums);
        }

        storeSums<C, 0> (sums, sums0, sums1);

        if constexpr ((C % 2) != 0)
        {
            sums0[C - 1] = combine (sums.last0);
            sums1[C - 1] = combine (sums.last1);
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
        default: break;
    }

    static_assert (maxBlock == 8, "one case per block length");
}
