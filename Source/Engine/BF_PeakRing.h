#pragma once

#include <cstdint>

//==============================================================================
/**
    Storage of one meter pair: the peaks of the last `length` blocks for the left
    and right channel. The published level is the largest value in the window.
    Plain record, used only on the audio path.
*/
struct BF_PeakRing
{
    static constexpr int capacity = 100;

    float left[capacity] {};
    float right[capacity] {};
    int32_t length = 2;
    int32_t index = 0;

    /** Zeroes every slot and restarts at slot 0; `length` stays. */
    void clear() noexcept
    {
        for (int i = 0; i < capacity; ++i)
        {
            left[i] = 0.0f;
            right[i] = 0.0f;
        }

        index = 0;
    }

    /** Stores one block's peaks in the next slot. */
    void push (float leftPeak, float rightPeak) noexcept
    {
        left[index] = leftPeak;
        right[index] = rightPeak;

        if (++index == length)
            index = 0;
    }

    /** The largest left and right values of the window. */
    void getMaxima (float& leftMax, float& rightMax) const noexcept
    {
        float l = left[0], r = right[0];

        for (int i = 1; i < length; ++i)
        {
            l = left[i] > l ? left[i] : l;
            r = right[i] > r ? right[i] : r;
        }

        leftMax = l;
        rightMax = r;
    }
};
