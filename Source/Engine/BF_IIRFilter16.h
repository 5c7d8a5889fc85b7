#pragma once

#include <cmath>

//==============================================================================
/**
    Order-16 Butterworth low-pass in double precision with two fixed coefficient
    sets: set A (half band, cutoff at a quarter of the rate it runs at) for the
    resampling filters, and set B (cutoff at an eighth of the rate) for the drive
    stage's oversampling.

    A filter is loaded once with one set and is then only run with that set's
    process function. The output is flushed to 0 below a small threshold, but the
    history keeps the unflushed value so the recursion is not disturbed.

    Each history is a doubled ring: every value is written twice, 16 slots apart,
    so the 16 most recent values always lie in one contiguous window and a step
    moves the window's start instead of shifting the history.

    Plain value type: no allocation, no locking, one thread at a time.
*/
class BF_IIRFilter16
{
public:
    /** Order of the filter: the length of each history and coefficient array. */
    static constexpr int order = 16;

    /** Loads set A and clears both histories. */
    void initHalfBand();

    /** Loads set B and clears both histories. */
    void initQuarterBand();

    /** One step with set A's gain; returns 0 when the output's magnitude is 1e-6 or less. */
    float processHalfBand (float x);

    /** One step with set B's gain; returns 0 when the output's magnitude is 1e-7 or less. */
    double processQuarterBand (double x);

    /** Sets both histories to 0; the coefficients stay. */
    void clear();

    /** One coefficient set as the process functions use it; for filters that run several
        lanes of this same recursion. */
    struct CoefficientSet
    {
        const double* feedback;      // a1..a16
        const double* feedforward;   // b1..b16
        double gain;                 // b0
        double flushLevel;           // outputs of this magnitude or less are returned as 0
    };

    static CoefficientSet halfBandSet() noexcept;
    static CoefficientSet quarterBandSet() noexcept;

    /** The last step's output before the flush and the conversion to float: the value the
        recursion carries on with. */
    double unflushedOutput() const noexcept { return outputHistory[newest]; }

    /** True when every history value lies within +-restLevel: fed zeros, the filter then
        returns zeros for good, so a caller may skip it until its input is non-zero again.
        Exact zeros would not do: with flush-to-zero arithmetic the recursion does not die
        away but settles into a cycle of values around 1e-307. */
    bool isAtRest() const noexcept
    {
        for (int i = 0; i < order; ++i)
            if (std::abs (inputHistory[newest + i]) > restLevel || std::abs (outputHistory[newest + i]) > restLevel)
                return false;

        return true;
    }

    /** Far above the cycle the recursion settles into, and far below anything it can output. */
    static constexpr double restLevel = 1.0e-280;

private:
    double step (double x, double gain);
    void loadSet (const double* a, const double* b);

    double feedback[order] {};       // a1..a16 of 1 + a1 z^-1 + ... + a16 z^-16
    double feedforward[order] {};    // b1..b16; b0 is the set's gain, fixed in its process function
    double inputHistory[2 * order] {};   // x[n-1] .. x[n-16] at newest .. newest + 15
    double outputHistory[2 * order] {};  // y[n-1] .. y[n-16] likewise, before the output flush
    int newest = 0;                      // slot of x[n-1] and y[n-1], 0 .. 15
};
