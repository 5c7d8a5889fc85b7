#pragma once

#include "BF_IIRFilter16.h"

#include <emmintrin.h>

//==============================================================================
/**
    Four BF_IIRFilter16 half-band filters that always step together: four lanes of
    one recursion with one coefficient set, two lanes to an SSE2 register.

    Each lane does the same double operations in the same order as a single
    BF_IIRFilter16 with set A, with the same output flush and the same doubled-ring
    history, so every lane's output is bit-identical to that filter's. The step is a
    long chain of dependent adds; running the four filters as two register-wide
    chains halves the instructions and lets both chains overlap completely.

    Plain value type: no allocation, no locking, one thread at a time.
*/
class BF_IIRFilter16x4
{
public:
    static constexpr int order = BF_IIRFilter16::order;
    static constexpr int lanes = 4;

    /** Loads set A into every lane and clears the histories. */
    void initHalfBand();

    /** One step of each lane: out[k] is lane k's output for input k, 0 when its magnitude is
        1e-6 or less. The inputs come as values, not through memory: four small stores read
        back as one vector cannot be forwarded and would hold the step until they retire. */
    inline void processHalfBand (float in0, float in1, float in2, float in3, float* out) noexcept;

    /** Sets every lane's histories to 0; the coefficients stay. */
    void clear() noexcept;

    /** Lane k's last output before the flush and the conversion to float. */
    double unflushedOutput (int lane) const noexcept { return outputHistory[newest][lane]; }

    /** True when every lane is at rest as BF_IIRFilter16::isAtRest has it. */
    bool isAtRest() const noexcept;

private:
    // Each slot holds the four lanes' values, lanes 0-1 in the first register and 2-3 in the
    // second; coefficients are stored broadcast to both halves of a register.
    alignas (16) double feedback[order][2] {};
    alignas (16) double feedforward[order][2] {};
    alignas (16) double inputHistory[2 * order][lanes] {};
    alignas (16) double outputHistory[2 * order][lanes] {};
    double gain = 0.0;
    double flushLevel = 0.0;
    int newest = 0;
};

//==============================================================================
inline void BF_IIRFilter16x4::processHalfBand (float in0, float in1, float in2, float in3, float* out) noexcept
{
    // Per lane this is BF_IIRFilter16::step term for term: the first pair, then the input
    // term, then the remaining pairs one by one. Packed double multiplies, subtracts and adds
    // round each lane exactly as the scalar operations do.
    const __m128 input = _mm_set_ps (in3, in2, in1, in0);
    const __m128d x01 = _mm_cvtps_pd (input);
    const __m128d x23 = _mm_cvtps_pd (_mm_movehl_ps (input, input));
    const __m128d g = _mm_set1_pd (gain);

    const double (*xs)[lanes] = inputHistory + newest;
    const double (*ys)[lanes] = outputHistory + newest;

    __m128d b = _mm_load_pd (feedforward[0]);
    __m128d a = _mm_load_pd (feedback[0]);
    __m128d y01 = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (b, _mm_load_pd (xs[0])), _mm_mul_pd (a, _mm_load_pd (ys[0]))),
                              _mm_mul_pd (g, x01));
    __m128d y23 = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (b, _mm_load_pd (xs[0] + 2)), _mm_mul_pd (a, _mm_load_pd (ys[0] + 2))),
                              _mm_mul_pd (g, x23));

    for (int i = 1; i < order; ++i)
    {
        b = _mm_load_pd (feedforward[i]);
        a = _mm_load_pd (feedback[i]);
        y01 = _mm_add_pd (y01, _mm_sub_pd (_mm_mul_pd (b, _mm_load_pd (xs[i])), _mm_mul_pd (a, _mm_load_pd (ys[i]))));
        y23 = _mm_add_pd (y23, _mm_sub_pd (_mm_mul_pd (b, _mm_load_pd (xs[i] + 2)), _mm_mul_pd (a, _mm_load_pd (ys[i] + 2))));
    }

    // The window moves one slot down, as in the scalar filter; both copies get the new values.
    newest = (newest + order - 1) % order;

    for (int copy = newest; copy < 2 * order; copy += order)
    {
        _mm_store_pd (inputHistory[copy], x01);
        _mm_store_pd (inputHistory[copy] + 2, x23);
        _mm_store_pd (outputHistory[copy], y01);
        _mm_store_pd (outputHistory[copy] + 2, y23);
    }

    // |y| > level is false for NaN, as in the scalar test, so NaN is flushed too. Masking to +0
    // before the conversion gives the scalar filter's 0.0f.
    const __m128d magnitude = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL));
    const __m128d level = _mm_set1_pd (flushLevel);
    const __m128d kept01 = _mm_and_pd (y01, _mm_cmpgt_pd (_mm_and_pd (y01, magnitude), level));
    const __m128d kept23 = _mm_and_pd (y23, _mm_cmpgt_pd (_mm_and_pd (y23, magnitude), level));
    _mm_storeu_ps (out, _mm_movelh_ps (_mm_cvtpd_ps (kept01), _mm_cvtpd_ps (kept23)));
}
