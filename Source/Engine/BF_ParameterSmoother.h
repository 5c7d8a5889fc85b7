#pragma once

#include <cstdint>

//==============================================================================
/**
    Follows one parameter with a linear ramp of fixed speed: every `period`
    samples `current` moves by `step` towards the target, and stops at the first
    value within `step` of it (there is no final jump; the next snap lands it).
    Plain record, used only on the audio path.
*/
struct BF_ParameterSmoother
{
    float step = 0.001f;
    float current = 0.0f;
    int32_t period = 10;
    int32_t counter = 0;

    /** Runs one sample towards `target`; true when `current` moved. */
    bool advance (float target) noexcept
    {
        if (++counter != period)
            return false;

        counter = 0;

        if (target - current > step)
        {
            current = step + current;
            return true;
        }

        if (current - target > step)
        {
            current = current - step;
            return true;
        }

        return false;
    }
};
