#pragma once

//==============================================================================
/**
    The modal kernels of `BF_SpringReverb`, one set per instruction set.

    Every kernel computes, for each mode i, y = (a2*y2 + b*x) + a1*y1 with each
    product rounded on its own, and the two weighted sums of the new states, each
    held as four partial sums (partial j collects the modes whose index is j modulo
    4, in ascending order) and combined as ((p0 + p1) + p2) + p3. Wider vectors and
    several samples per pass change only how the work is scheduled, never an
    operation or its order, so every kernel gives the same bits.

    The AVX2 kernels live in a file of their own, the only one compiled for AVX2;
    callers must check the CPU before using them.
*/
namespace BF_SpringKernel
{
    /** The per-mode arrays one spring hands to a kernel; 16-byte aligned at least,
        `numModes` a multiple of four. */
    struct Modes
    {
        const float* coefA1;
        const float* coefA2;
        const float* coefB;
        const float* weight0;
        const float* weight1;
        int numModes;
    };

    /** The three state buffers: `prev2` and `prev1` hold y[n-2] and y[n-1] on entry;
        `next` receives y[n] in the one-sample kernels. */
    struct States
    {
        float* prev2;
        float* prev1;
        float* next;
    };

    /** Most consecutive samples one block call runs. The longer the block, the fewer
        times the arrays stream through the caches per sample. */
    constexpr int maxBlock = 16;

    /** One sample with input `xScaled` (already multiplied by the input gain): writes
        the new states into `states.next` and returns the two combined sums. */
    void sampleSSE2 (const Modes& modes, const States& states, float xScaled, float& sum0, float& sum1) noexcept;
    void sampleAVX2 (const Modes& modes, const States& states, float xScaled, float& sum0, float& sum1) noexcept;

    /** `count` (1 to `maxBlock`) consecutive samples, with few passes over the modes. Reads
        y[n-2] and y[n-1] from `before`, and leaves y[last] and y[last-1] in `after.prev1`
        and `after.prev2` (the same three buffers, rotated as `count` single samples would
        have rotated them). `after.next` may be left with anything: every kernel writes
        `next` before it reads it. Writes the combined sums of each sample into `sums0`
        and `sums1`. */
    void blockSSE2 (const Modes& modes, const States& before, const States& after,
                    const float* xScaled, int count, float* sums0, float* sums1) noexcept;
    void blockAVX2 (const Modes& modes, const States& before, const States& after,
                    const float* xScaled, int count, float* sums0, float* sums1) noexcept;
}
