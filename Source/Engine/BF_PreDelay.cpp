#include "BF_PreDelay.h"

#include <algorithm>
#include <cmath>
#include <iterator>

BF_PreDelay::BF_PreDelay() = default;

void BF_PreDelay::setBaseRate (float chainRate)
{
    baseRate = chainRate;
    clear();
}

void BF_PreDelay::setDelay (float ms)
{
    // Argument order matters: std::max (1, NaN) yields 1, so a NaN never reaches the read position.
    const float m = std::min (100.0f, std::max (1.0f, ms));
    delaySamples = m * 0.001f * baseRate;
    readPos = (float) writeIndex - delaySamples;

    if (readPos < 0.0f)
        readPos += (float) ringSize;
}

float BF_PreDelay::process (float x)
{
    const float whole = std::floor (readPos);
    const int i = (int) whole;
    const float f = readPos - whole;

    // The read position reaches exactly ringSize only with f == 0; that slot stands for slot 0.
    const float older = ring[i == 0 ? ringSize - 1 : i - 1];
    const float newer = ring[i == ringSize ? 0 : i];
    const float result = (1.0f - f) * older + newer * f;

    readPos = readPos + 1.0f;

    if (readPos > (float) ringSize)
        readPos -= (float) ringSize;

    ring[writeIndex] = x;

    if (++writeIndex == ringSize)
        writeIndex = 0;

    return result;
}

void BF_PreDelay::advanceSilent (int numSamples)
{
    if (numSamples <= 0)
        return;

    // The slots these samples write, in at most two runs.
    if (numSamples >= ringSize)
    {
        clear();
    }
    else
    {
        const int first = std::min (numSamples, ringSize - writeIndex);
        std::fill (ring + writeIndex, ring + writeIndex + first, 0.0f);
        std::fill (ring, ring + (numSamples - first), 0.0f);
    }

    writeIndex = (writeIndex + numSamples % ringSize) % ringSize;

    // readPos + 1.0f is exact while the sum stays below the next power of two (the binade keeps
    // its spacing, which divides 1) and no wrap is due, so such a run of steps is one exact sum.
    // A step into the next binade can round and the wrap subtracts: those go one at a time, as
    // process takes them.
    int remaining = numSamples;

    while (remaining > 0)
    {
        int exponent = 0;
        std::frexp (readPos, &exponent);
        const double pos = (double) readPos;
        const int belowNextBinade = (int) std::ceil (std::ldexp (1.0, exponent) - pos) - 1;
        const int beforeWrap = (int) std::floor ((double) ringSize - pos);
        const int steps = std::min ({ remaining, belowNextBinade, beforeWrap });

        if (steps > 0)
        {
            readPos = (float) (pos + (double) steps);
            remaining -= steps;
        }
        else
        {
            readPos = readPos + 1.0f;

            if (readPos > (float) ringSize)
                readPos -= (float) ringSize;

            --remaining;
        }
    }
}

void BF_PreDelay::clear()
{
    std::fill (std::begin (ring), std::end (ring), 0.0f);
}
