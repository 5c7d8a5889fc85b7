#include "BF_SpringKernel.h"

#include <emmintrin.h>
#include <xmmintrin.h>

namespace
{
    inline float combine (__m128 partials) noexcept
    {
        alignas (16) float p[4];
        _mm_store_ps (p, partials);
        return ((p[0] + p[1]) + p[2]) + p[3];
    }

    /** S consecutive samples over G adjacent groups of four modes starting at mode i,
        the groups side by side so that one group's chain from sample to sample runs
        while the others compute. Each group is added into the partials of a sample
        before the next one, in ascending order. */
    template <int S, int G>
    __attribute__ ((always_inline)) inline void groups (const BF_SpringKernel::Modes& m, const BF_SpringKernel::States& before,
                                                        const BF_SpringKernel::States& after, int i, const float* xScaled,
                                                        __m128 (&acc0)[S], __m128 (&acc1)[S]) noexcept
    {
        __m128 y1[G], y2[G], y3[G];

#pragma GCC unroll 4
        for (int g = 0; g < G; ++g)
        {
            y2[g] = _mm_load_ps (before.prev2 + i + 4 * g);
            y1[g] = _mm_load_ps (before.prev1 + i + 4 * g);
            y3[g] = y2[g];
        }

#pragma GCC unroll 16
        for (int s = 0; s < S; ++s)
        {
            const __m128 input = _mm_set1_ps (xScaled[s]);

#pragma GCC unroll 4
            for (int g = 0; g < G; ++g)
            {
                const int j = i + 4 * g;
                const __m128 lagTerm = _mm_mul_ps (_mm_load_ps (m.coefA2 + j), y2[g]);
                const __m128 inputTerm = _mm_mul_ps (_mm_load_ps (m.coefB + j), input);
                const __m128 prevTerm = _mm_mul_ps (_mm_load_ps (m.coefA1 + j), y1[g]);
                const __m128 y = _mm_add_ps (_mm_add_ps (lagTerm, inputTerm), prevTerm);
                y3[g] = y2[g];
                y2[g] = y1[g];
                y1[g] = y;
                acc0[s] = _mm_add_ps (acc0[s], _mm_mul_ps (_mm_load_ps (m.weight0 + j), y));
                acc1[s] = _mm_add_ps (acc1[s], _mm_mul_ps (_mm_load_ps (m.weight1 + j), y));
            }
        }

#pragma GCC unroll 4
        for (int g = 0; g < G; ++g)
        {
            _mm_store_ps (after.prev1 + i + 4 * g, y1[g]);
            _mm_store_ps (after.prev2 + i + 4 * g, y2[g]);
            _mm_store_ps (after.next + i + 4 * g, y3[g]);
        }
    }

    /** One pass over all modes for S consecutive samples, G groups of four at a time,
        with the 2*S partial sums held in registers throughout. */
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

        __m128 acc0[S], acc1[S];

#pragma GCC unroll 16
        for (int s = 0; s < S; ++s)
            acc0[s] = acc1[s] = _mm_setzero_ps();

        int i = 0;

        for (; i + 4 * G <= m.numModes; i += 4 * G)
            groups<S, G> (m, before, after, i, xScaled, acc0, acc1);

        for (; i < m.numModes; i += 4)
            groups<S, 1> (m, before, after, i, xScaled, acc0, acc1);

#pragma GCC unroll 16
        for (int s = 0; s < S; ++s)
        {
            sums0[s] = combine (acc0[s]);
            sums1[s] = combine (acc1[s]);
        }
    }
}

void BF_SpringKernel::sampleSSE2 (const Modes& modes, const States& states, float xScaled, float& sum0, float& sum1) noexcept
{
    const Modes m = modes;   // a local copy, so the vector stores cannot force its pointers to be reloaded
    const __m128 input = _mm_set1_ps (xScaled);
    __m128 acc0 = _mm_setzero_ps();
    __m128 acc1 = _mm_setzero_ps();

    const float* const y2 = states.prev2;
    const float* const y1 = states.prev1;
    float* const y = states.next;

    for (int i = 0; i < m.numModes; i += 4)
    {
        const __m128 lagTerm = _mm_mul_ps (_mm_load_ps (m.coefA2 + i), _mm_load_ps (y2 + i));
        const __m128 inputTerm = _mm_mul_ps (_mm_load_ps (m.coefB + i), input);
        const __m128 prevTerm = _mm_mul_ps (_mm_load_ps (m.coefA1 + i), _mm_load_ps (y1 + i));
        const __m128 out = _mm_add_ps (_mm_add_ps (lagTerm, inputTerm), prevTerm);
        _mm_store_ps (y + i, out);

        acc0 = _mm_add_ps (acc0, _mm_mul_ps (_mm_load_ps (m.weight0 + i), out));
        acc1 = _mm_add_ps (acc1, _mm_mul_ps (_mm_load_ps (m.weight1 + i), out));
    }

    sum0 = combine (acc0);
    sum1 = combine (acc1);
}

void BF_SpringKernel::blockSSE2 (const Modes& m, const States& before, const States& after,
                                 const float* xScaled, int count, float* sums0, float* sums1) noexcept
{
    // Eight samples at most per pass: beyond that the partials no longer fit in the
    // sixteen SSE registers. Longer blocks run as two passes, the second from the
    // buffers as the first leaves them (rotated by eight, the same as by two).
    if (count > 8)
    {
        const States middle { before.next, before.prev2, before.prev1 };
        blockSSE2 (m, before, middle, xScaled, 8, sums0, sums1);
        blockSSE2 (m, middle, after, xScaled + 8, count - 8, sums0 + 8, sums1 + 8);
        return;
    }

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

    static_assert (maxBlock <= 16, "two passes at most");
}
