#include "BF_IIRFilter16.h"

#include <cmath>

namespace
{
    // Both sets: bilinear-transform Butterworth designs with prewarping, numerator
    // g * (1 + z^-1)^16. Stored to 15 significant digits; with these values the gain at
    // 0 Hz is 1 to within 1e-9. Set A's odd a_i are design residues, kept as they are
    // so the output matches the reference filter bit for bit.
    constexpr double gainA = 8.80046409745677e-05;
    constexpr double gainB = 1.18486914583523e-08;

    constexpr double feedbackA[BF_IIRFilter16::order] = {
        -2.67732545660392e-15, 2.16964477543704,     -4.20828990548919e-15, 1.76504194938032,
        -1.75297444707951e-15, 0.685302479580568,    5.73987936236921e-16,  0.134084268528723,
        6.49025897555478e-16,  0.0128506295130287,   9.02436423742187e-17,  0.000540383728671063,
        -1.31607067733054e-17, 7.64925129563502e-06, -9.60372445660347e-19, 1.54896336661535e-08
    };

    constexpr double feedforwardA[BF_IIRFilter16::order] = {
        0.00140807425559308, 0.0105605569169481, 0.0492825989457579, 0.160168446573713,
        0.384404271776912,   0.704741164924338,  1.00677309274905,   1.13261972934269,
        1.00677309274905,    0.704741164924338,  0.384404271776912,  0.160168446573713,
        0.0492825989457579,  0.0105605569169481, 0.00140807425559308, 8.80046409745677e-05
    };

    constexpr double feedbackB[BF_IIRFilter16::order] = {
        -7.99183715749194,  31.1372224706105,    -77.978375442503,    139.853406954824,
        -189.825002982248,  201.173215115202,    -169.445476017079,   114.435491096204,
        -62.0819805790904,  26.9309743609053,    -9.23327702895406,   2.45036960030375,
        -0.486194960641515, 0.0679696350936751,  -0.00597752828799911, 0.000248978996319722
    };

    constexpr double feedforwardB[BF_IIRFilter16::order] = {
        1.89579063333637e-07, 1.42184297500228e-06, 6.63526721667729e-06, 2.15646184542012e-05,
        5.17550842900828e-05, 9.48843211984852e-05, 0.00013554903028355,  0.000152492659068994,
        0.00013554903028355,  9.48843211984852e-05, 5.17550842900828e-05, 2.15646184542012e-05,
        6.63526721667729e-06, 1.42184297500228e-06, 1.89579063333637e-07, 1.18486914583523e-08
    };

    constexpr double flushHalfBand = 1.0e-6;
    constexpr double flushQuarterBand = 1.0e-7;
}

//==============================================================================
void BF_IIRFilter16::loadSet (const double* a, const double* b)
{
    for (int i = 0; i < order; ++i)
    {
        feedback[i] = a[i];
        feedforward[i] = b[i];
    }

    clear();
}

void BF_IIRFilter16::initHalfBand()
{
    loadSet (feedbackA, feedforwardA);
}

void BF_IIRFilter16::initQuarterBand()
{
    loadSet (feedbackB, feedforwardB);
}

BF_IIRFilter16::CoefficientSet BF_IIRFilter16::halfBandSet() noexcept
{
    return { feedbackA, feedforwardA, gainA, flushHalfBand };
}

BF_IIRFilter16::CoefficientSet BF_IIRFilter16::quarterBandSet() noexcept
{
    return { feedbackB, feedforwardB, gainB, flushQuarterBand };
}

void BF_IIRFilter16::clear()
{
    for (int i = 0; i < 2 * order; ++i)
    {
        inputHistory[i] = 0.0;
        outputHistory[i] = 0.0;
    }

    newest = 0;
}

//==============================================================================
inline double BF_IIRFilter16::step (double x, double gain)
{
    // The input term joins after the first pair: this order is part of the filter's
    // bit-exact output, so it is spelled out rather than left to a loop the compiler may reshape.
    const double* xs = inputHistory + newest;
    const double* ys = outputHistory + newest;
    double y = (feedforward[0] * xs[0] - feedback[0] * ys[0]) + gain * x;

    for (int i = 1; i < order; ++i)
        y = y + (feedforward[i] * xs[i] - feedback[i] * ys[i]);

    // The window moves one slot down; the slot it leaves at the top held x[n-16], which has
    // just dropped out, and now takes the second copy of the newest value.
    newest = (newest + order - 1) % order;
    inputHistory[newest] = inputHistory[newest + order] = x;
    outputHistory[newest] = outputHistory[newest + order] = y;
    return y;
}

float BF_IIRFilter16::processHalfBand (float x)
{
    const double y = step ((double) x, gainA);
    return std::abs (y) > flushHalfBand ? (float) y : 0.0f;
}

double BF_IIRFilter16::processQuarterBand (double x)
{
    const double y = step (x, gainB);
    return std::abs (y) > flushQuarterBand ? y : 0.0;
}
