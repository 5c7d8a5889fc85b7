#include "BF_DriveStage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

// Called on the clipper's serial dependency chain, where a call's overhead is paid in latency.
#define BF_DRIVE_INLINE inline __attribute__ ((always_inline))

namespace
{
    // Largest v / Vt at which s * sinh and c * cosh still fit a double with room for the step's products.
    constexpr double maxExponent = 700.0;

    constexpr double ln2Hi = 6.93147180369123816490e-01;
    constexpr double ln2Lo = 1.90821492927058770002e-10;
    constexpr double invLn2 = 1.44269504088896338700e+00;

    BF_DRIVE_INLINE double powerOfTwo (int exponent) noexcept
    {
        const auto bits = (std::uint64_t) (exponent + 1023) << 52;
        double result;
        std::memcpy (&result, &bits, sizeof result);
        return result;
    }

    /** k = floor (octaves) as a double and as an int, for octaves >= 0. */
    struct Octave { double kd; int k; };

    BF_DRIVE_INLINE Octave octaveOf (double octaves) noexcept
    {
        // Rounds octaves - 1/2 to an integer with the 1.5 * 2^52 shift, which is shorter than a
        // round trip through an integer register. A tie may give k one lower, and so r = ln2,
        // which the series still covers. The cap (which NaN takes too) keeps k <= 1022, where
        // 2^(k-1) is finite and 2^(-k-1) at worst 0, far below the rounding of the sums.
        constexpr double shift = 6755399441055744.0;
        const double shifted = ((octaves < 1022.0 ? octaves : 1022.0) - 0.5) + shift;
        std::uint64_t bits;
        std::memcpy (&bits, &shifted, sizeof bits);
        return { shifted - shift, (int) (bits & 0xffffffffu) };
    }

    BF_DRIVE_INLINE BF_DriveStage::Hyperbolic hyperbolicIn (double x, Octave octave) noexcept
    {
        // |x| = k ln2 + r with 0 <= r < ln2, so that with A = 2^(k-1) and B = 2^(-k-1)
        //   sinh |x| = (A - B) cosh r + (A + B) sinh r,   cosh |x| = (A + B) cosh r + (A - B) sinh r.
        // Every term is positive, so nothing cancels; for |x| < ln2, k = 0 and sinh is the odd
        // series alone. ln2 is split so that k * ln2Hi is exact for every k used here. A k that
        // is one off at an octave's edge only puts r a rounding error outside [0, ln2].
        const auto [kd, k] = octave;
        const double r = (std::abs (x) - kd * ln2Hi) - kd * ln2Lo;
        const double z = r * r;

        // Taylor series to r^15 and r^16: on [0, ln2] the first omitted terms are below
        // 1e-17 of the sum. Evaluated pairwise (Estrin) for a short dependency chain.
        constexpr double i3 = 1.0 / 6.0, i5 = 1.0 / 120.0, i7 = 1.0 / 5040.0, i9 = 1.0 / 362880.0,
                         i11 = 1.0 / 39916800.0, i13 = 1.0 / 6227020800.0, i15 = 1.0 / 1307674368000.0;
        constexpr double i2 = 0.5, i4 = 1.0 / 24.0, i6 = 1.0 / 720.0, i8 = 1.0 / 40320.0, i10 = 1.0 / 3628800.0,
                         i12 = 1.0 / 479001600.0, i14 = 1.0 / 87178291200.0, i16 = 1.0 / 20922789888000.0;

        const double z2 = z * z;
        const double z4 = z2 * z2;
        const double oddTail = ((i3 + i5 * z) + (i7 + i9 * z) * z2) + ((i11 + i13 * z) + i15 * z2) * z4;
        const double evenTail = ((i2 + i4 * z) + (i6 + i8 * z) * z2) + ((i10 + i12 * z) + (i14 + i16 * z) * z2) * z4;
        const double sinhR = r + (r * z) * oddTail;
        const double coshR = 1.0 + z * evenTail;

        const double A = powerOfTwo (k - 1);
        const double B = powerOfTwo (-k - 1);
        const double difference = A - B;
        const double sum = A + B;

        const double sinhA = difference * coshR + sum * sinhR;
        return { std::copysign (sinhA, x), sum * coshR + difference * sinhR };
    }
}

//==============================================================================
BF_DriveStage::Hyperbolic BF_DriveStage::hyperbolic (double x) noexcept
{
    return hyperbolicIn (x, octaveOf (std::abs (x) * invLn2));
}

BF_DriveStage::BF_DriveStage()
{
    // The modelled circuit: RC corner rate 1/RC, the diode pair's current scale, its slope s/Vt at
    // 0 V, and the diodes' thermal voltage. They never change, so the stage owns them.
    rcRate = 30303.030303030308;
    diodeScale = 0.15272727272727274;
    diodeSlope = 5.874125874125875;
    thermalVoltage = 0.026;
    dcPole = 0.995;
    resamplers.init (BF_IIRFilter16::quarterBandSet());
}

void BF_DriveStage::setTimeStep (double secondsPerOversampledStep)
{
    timeStep = secondsPerOversampledStep;
}

void BF_DriveStage::clear()
{
    voltage = 0.0;
    resamplers.clear();
    pendingDown[0] = 0.0;
    pendingDown[1] = 0.0;
    dcPrevIn = 0.0;
    dcPrevOut = 0.0;
    isCleared = true;
}

//==============================================================================
BF_DRIVE_INLINE double BF_DriveStage::clipStep (double v, double u, double k) const noexcept
{
    const double T = timeStep;
    const double h = T * 0.5;
    const double p = rcRate;
    const double s = diodeScale;
    const double c = diodeSlope;
    const double Vt = thermalVoltage;

    // The circuit's terms at one voltage: F(v) = p v + s sinh(v/Vt), F'(v) = p + c cosh(v/Vt) and
    // G(v) = p + s sinh(v/Vt) / v. sinh and cosh come from one shared evaluation; G takes its
    // limit p + c near 0, where the quotient would be 0/0.
    struct Terms { double F, dF, G; };

    // The octave of v / Vt is found from v itself, alongside the division rather than after it.
    const double octavesPerVolt = invLn2 / Vt;

    const auto terms = [=] (double v) __attribute__ ((always_inline))
    {
        const auto [sh, ch] = hyperbolicIn (v / Vt, octaveOf (std::abs (v) * octavesPerVolt));
        return Terms { p * v + s * sh, p + c * ch, std::abs (v) < 1.0e-13 ? p + c : p + s * sh / v };
    };

    const auto [Fv, dFv, Gv] = terms (v);
    const double drivePush = p * u * k;

    // Two half steps of a semi-implicit scheme. The first stays in its split form (G and F' - G)
    // rather than the simplified 1 + h F', because the two round differently.
    const double vh = (v * (1.0 + h * (dFv - Gv)) - h * Fv + T * drivePush) / (h * Gv + 1.0 + h * (dFv - Gv));

    // A wildly overdriven input (around a hundred times full scale) makes these steps overshoot
    // to voltages where sinh overflows; the voltage would turn into NaN and silence the stage for
    // good. The diodes keep the real circuit below about 0.6 V, so holding both half steps inside
    // +-limit changes nothing in normal use, where the voltage never gets near it.
    const double limit = maxExponent * Vt;
    const double vhHeld = std::max (-limit, std::min (limit, vh));
    const double vm = (vhHeld + v) * 0.5;

    const auto [Fm, dFm, Gm] = terms (vm);
    return std::max (-limit, std::min (limit, (vm * (1.0 + h * dFm) - T * 0.25 * Fm + h * drivePush)
                                                  / (T * 0.25 * Gm + 1.0 + h * dFm)));
}

//==============================================================================
float BF_DriveStage::process (float x, float drive)
{
    const double k = (double) drive * 0.01 * 2.7 + 0.3;

    if (drive < 1.0f)
    {
        if (! isCleared)
            clear();

        return x;
    }

    // Zero stuffing: the factor 4 restores the level the three inserted zeros take away. Every
    // sub-sample goes through the decimator to keep its state right; only the first is kept.
    // The three recursions (upsampler, clipper, decimator) are independent apart from each
    // sub-sample's hand-over. Each upsampler step shares one two-lane step with the decimator
    // step two sub-samples behind it, so the last two clipper outputs wait for the next call
    // (or are dropped by clear, where the decimator would be emptied anyway). A cleared stage's
    // first call feeds that lane two zeros, which leave an all-zero history all zero. The
    // filter steps then sit between the clipper's steps, where the processor runs them while
    // the clipper waits on its long dependency chain.
    const auto step = [this] (double upIn, double downIn)
    {
        const __m128d x[1] = { _mm_set_pd (downIn, upIn) };
        __m128d y[1];
        resamplers.step (x, y);
        return y[0];
    };

    const auto up = [] (__m128d y) { return _mm_cvtsd_f64 (y); };
    const auto down = [] (__m128d y) { return _mm_cvtsd_f64 (_mm_unpackhi_pd (y, y)); };

    const double u0 = up (step ((double) x, pendingDown[0]));
    const double u1 = up (step (0.0, pendingDown[1]));
    const double c0 = clipStep (voltage, u0 * 4.0, k);
    const __m128d y2 = step (0.0, c0);
    const double u2 = up (y2);
    const double w = down (y2);
    const double c1 = clipStep (c0, u1 * 4.0, k);
    const double u3 = up (step (0.0, c1));
    const double c2 = clipStep (c1, u2 * 4.0, k);
    const double c3 = clipStep (c2, u3 * 4.0, k);
    voltage = c3;
    pendingDown[0] = c2;
    pendingDown[1] = c3;

    const double y = (w - dcPrevIn) + dcPrevOut * dcPole;
    dcPrevIn = w;
    dcPrevOut = y;
    isCleared = false;
    const float yf = (float) y;

    if (drive < 2.0f)
    {
        const float m = drive - 1.0f;
        return (float) ((1.0 - (double) m) * (double) x + (double) (m * yf) * 3.0);
    }

    if (drive < 52.0f)
    {
        const float n = (float) ((double) (drive - 2.0f) * 0.02);
        const float r = 1.0f - n;
        return (2.0f * r + 1.0f) * yf;
    }

    return yf;
}
