// Per-sample cost of the signal-chain blocks around the springs: the resampling filter step,
// the drive stage at a drive where the clipper and the full mix run, and the predelay.
// Each iteration is one step, so "Time" reads directly as nanoseconds per step.

#include "BF_DriveStage.h"
#include "BF_IIRFilter16.h"
#include "BF_PreDelay.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
    const std::vector<float>& chainInput()
    {
        static const std::vector<float> input = []
        {
            std::vector<float> x (4096);

            for (size_t n = 0; n < x.size(); ++n)
                x[n] = 0.5f * std::sin (0.031f * (float) n) + 0.2f * std::sin (0.47f * (float) n);

            return x;
        }();

        return input;
    }

    /** The same order-16 arithmetic with a doubled ring instead of shifting the histories:
        the reference the filter step's cost is compared against. */
    struct RingFilterReference
    {
        double a[16] {}, b[16] {}, xs[32] {}, ys[32] {};
        int head = 0;

        double step (double x, double g)
        {
            double y = (b[0] * xs[head] - a[0] * ys[head]) + g * x;

            for (int i = 1; i < 16; ++i)
                y = y + (b[i] * xs[head + i] - a[i] * ys[head + i]);

            head = head == 0 ? 15 : head - 1;
            xs[head] = xs[head + 16] = x;
            ys[head] = ys[head + 16] = y;
            return y;
        }
    };
}

//==============================================================================
static void Chain_HalfBandStep (benchmark::State& state)
{
    BF_IIRFilter16 f;
    f.initHalfBand();
    const auto& x = chainInput();
    size_t n = 0;

    for (auto _ : state)
    {
        benchmark::DoNotOptimize (f.processHalfBand (x[n]));
        n = (n + 1) & 4095;
    }
}
BENCHMARK (Chain_HalfBandStep);

static void Chain_HalfBandStepRingReference (benchmark::State& state)
{
    RingFilterReference f;

    // Set A's even feedback terms, enough to keep the recursion realistic and stable.
    const double evenA[8] = { 2.16964477543704, 1.76504194938032, 0.685302479580568, 0.134084268528723,
                              0.0128506295130287, 0.000540383728671063, 7.64925129563502e-06, 1.54896336661535e-08 };

    for (int i = 0; i < 8; ++i)
        f.a[2 * i + 1] = evenA[i];

    const double binomial[16] = { 16, 120, 560, 1820, 4368, 8008, 11440, 12870, 11440, 8008, 4368, 1820, 560, 120, 16, 1 };

    for (int i = 0; i < 16; ++i)
        f.b[i] = 8.80046409745677e-05 * binomial[i];

    const auto& x = chainInput();
    size_t n = 0;

    for (auto _ : state)
    {
        benchmark::DoNotOptimize ((float) f.step ((double) x[n], 8.80046409745677e-05));
        n = (n + 1) & 4095;
    }
}
BENCHMARK (Chain_HalfBandStepRingReference);

static void Chain_DriveStageDrive50 (benchmark::State& state)
{
    BF_DriveStage d;
    d.setTimeStep (1.0 / 176400.0);
    const auto& x = chainInput();
    size_t n = 0;

    for (auto _ : state)
    {
        benchmark::DoNotOptimize (d.process (x[n], 50.0f));
        n = (n + 1) & 4095;
    }
}
BENCHMARK (Chain_DriveStageDrive50);

static void Chain_DriveStageTranscendentalFloor (benchmark::State& state)
{
    // The eight sinh and eight cosh evaluations one drive-stage sample needs, and nothing else:
    // the floor the stage's cost is compared against.
    const auto& x = chainInput();
    size_t n = 0;

    for (auto _ : state)
    {
        double sum = 0.0;

        for (int i = 0; i < 8; ++i)
        {
            const double arg = (double) x[(n + (size_t) i) & 4095] * 10.0;
            sum += std::sinh (arg) + std::cosh (arg);
        }

        benchmark::DoNotOptimize (sum);
        n = (n + 1) & 4095;
    }
}
BENCHMARK (Chain_DriveStageTranscendentalFloor);

static void Chain_PreDelayStep (benchmark::State& state)
{
    BF_PreDelay p;
    p.setDelay (37.3f);
    const auto& x = chainInput();
    size_t n = 0;

    for (auto _ : state)
    {
        benchmark::DoNotOptimize (p.process (x[n]));
        n = (n + 1) & 4095;
    }
}
BENCHMARK (Chain_PreDelayStep);
