/*
 * Times a spring reverb at three stages: designing its modes, pushing parameters into a finished
 * design, and running samples through its kernels. The kernel runs build a spring, feed it
 * repeatable noise and divide the elapsed time by samples times modes, so springs of different
 * sizes can be compared. A plain scalar loop working on a copy of the same coefficients supplies
 * the base for the speed-up figures. The kernel choice is shared by all springs, so a run that
 * picks one puts the widest kernel the CPU supports back when it ends.
 */
#include "BF_SpringReverb.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

namespace
{
    // Indexed by band number. The loops that push these gains count to a literal 7, so a change in
    // length has to be made there too.
    constexpr float defaultBands[] = { -5.0f, -2.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f };

    // Returns a spring ready to process. The order follows a rebuild: the rate comes before the
    // design, and boing, decay and band gains come after it because they act on the modes it made.
    std::unique_ptr<BF_SpringReverb> makeSpring (double echo, double cutoff, bool family44k)
    {
        auto spring = std::make_unique<BF_SpringReverb>();
        spring->setSampleRate (family44k);
        spring->buildModes (echo, cutoff, false);
        spring->applyBoing (90.0);
        spring->updateDecay (50.0, 80.0);
        for (int b = 0; b < 7; ++b)
            spring->setBandGain (b, defaultBands[b]);
        return spring;
    }

    /** Noise loud enough that the spring never sleeps, so every sample runs the kernel. */
    std::vector<float> noise (size_t length)
    {
        // The fixed seed gives the same samples on each run, so timings differ by machine and
        // code, not by input.
        std::mt19937 rng (1);
        std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
        std::vector<float> out (length);
        for (auto& v : out)
            v = dist (rng);
        return out;
    }

    /** The kernel's arithmetic as a plain loop, kept scalar so it is the reference the
        vector kernel's speed is measured against. */
    struct ScalarReference
    {
        // Copies the coefficients and keeps no reference to the spring, so the spring must have
        // its design and parameters in place first; later changes to it don't reach this copy. The
        // three history buffers start at zero, a spring at rest.
        explicit ScalarReference (const BF_SpringReverb& s)
            : n (s.getNumModes()), gain (s.getInputGain()),
              a1 (s.getCoefA1(), s.getCoefA1() + n), a2 (s.getCoefA2(), s.getCoefA2() + n),
              b (s.getCoefB(), s.getCoefB() + n),
              w0 (s.getWeights (0), s.getWeights (0) + n), w1 (s.getWeights (1), s.getWeights (1) + n),
              y1 ((size_t) n), y2 ((size_t) n), y ((size_t) n)
        {
        }

        // The attribute is GCC's and turns off loop vectorisation for this function alone. Keeping
        // it out of line stops the body from being merged into callers compiled without that
        // setting.
        __attribute__ ((optimize ("no-tree-vectorize"), noinline))
        void process (float x, float& out0, float& out1)
        {
            const float xs = x * gain;
            // Four partial sums per output, as a four-lane vector would hold them: mode 5 adds to
            // lane 1, since 5 & 3 is 1. Float addition rounds, so adding in another order would
            // change the low bits of the result.
            float p0[4] = {}, p1[4] = {};
            float* const yn = y.data();
            const float* const yp1 = y1.data();
            const float* const yp2 = y2.data();

            for (int i = 0; i < n; ++i)
            {
                // Two-pole recurrence: the new value comes from the mode's last two values and the
                // scaled input.
                const float v = (a2[(size_t) i] * yp2[i] + b[(size_t) i] * xs) + a1[(size_t) i] * yp1[i];
                yn[i] = v;
                p0[i & 3] = p0[i & 3] + w0[(size_t) i] * v;
                p1[i & 3] = p1[i & 3] + w1[(size_t) i] * v;
            }

            const float s0 = ((p0[0] + p0[1]) + p0[2]) + p0[3];
            const float s1 = ((p1[0] + p1[1]) + p1[2]) + p1[3];
            // The output is the change in the weighted sum since the previous sample. Sums of 0.30
            // and then 0.50 give 0.20, and a sum that stands still gives 0.
            out0 = s0 - prev0;
            out1 = s1 - prev1;
            prev0 = s0;
            prev1 = s1;
            // Rotates the history without copying. After both swaps y1 holds the newest values, y2
            // the ones before, and y the oldest, which the next call overwrites in full. Swapping
            // in the other order would put the newest values in y2.
            y2.swap (y1);
            y1.swap (y);
        }

        // Must stay declared ahead of the vectors: members are initialised in declaration order,
        // and the vectors' initialisers read n.
        int n;
        float gain;
        std::vector<float> a1, a2, b, w0, w1, y1, y2, y;
        float prev0 = 0.0f, prev1 = 0.0f;
    };

    // For loops where one iteration is one sample. An inverted rate is time divided by count: 1000
    // iterations of 2844 modes in 2.844 ms come out as 1 ns per mode-sample.
    void setModeCounters (benchmark::State& state, int modes)
    {
        state.SetItemsProcessed ((int64_t) state.iterations() * modes);
        // Seconds per mode-sample, shown with an SI prefix (p = picoseconds).
        state.counters["per_mode_sample"] = benchmark::Counter ((double) state.iterations() * modes,
                                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        state.counters["modes"] = modes;
    }

    using Clock = std::chrono::steady_clock;

    double nanosecondsSince (Clock::time_point start)
    {
        return std::chrono::duration<double, std::nano> (Clock::now() - start).count();
    }

    /** Nanoseconds per mode-sample of the scalar reference (best of four passes over 4096
        samples after one to warm up), measured right before each kernel's timing loop, so
        that on a shared machine both figures of a ratio come from the same moment. */
    double scalarReferenceNanoseconds()
    {
        auto spring = makeSpring (0.8, 5.5, true);
        ScalarReference reference (*spring);
        const auto input = noise (4096);
        double best = 1e300;
        float o0 = 0.0f, o1 = 0.0f;

        for (int pass = 0; pass < 5; ++pass)
        {
            const auto start = Clock::now();
            for (float x : input)
            {
                reference.process (x, o0, o1);
                benchmark::DoNotOptimize (o0);
                benchmark::DoNotOptimize (o1);
            }
            // Pass 0 is the warm-up and is not counted. The minimum is kept because interruptions
            // can only lengthen a pass.
            if (pass > 0)
                best = std::min (best, nanosecondsSince (start) / (4096.0 * reference.n));
        }

        return best;
    }

    /** Selects a kernel for one benchmark; reports whether the CPU runs it. */
    bool useKernel (benchmark::State& state, BF_SpringReverb::Kernel kernel)
    {
        // The selection outlives this call and applies to springs built elsewhere. On false the
        // benchmark is already marked as skipped, and the caller must return without timing
        // anything.
        if (BF_SpringReverb::selectKernel (kernel))
            return true;

        state.SkipWithError ("this CPU has no AVX2");
        return false;
    }

    /** The speed-up over the scalar reference, from the wall time of the timing loop. */
    void setSpeedUp (benchmark::State& state, double scalarNanoseconds, double elapsedNanoseconds, double modeSamples)
    {
        // The guard avoids dividing by zero when no iteration ran. With a scalar cost of 0.8 ns, 1
        // ms spent on 5,000,000 mode-samples is 0.2 ns each, a speed-up of 4.
        if (modeSamples > 0.0)
            state.counters["vs_scalar"] = scalarNanoseconds / (elapsedNanoseconds / modeSamples);
    }

    /** processSample over every sample, with the given kernel. */
    void runPerSample (benchmark::State& state, BF_SpringReverb::Kernel kernel)
    {
        if (! useKernel (state, kernel))
            return;

        auto spring = makeSpring (0.8, 5.5, true);
        const auto input = noise (4096);
        // Measured before the start time is taken, so the reference passes don't count towards the
        // kernel's elapsed time.
        const double scalar = scalarReferenceNanoseconds();
        size_t t = 0;
        float o0 = 0.0f, o1 = 0.0f;
        const auto start = Clock::now();

        for (auto _ : state)
        {
            // The mask cycles through the noise without a branch and works because its length,
            // 4096, is a power of two.
            spring->processSample (input[t++ & 4095], o0, o1);
            benchmark::DoNotOptimize (o0);
            benchmark::DoNotOptimize (o1);
        }

        setSpeedUp (state, scalar, nanosecondsSince (start), (double) state.iterations() * spring->getNumModes());
        setModeCounters (state, spring->getNumModes());
        // Later benchmarks that don't select a kernel would otherwise run with the one left here.
        BF_SpringReverb::selectKernel (BF_SpringReverb::cpuHasAvx2() ? BF_SpringReverb::Kernel::avx2 : BF_SpringReverb::Kernel::sse2);
    }

    /** processSamples, 256 spring samples per call (a 512-sample host block at 44.1 kHz). */
    void runBlock (benchmark::State& state, BF_SpringReverb::Kernel kernel, double echo, double cutoff, bool family44k)
    {
        if (! useKernel (state, kernel))
            return;

        constexpr int blockLength = 256;
        auto spring = makeSpring (echo, cutoff, family44k);
        const auto input = noise (4096);
        std::vector<float> o0 (blockLength), o1 (blockLength);
        const double scalar = scalarReferenceNanoseconds();
        size_t t = 0;
        const auto start = Clock::now();

        for (auto _ : state)
        {
            // The offset moves in steps of 256 and wraps after 16 blocks. Its highest value is
            // 3840, so the last read ends exactly at 4096; a block length that doesn't divide 4096
            // would run past the end of the noise.
            spring->processSamples (input.data() + (t & 4095), o0.data(), o1.data(), blockLength);
            t += blockLength;
            benchmark::DoNotOptimize (o0.data());
            benchmark::ClobberMemory();
        }

        // One iteration covers a whole block, so the block length is a factor here, and
        // setModeCounters, which assumes one sample per iteration, can't be used.
        const double modeSamples = (double) state.iterations() * blockLength * spring->getNumModes();
        setSpeedUp (state, scalar, nanosecondsSince (start), modeSamples);
        state.SetItemsProcessed ((int64_t) modeSamples);
        state.counters["per_mode_sample"] = benchmark::Counter (modeSamples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        state.counters["modes"] = spring->getNumModes();
        BF_SpringReverb::selectKernel (BF_SpringReverb::cpuHasAvx2() ? BF_SpringReverb::Kernel::avx2 : BF_SpringReverb::Kernel::sse2);
    }
}

//==============================================================================
static void BM_SpringKernelSSE (benchmark::State& state)
{
    runPerSample (state, BF_SpringReverb::Kernel::sse2);
}
BENCHMARK (BM_SpringKernelSSE);

static void BM_SpringKernelAVX2 (benchmark::State& state)
{
    runPerSample (state, BF_SpringReverb::Kernel::avx2);
}
BENCHMARK (BM_SpringKernelAVX2);

static void BM_SpringBlock (benchmark::State& state, BF_SpringReverb::Kernel kernel, double echo, double cutoff, bool family44k)
{
    runBlock (state, kernel, echo, cutoff, family44k);
}
BENCHMARK_CAPTURE (BM_SpringBlock, SSE2_Defaults_22050, BF_SpringReverb::Kernel::sse2, 0.8, 5.5, true);
BENCHMARK_CAPTURE (BM_SpringBlock, AVX2_Defaults_22050, BF_SpringReverb::Kernel::avx2, 0.8, 5.5, true);
// 2844 modes: not a multiple of eight, so the AVX2 pass ends on a group of four.
BENCHMARK_CAPTURE (BM_SpringBlock, AVX2_Defaults_24000, BF_SpringReverb::Kernel::avx2, 0.8, 5.5, false);
// The scalar base still comes from a spring with the 0.8 and 5.5 settings; the ratio holds up
// because both sides are costs per mode-sample.
BENCHMARK_CAPTURE (BM_SpringBlock, AVX2_Largest_24000, BF_SpringReverb::Kernel::avx2, 1.0, 6.0, false);

static void BM_SpringKernelScalarReference (benchmark::State& state)
{
    auto spring = makeSpring (0.8, 5.5, true);
    ScalarReference reference (*spring);
    const auto input = noise (4096);
    size_t t = 0;
    float o0 = 0.0f, o1 = 0.0f;

    for (auto _ : state)
    {
        reference.process (input[t++ & 4095], o0, o1);
        benchmark::DoNotOptimize (o0);
        benchmark::DoNotOptimize (o1);
    }

    setModeCounters (state, reference.n);
}
BENCHMARK (BM_SpringKernelScalarReference);

/** One second of audio at 44.1 kHz: both springs, 22050 samples each. */
static void BM_SpringBothSpringsOneSecondAt44k (benchmark::State& state)
{
    auto springA = makeSpring (0.8, 5.5, true);
    auto springB = makeSpring (0.6, 5.0, true);
    const auto input = noise (22050);
    float o0 = 0.0f, o1 = 0.0f;

    for (auto _ : state)
    {
        for (float x : input)
        {
            springA->processSample (x, o0, o1);
            benchmark::DoNotOptimize (o0);
            springB->processSample (x, o0, o1);
            benchmark::DoNotOptimize (o1);
        }
    }

    // Iterations per second of wall time is how many times faster than real time.
    state.counters["realtime_factor"] = benchmark::Counter ((double) state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK (BM_SpringBothSpringsOneSecondAt44k)->Unit (benchmark::kMillisecond);

/** The same second through processSamples, 256 spring samples per call, with the kernels
    chosen at load time. */
static void BM_SpringBothSpringsOneSecondAt44kBlock (benchmark::State& state)
{
    auto springA = makeSpring (0.8, 5.5, true);
    auto springB = makeSpring (0.6, 5.0, true);
    const auto input = noise (22050);
    std::vector<float> o0 (256), o1 (256);

    for (auto _ : state)
    {
        for (int t = 0; t < 22050; t += 256)
        {
            // 22050 is 86 blocks of 256 plus 34, so the 87th call is short. A full-length call
            // there would read beyond the input.
            const int n = std::min (256, 22050 - t);
            springA->processSamples (input.data() + t, o0.data(), o1.data(), n);
            benchmark::DoNotOptimize (o0.data());
            springB->processSamples (input.data() + t, o0.data(), o1.data(), n);
            benchmark::DoNotOptimize (o1.data());
        }
    }

    // An iteration is one second of audio, so at 5 ms per iteration the counter reads 200.
    state.counters["realtime_factor"] = benchmark::Counter ((double) state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK (BM_SpringBothSpringsOneSecondAt44kBlock)->Unit (benchmark::kMillisecond);

static void BM_SpringDesign (benchmark::State& state, double echo, double cutoff, bool family44k)
{
    auto spring = std::make_unique<BF_SpringReverb>();
    spring->setSampleRate (family44k);

    for (auto _ : state)
    {
        // Designs again on the same object, so the timing covers the design without the
        // construction or the parameter push.
        spring->buildModes (echo, cutoff, false);
        benchmark::DoNotOptimize (spring->getNumModes());
    }

    state.counters["modes"] = spring->getNumModes();
}
BENCHMARK_CAPTURE (BM_SpringDesign, Defaults_22050, 0.8, 5.5, true)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_SpringDesign, Largest_24000, 1.0, 6.0, false)->Unit (benchmark::kMillisecond);

/** What a rebuild pushes after the design: boing, decay and the seven bands. */
static void BM_SpringParameterPush (benchmark::State& state)
{
    auto spring = makeSpring (0.8, 5.5, true);

    for (auto _ : state)
    {
        spring->applyBoing (90.0);
        spring->updateDecay (50.0, 80.0);
        for (int b = 0; b < 7; ++b)
            spring->setBandGain (b, defaultBands[b]);
        // Reading a coefficient back gives the pushes a visible result, so the compiler can't drop
        // them.
        benchmark::DoNotOptimize (spring->getCoefA1()[0]);
    }
}
BENCHMARK (BM_SpringParameterPush)->Unit (benchmark::kMicrosecond);
