#pragma once

#include <cstdint>

//==============================================================================
/**
    Fractional delay line of up to 100 ms at the chain rate (44100 or 48000 Hz):
    a ring of 4804 samples read with linear interpolation towards the older
    neighbour, read before it is written, so the output lags the input by the
    delay in samples plus one.

    Plain value type: no allocation, no locking, one thread at a time.
*/
class BF_PreDelay
{
public:
    /** Slots in the ring: 100 ms at 48 kHz plus the one-sample lag, with room to spare. */
    static constexpr int ringSize = 4804;

    /** Starts at 44100 Hz with a 1 ms delay (44.1 samples), both positions at 0 and a silent ring. */
    BF_PreDelay();

    /** Sets the chain rate (44100 or 48000) and silences the ring; positions and delay stay.
        The delay in samples follows the new rate at the next setDelay. */
    void setBaseRate (float chainRate);

    /** Sets the delay in milliseconds, clamped to 1..100 (NaN counts as 1), and places the
        read position that far behind the write index at once. */
    void setDelay (float ms);

    /** Returns the delayed sample, then stores x. */
    float process (float x);

    /** Does what numSamples calls of process (0.0f) do to the ring and the positions, without
        the reads: for a chain that discards the outputs (they are zeros on a silent ring). */
    void advanceSilent (int numSamples);

    /** Silences the ring; positions and delay stay. */
    void clear();

private:
    float ring[ringSize] {};
    float baseRate = 44100.0f;
    float readPos = 0.0f;           // fractional, 0 .. ringSize
    float delaySamples = 44.1f;     // from the last setDelay
    std::int32_t writeIndex = 0;    // slot written next, 0 .. ringSize - 1
};
