#pragma once

#include "BF_IIRFilter16.h"

#include <emmintrin.h>
#include <initializer_list>

//==============================================================================
/**
    BF_IIRFilter16 filters that always step together with one coefficient set: the
    lanes of one recursion, two lanes to an SSE2 register.

    Each lane does the same double operations in the same order as a single
    BF_IIRFilter16, with the same output flush and the same doubled-ring history, so
    every lane's output is bit-identical to that filter's. The step is a long chain of
    dependent adds; as register-wide chains the filters take fewer instructions and
    their chains overlap completely.

    Plain value type: no allocation, no locking, one thread at a time.
*/
template <int Registers>
class BF_IIRFilter16Lanes
{
    static_assert (Registers == 1 || Registers == 2, "one or two registers of lanes");

public:
    static constexpr int order = BF_IIRFilter16::order;
    static constexpr int lanes = 2 * Registers;

    /** Loads `set` into every lane and clears the histories. */
    void init (const BF_IIRFilter16::CoefficientSet& set) noexcept
    {
        for (int i = 0; i < order; ++i)
        {
            feedback[i][0] = feedback[i][1] = set.feedback[i];
            feedforward[i][0] = feedforward[i][1] = set.feedforward[i];
        }

        gain = set.gain;
        flushLevel = set.flushLevel;
        clear();
    }

    /** Sets every lane's histories to 0; the coefficients stay. */
    void clear() noexcept
    {
        for (int i = 0; i < 2 * order; ++i)
        {
            for (int k = 0; k < lanes; ++k)
            {
                inputHistory[i][k] = 0.0;
                outputHistory[i][k] = 0.0;
            }
        }

        newest = 0;
    }

    /** True when every lane is at rest as BF_IIRFilter16::isAtRest has it. */
    bool isAtRest() const noexcept
    {
        for (int i = 0; i < order; ++i)
            for (int k = 0; k < lanes; ++k)
                if (std::abs (inputHistory[newest + i][k]) > BF_IIRFilter16::restLevel
                    || std::abs (outputHistory[newest + i][k]) > BF_IIRFilter16::restLevel)
                    return false;

        return true;
    }

    /** Lane k's last output before the flush. */
    double unflushedOutput (int lane) const noexcept { return outputHistory[newest][lane]; }

    /** One step of every lane: register r of `x` holds the inputs of lanes 2r and 2r + 1, and
        `y` receives their outputs, +0 where the magnitude is at or below the set's flush level. */
    inline __attribute__ ((always_inline)) void step (const __m128d (&x)[Registers], __m128d (&y)[Registers]) noexcept
    {
        // Per lane this is BF_IIRFilter16::step term for term: the first pair, then the input
        // term, then the remaining pairs one by one. Packed double multiplies, subtracts and
        // adds round each lane exactly as the scalar operations do.
        const double (*xs)[lanes] = inputHistory + newest;
        const double (*ys)[lanes] = outputHistory + newest;
        const __m128d g = _mm_set1_pd (gain);

        // The pair of terms i for the lanes in register r.
        const auto pair = [xs, ys] (int i, int r, __m128d b, __m128d a)
        {
            return _mm_sub_pd (_mm_mul_pd (b, _mm_load_pd (xs[i] + 2 * r)), _mm_mul_pd (a, _mm_load_pd (ys[i] + 2 * r)));
        };

        __m128d acc[Registers];

        {
            const __m128d b = _mm_load_pd (feedforward[0]);
            const __m128d a = _mm_load_pd (feedback[0]);
            acc[0] = _mm_add_pd (pair (0, 0, b, a), _mm_mul_pd (g, x[0]));

            if constexpr (Registers == 2)
                acc[1] = _mm_add_pd (pair (0, 1, b, a), _mm_mul_pd (g, x[1]));
        }

       #pragma GCC unroll 16
        for (int i = 1; i < order; ++i)
        {
            const __m128d b = _mm_load_pd (feedforward[i]);
            const __m128d a = _mm_load_pd (feedback[i]);
            acc[0] = _mm_add_pd (acc[0], pair (i, 0, b, a));

            if constexpr (Registers == 2)
                acc[1] = _mm_add_pd (acc[1], pair (i, 1, b, a));
        }

        // The window moves one slot down, as in the scalar filter; both copies get the new values.
        newest = (newest + order - 1) % order;

        for (const int copy : { newest, newest + order })
        {
            _mm_store_pd (inputHistory[copy], x[0]);
            _mm_store_pd (outputHistory[copy], acc[0]);

            if constexpr (Registers == 2)
            {
                _mm_store_pd (inputHistory[copy] + 2, x[1]);
                _mm_store_pd (outputHistory[copy] + 2, acc[1]);
            }
        }

        // |y| > level is false for NaN, as in the scalar test, so NaN is flushed too.
        const __m128d magnitude = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL));
        const __m128d level = _mm_set1_pd (flushLevel);

        for (int r = 0; r < Registers; ++r)
            y[r] = _mm_and_pd (acc[r], _mm_cmpgt_pd (_mm_and_pd (acc[r], magnitude), level));
    }

private:
    // Each slot holds the lanes' values, two to a register; coefficients are stored broadcast
    // to both halves of a register.
    alignas (16) double feedback[order][2] {};
    alignas (16) double feedforward[order][2] {};
    alignas (16) double inputHistory[2 * order][lanes] {};
    alignas (16) double outputHistory[2 * order][lanes] {};
    double gain = 0.0;
    double flushLevel = 0.0;
    int newest = 0;
};

//==============================================================================
/** The four half-band interpolators of one bank: four lanes with set A. */
class BF_IIRFilter16x4 : public BF_IIRFilter16Lanes<2>
{
public:
    /** Loads set A into every lane and clears the histories. */
    void initHalfBand() noexcept { init (BF_IIRFilter16::halfBandSet()); }

    /** One step of each lane: out[k] is lane k's output for input k, 0 when its magnitude is
        1e-6 or less. The inputs come as values, not through memory: four small stores read
        back as one vector cannot be forwarded and would hold the step until they retire. */
    inline void processHalfBand (float in0, float in1, float in2, float in3, float* out) noexcept
    {
        const __m128 input = _mm_set_ps (in3, in2, in1, in0);
        const __m128d x[2] = { _mm_cvtps_pd (input), _mm_cvtps_pd (_mm_movehl_ps (input, input)) };
        __m128d y[2];
        step (x, y);

        // The flushed lanes are +0 already, which converts to the scalar filter's 0.0f.
        _mm_storeu_ps (out, _mm_movelh_ps (_mm_cvtpd_ps (y[0]), _mm_cvtpd_ps (y[1])));
    }
};
