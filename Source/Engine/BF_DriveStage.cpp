#include "BF_DriveStage.h"

#include <algorithm>
#include <cmath>

namespace
{
    // Largest v / Vt at which s * sinh and c * cosh still fit a double with room for the step's products.
    constexpr double maxExponent = 700.0;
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
    upsampler.initQuarterBand();
    downsampler.initQuarterBand();
}

void BF_DriveStage::setTimeStep (double secondsPerOversampledStep)
{
    timeStep = secondsPerOversampledStep;
}

void BF_DriveStage::clear()
{
    voltage = 0.0;
    upsampler.clear();
    downsampler.clear();
    dcPrevIn = 0.0;
    dcPrevOut = 0.0;
    isCleared = true;
}

//==============================================================================
double BF_DriveStage::clipStep (double u, double k)
{
    const double T = timeStep;
    const double h = T * 0.5;
    const double p = rcRate;
    const double s = diodeScale;
    const double c = diodeSlope;
    const double Vt = thermalVoltage;

    // The circuit's terms at one voltage: F(v) = p v + s sinh(v/Vt), F'(v) = p + c cosh(v/Vt) and
    // G(v) = p + s sinh(v/Vt) / v. sinh is evaluated once and shared by F and G; G takes its limit
    // p + c near 0, where the quotient would be 0/0.
    struct Terms { double F, dF, G; };

    const auto terms = [=] (double v)
    {
        const double sh = std::sinh (v / Vt);
        const double ch = std::cosh (v / Vt);
        return Terms { p * v + s * sh, p + c * ch, std::abs (v) < 1.0e-13 ? p + c : p + s * sh / v };
    };

    const double v = voltage;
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
    const double next = std::max (-limit, std::min (limit, (vm * (1.0 + h * dFm) - T * 0.25 * Fm + h * drivePush)
                                                               / (T * 0.25 * Gm + 1.0 + h * dFm)));

    voltage = next;
    return next;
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

    // Zero stuffing: the factor 4 restores the level the three inserted zeros take away.
    const double u0 = upsampler.processQuarterBand ((double) x) * 4.0;
    const double u1 = upsampler.processQuarterBand (0.0) * 4.0;
    const double u2 = upsampler.processQuarterBand (0.0) * 4.0;
    const double u3 = upsampler.processQuarterBand (0.0) * 4.0;

    const double c0 = clipStep (u0, k);
    const double c1 = clipStep (u1, k);
    const double c2 = clipStep (u2, k);
    const double c3 = clipStep (u3, k);

    // Every sub-sample goes through the decimator to keep its state right; only the first is kept.
    const double w = downsampler.processQuarterBand (c0);
    downsampler.processQuarterBand (c1);
    downsampler.processQuarterBand (c2);
    downsampler.processQuarterBand (c3);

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
