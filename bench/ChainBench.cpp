// Per-sample cost of the signal-chain blocks around the springs: the resampling filter step,
// the drive stage at drives 50 and 100, the shared sinh/cosh, and the predelay. Each iteration
// is one step, so "Time" reads directly as nanoseconds per step. The "Reference" entries are
// the straightforward forms measured in the same run: the filter shifting its histories by
// copying, and the drive stage calling the library's sinh and cosh separately.
// Chain_ProcessBlockDrive100 is the whole processor at drive 100 as a real-time factor.

#include <juce_gui_basics/juce_gui_basics.h>

#include "BF_DriveStage.h"
#include "BF_IIRFilter16.h"
#include "BF_IIRFilter16x4.h"
#include "BF_PreDelay.h"
#include "BenchSupport.h"
#include "QuillaneAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <random>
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

    /** Set A's coefficients as the table gives them, for the reference filters. */
    void loadHalfBand (double* a, double* b)
    {
        const double evenA[8] = { 2.16964477543704, 1.76504194938032, 0.685302479580568, 0.134084268528723,
                                  0.0128506295130287, 0.000540383728671063, 7.64925129563502e-06, 1.54896336661535e-08 };
        const double binomial[16] = { 16, 120, 560, 1820, 4368, 8008, 11440, 12870, 11440, 8008, 4368, 1820, 560, 120, 16, 1 };

        for (int i = 0; i < 16; ++i)
        {
            a[i] = i % 2 == 1 ? evenA[i / 2] : 0.0;
            b[i] = 8.80046409745677e-05 * binomial[i];
        }
    }

    /** The filter step as first written: same sum, histories shifted by copying. */
    struct ShiftingFilterReference
    {
        double a[16] {}, b[16] {}, xs[16] {}, ys[16] {};

        double step (double x, double g)
        {
            double y = (b[0] * xs[0] - a[0] * ys[0]) + g * x;

            for (int i = 1; i < 16; ++i)
                y = y + (b[i] * xs[i] - a[i] * ys[i]);

            for (int i = 15; i > 0; --i)
            {
                xs[i] = xs[i - 1];
                ys[i] = ys[i - 1];
            }

            xs[0] = x;
            ys[0] = y;
            return y;
        }
    };

    /** The drive stage as first written: the library's sinh and cosh, each evaluated on its own,
        and the three recursions one after the other. */
    class LibraryDriveStageReference
    {
    public:
        LibraryDriveStageReference()
        {
            upsampler.initQuarterBand();
            downsampler.initQuarterBand();
        }

        float process (float x, float drive)
        {
            const double k = (double) drive * 0.01 * 2.7 + 0.3;
            const double u0 = upsampler.processQuarterBand ((double) x) * 4.0;
            const double u1 = upsampler.processQuarterBand (0.0) * 4.0;
            const double u2 = upsampler.processQuarterBand (0.0) * 4.0;
            const double u3 = upsampler.processQuarterBand (0.0) * 4.0;
            const double c0 = clipStep (u0, k);
            const double c1 = clipStep (u1, k);
            const double c2 = clipStep (u2, k);
            const double c3 = clipStep (u3, k);
            const double w = downsampler.processQuarterBand (c0);
            downsampler.processQuarterBand (c1);
            downsampler.processQuarterBand (c2);
            downsampler.processQuarterBand (c3);

            const double y = (w - dcPrevIn) + dcPrevOut * 0.995;
            dcPrevIn = w;
            dcPrevOut = y;
            const float yf = (float) y;

            if (drive < 52.0f)
                return (2.0f * (1.0f - (float) ((double) (drive - 2.0f) * 0.02)) + 1.0f) * yf;

            return yf;
        }

    private:
        double clipStep (double u, double k)
        {
            const double T = 1.0 / 176400.0, h = T * 0.5, p = 30303.030303030308, s = 0.15272727272727274,
                         c = 5.874125874125875, Vt = 0.026, limit = 700.0 * Vt;

            struct Terms { double F, dF, G; };

            const auto terms = [=] (double v)
            {
                const double sh = std::sinh (v / Vt);
                const double ch = std::cosh (v / Vt);
                return Terms { p * v + s * sh, p + c * ch, std::abs (v) < 1.0e-13 ? p + c : p + s * sh / v };
            };

            const double v = voltage;
            const auto [Fv, dFv, Gv] = terms (v);
            const double push = p * u * k;
            const double vh = (v * (1.0 + h * (dFv - Gv)) - h * Fv + T * push) / (h * Gv + 1.0 + h * (dFv - Gv));
            const double vm = (std::max (-limit, std::min (limit, vh)) + v) * 0.5;
            const auto [Fm, dFm, Gm] = terms (vm);
            voltage = std::max (-limit, std::min (limit, (vm * (1.0 + h * dFm) - T * 0.25 * Fm + h * push)
                                                             / (T * 0.25 * Gm + 1.0 + h * dFm)));
            return voltage;
        }

        double voltage = 0.0;
        BF_IIRFilter16 upsampler, downsampler;
        double dcPrevIn = 0.0, dcPrevOut = 0.0;
    };

    /** Arguments the clipper hands to sinh and cosh: v / Vt for voltages up to about 0.5 V. */
    const std::vector<double>& clipperArguments()
    {
        static const std::vector<double> arguments = []
        {
            std::vector<double> a (4096);
            std::mt19937 rng (1);
            std::uniform_real_distribution<double> volts (-0.5, 0.5);

            for (auto& x : a)
                x = volts (rng) / 0.026;

            return a;
        }();

        return arguments;
    }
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

// The four interpolators as one step: the four-lane bank against four single filters stepped
// one after another, as the chain ran them before. Each iteration is one step of all four.
static void Chain_HalfBandFourFilters (benchmark::State& state)
{
    std::array<BF_IIRFilter16, 4> f;

    for (auto& filter : f)
        filter.initHalfBand();

    const auto& x = chainInput();
    size_t n = 0;

    for (auto _ : state)
    {
        for (size_t k = 0; k < 4; ++k)
            benchmark::DoNotOptimize (f[k].processHalfBand (x[(n + 1024 * k) & 4095]));

        n = (n + 1) & 4095;
    }
}
BENCHMARK (Chain_HalfBandFourFilters);

static void Chain_HalfBandFourLanes (benchmark::State& state)
{
    BF_IIRFilter16x4 bank;
    bank.initHalfBand();
    const auto& x = chainInput();
    size_t n = 0;

    for (auto _ : state)
    {
        float out[4];
        bank.processHalfBand (x[n], x[(n + 1024) & 4095], x[(n + 2048) & 4095], x[(n + 3072) & 4095], out);
        benchmark::DoNotOptimize (out[0] + out[1] + out[2] + out[3]);
        n = (n + 1) & 4095;
    }
}
BENCHMARK (Chain_HalfBandFourLanes);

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

static void Chain_HalfBandStepShiftingReference (benchmark::State& state)
{
    ShiftingFilterReference f;
    loadHalfBand (f.a, f.b);
    const auto& x = chainInput();
    size_t n = 0;

    for (auto _ : state)
    {
        benchmark::DoNotOptimize ((float) f.step ((double) x[n], 8.80046409745677e-05));
        n = (n + 1) & 4095;
    }
}
BENCHMARK (Chain_HalfBandStepShiftingReference);

template <typename Stage>
static void runDriveStage (benchmark::State& state, Stage& d, float drive)
{
    const auto& x = chainInput();
    size_t n = 0;

    for (auto _ : state)
    {
        benchmark::DoNotOptimize (d.process (x[n], drive));
        n = (n + 1) & 4095;
    }
}

static void Chain_DriveStageDrive50 (benchmark::State& state)
{
    BF_DriveStage d;
    d.setTimeStep (1.0 / 176400.0);
    runDriveStage (state, d, 50.0f);
}
BENCHMARK (Chain_DriveStageDrive50);

static void Chain_DriveStageDrive100 (benchmark::State& state)
{
    BF_DriveStage d;
    d.setTimeStep (1.0 / 176400.0);
    runDriveStage (state, d, 100.0f);
}
BENCHMARK (Chain_DriveStageDrive100);

static void Chain_DriveStageLibraryReferenceDrive50 (benchmark::State& state)
{
    LibraryDriveStageReference d;
    runDriveStage (state, d, 50.0f);
}
BENCHMARK (Chain_DriveStageLibraryReferenceDrive50);

static void Chain_DriveStageLibraryReferenceDrive100 (benchmark::State& state)
{
    LibraryDriveStageReference d;
    runDriveStage (state, d, 100.0f);
}
BENCHMARK (Chain_DriveStageLibraryReferenceDrive100);

// Latency of one sinh/cosh pair where, as in the clipper, the next argument waits on the result.
static void Chain_HyperbolicSharedChained (benchmark::State& state)
{
    const auto& a = clipperArguments();
    double carry = 0.0;
    size_t n = 0;

    for (auto _ : state)
    {
        const auto [sh, ch] = BF_DriveStage::hyperbolic (a[n] + carry);
        carry = (sh + ch) * 1.0e-300;
        n = (n + 1) & 4095;
    }

    benchmark::DoNotOptimize (carry);
}
BENCHMARK (Chain_HyperbolicSharedChained);

static void Chain_HyperbolicLibraryChainedReference (benchmark::State& state)
{
    const auto& a = clipperArguments();
    double carry = 0.0;
    size_t n = 0;

    for (auto _ : state)
    {
        const double x = a[n] + carry;
        carry = (std::sinh (x) + std::cosh (x)) * 1.0e-300;
        n = (n + 1) & 4095;
    }

    benchmark::DoNotOptimize (carry);
}
BENCHMARK (Chain_HyperbolicLibraryChainedReference);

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

//==============================================================================
// The whole processor at drive 100: stereo noise, 512-sample blocks, springs awake, at 44.1 kHz.
// The counter "xRealTime" is seconds of audio processed per second of CPU.
static void Chain_ProcessBlockDrive100 (benchmark::State& state)
{
    constexpr int blockSize = 512;
    constexpr double rate = 44100.0;

    const BenchHome home;
    auto p = std::make_unique<QuillaneAudioProcessor>();
    p->parameters.getParameter ("drive")->setValueNotifyingHost (1.0f);
    p->setRateAndBufferSizeDetails (rate, blockSize);
    p->prepareToPlay (rate, blockSize);

    juce::AudioBuffer<float> source (2, 8 * blockSize), block (2, blockSize);
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < source.getNumSamples(); ++i)
            source.setSample (c, i, noise (rng));

    juce::MidiBuffer midi;
    int which = 0;

    const auto run = [&]
    {
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, source, c, (which++ % 8) * blockSize, blockSize);

        const juce::ScopedLock sl (p->getCallbackLock());
        p->processBlock (block, midi);
    };

    // Two seconds first, so the drive smoother has arrived and the springs are awake.
    for (int i = 0; i < (int) (2.0 * rate) / blockSize; ++i)
        run();

    for (auto _ : state)
    {
        run();
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }

    state.counters["xRealTime"] = benchmark::Counter ((double) state.iterations() * blockSize / rate,
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK (Chain_ProcessBlockDrive100)->Unit (benchmark::kMicrosecond);
