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

void BF_PreDelay::clear()
{
    std::fill (std::begin (ring), std::end (ring), 0.0f);
}
