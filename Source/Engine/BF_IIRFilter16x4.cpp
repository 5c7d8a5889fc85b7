/*
 * Loads, empties and tests four filter lanes that share one coefficient set and one ring position,
 * so they can only be cleared together.
 */
#include "BF_IIRFilter16x4.h"

//==============================================================================
void BF_IIRFilter16x4::initHalfBand()
{
    const auto set = BF_IIRFilter16::halfBandSet();

    for (int i = 0; i < order; ++i)
    {
        feedback[i][0] = feedback[i][1] = set.feedback[i];
        feedforward[i][0] = feedforward[i][1] = set.feedforward[i];
    }

    gain = set.gain;
    flushLevel = set.flushLevel;
    // Values left from an earlier run would otherwise feed into the first 16 steps.
    clear();
}

void BF_IIRFilter16x4::clear() noexcept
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

bool BF_IIRFilter16x4::isAtRest() const noexcept
{
    // Sixteen slots suffice because the others hold second copies: with newest at 15 this reads 15
    // to 30.
    for (int i = 0; i < order; ++i)
        for (int k = 0; k < lanes; ++k)
            if (std::abs (inputHistory[newest + i][k]) > BF_IIRFilter16::restLevel
                || std::abs (outputHistory[newest + i][k]) > BF_IIRFilter16::restLevel)
                return false;

    return true;
}
