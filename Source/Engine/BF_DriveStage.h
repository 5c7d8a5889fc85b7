#pragma once

#include "BF_IIRFilter16x4.h"

//==============================================================================
/**
    The saturation in front of the springs: a diode clipper (an RC low-pass whose
    capacitor is shunted by two opposed diodes) simulated at four times the chain
    rate, a DC blocker, and a drive-dependent mix with the dry input.

    Below a drive of 1 the stage is bypassed and passes its input through bit for
    bit; the first bypassed sample after any processing clears it, so leaving the
    bypass always starts from a zero voltage and empty filters.

    Plain value type: no allocation, no locking, one thread at a time.
*/
class BF_DriveStage
{
public:
    /** Sets the circuit constants, loads the oversampling filters and starts cleared,
        with a time step of 0 until setTimeStep is called. */
    BF_DriveStage();

    /** Seconds per oversampled step: 1/176400 for the 44.1 kHz family, 1/192000 for 48 kHz. */
    void setTimeStep (double secondsPerOversampledStep);

    /** One sample at the chain rate with drive 0..100. */
    float process (float x, float drive);

    /** Zero voltage, empty filters, zero DC blocker. */
    void clear();

    /** sinh x and cosh x of one argument, computed together from one range reduction and
        without a division. Within a few units in the last place of the exact values for |x|
        up to 708 (the clipper stays below 700), also near 0, where sinh keeps its full
        relative precision. */
    struct Hyperbolic { double sinh, cosh; };
    static Hyperbolic hyperbolic (double x) noexcept;

private:
    double clipStep (double v, double u, double k) const noexcept;

    double voltage = 0.0;           // capacitor voltage v
    double timeStep = 0.0;          // T, seconds per oversampled step
    double rcRate = 0.0;            // p, per second
    double diodeScale = 0.0;        // s
    double diodeSlope = 0.0;        // c = s / Vt
    double thermalVoltage = 0.0;    // Vt
    BF_IIRFilter16Lanes<1> resamplers;   // the upsampler (lane 0) and the decimator (lane 1)
    double pendingDown[2] {};       // the last two clipper outputs, not yet through the decimator
    double dcPole = 0.0;
    double dcPrevIn = 0.0;
    double dcPrevOut = 0.0;
    bool isCleared = false;
};
