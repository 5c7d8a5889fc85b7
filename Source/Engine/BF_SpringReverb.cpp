#include "BF_SpringReverb.h"

#include "BF_SpringKernel.h"

#include <algorithm>
#include <cmath>
#include <cstring>


namespace
{
    constexpr double pi = 3.141592653589793;
    constexpr double twoPi = 6.283185307179586;

    // A design with more wave numbers than this on one branch lies far outside every
    // dial setting (the dials give at most about 1700); refusing it bounds the design's
    // loops and its candidate list.
    constexpr double maxBranchCount = BF_SpringReverb::maxBranchModes;
}

//==============================================================================
BF_SpringReverb::BF_SpringReverb()
    : yPrev2 (stateBuffers[0]),
      yPrev1 (stateBuffers[1]),
      yNext (stateBuffers[2]),
      stateBuffers {},
      coefA1 {}, coefA2 {}, coefB {},
      weight0 {}, weight1 {}, baseWeight0 {}, baseWeight1 {},
      baseFreq {}, modeFreq {},
      logisticState (0.1),
      bandEnd {},
      timeStep (0.0), invSampleRate (0.0), sampleRate (0.0),
      prevSum0 (0.0f), prevSum1 (0.0f), silenceTracker (0.0f), inputGain (0.0f),
      numModes (0),
      active (false),
      candidates ((size_t) (2 * maxBranchModes)),
      ready (false)
{
    ready.exchange (true);
}

void BF_SpringReverb::setSampleRate (bool family44k)
{
    if (family44k)
    {
        sampleRate = 22050.0;
        invSampleRate = 4.5351473922902495e-05;
    }
    else
    {
        sampleRate = 24000.0;
        invSampleRate = 4.1666666666666665e-05;
    }
}

//==============================================================================
namespace
{
    bool detectAvx2() noexcept
    {
        // Runs during static initialisation, possibly before libgcc has read the CPU.
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") != 0;
    }

    const bool avx2Available = detectAvx2();

    // Written only by selectKernel (tests, benchmarks); read by every spring at each call.
    // Relaxed access is enough: every kernel gives the same bits, so a reader that sees
    // the old choice still computes the same result. Zero-initialised before the
    // dynamic initialisation, so a spring run even earlier gets the baseline kernels.
    std::atomic<bool> useAvx2 { avx2Available };
}

bool BF_SpringReverb::cpuHasAvx2() noexcept
{
    return avx2Available;
}

bool BF_SpringReverb::selectKernel (Kernel kernel) noexcept
{
    if (kernel == Kernel::avx2 && ! avx2Available)
        return false;

    useAvx2.store (kernel == Kernel::avx2, std::memory_order_relaxed);
    return true;
}

BF_SpringReverb::Kernel BF_SpringReverb::getKernel() noexcept
{
    return useAvx2.load (std::memory_order_relaxed) ? Kernel::avx2 : Kernel::sse2;
}

//==============================================================================
void BF_SpringReverb::processModes (float x, float& out0, float& out1) noexcept
{
    const BF_SpringKernel::Modes modes { coefA1, coefA2, coefB, weight0, weight1, numModes };
    const BF_SpringKernel::States states { yPrev2, yPrev1, yNext };
    float s0, s1;

    if (useAvx2.load (std::memory_order_relaxed))
        BF_SpringKernel::sampleAVX2 (modes, states, x * inputGain, s0, s1);
    else
        BF_SpringKernel::sampleSSE2 (modes, states, x * inputGain, s0, s1);

    // The outputs are the first difference of the weighted sums.
    out0 = s0 - prevSum0;
    out1 = s1 - prevSum1;
    prevSum0 = s0;
    prevSum1 = s1;
}

void BF_SpringReverb::rotateStates (int steps) noexcept
{
    for (int k = steps % 3; k > 0; --k)
    {
        float* const oldPrev2 = yPrev2;
        yPrev2 = yPrev1;
        yPrev1 = yNext;
        yNext = oldPrev2;
    }
}

bool BF_SpringReverb::trackSilence (float magnitude, float firstOutput) noexcept
{
    // Only the first output feeds the tracker, which never rises while awake.
    const float e = std::max (magnitude, std::fabs (firstOutput));

    if (! (e > silenceTracker))
    {
        silenceTracker = silenceTracker * 0.9997f + e * 0.0003f;

        if (silenceTracker < 0.00001f)
        {
            clearState();
            return true;
        }
    }

    return false;
}

void BF_SpringReverb::processSample (float x, float& out0, float& out1)
{
    const float m = std::fabs (x);

    if (! active)
    {
        if (m < 0.0001f)
        {
            out0 = 0.0f;
            out1 = 0.0f;
            return;
        }

        active = true;
        silenceTracker = 0.1f;
    }

    processModes (x, out0, out1);
    rotateStates (1);
    trackSilence (m, out0);
}

void BF_SpringReverb::processSamples (const float* x, float* out0, float* out1, int numSamples) noexcept
{
    constexpr int maxBlock = BF_SpringKernel::maxBlock;
    const BF_SpringKernel::Modes modes { coefA1, coefA2, coefB, weight0, weight1, numModes };
    const bool wide = useAvx2.load (std::memory_order_relaxed);

    int n = 0;

    while (n < numSamples)
    {
        if (! active)
        {
            while (n < numSamples && std::fabs (x[n]) < 0.0001f)
            {
                out0[n] = 0.0f;
                out1[n] = 0.0f;
                ++n;
            }

            if (n == numSamples)
                return;

            active = true;
            silenceTracker = 0.1f;
        }

        // The whole chunk is read before any output is written, so the input may share
        // an array with an output.
        const int count = std::min (maxBlock, numSamples - n);
        float scaled[maxBlock], magnitude[maxBlock], sums0[maxBlock], sums1[maxBlock];

        for (int k = 0; k < count; ++k)
        {
            magnitude[k] = std::fabs (x[n + k]);
            scaled[k] = x[n + k] * inputGain;
        }

        const BF_SpringKernel::States before { yPrev2, yPrev1, yNext };
        rotateStates (count);
        const BF_SpringKernel::States after { yPrev2, yPrev1, yNext };

        if (wide)
            BF_SpringKernel::blockAVX2 (modes, before, after, scaled, count, sums0, sums1);
        else
            BF_SpringKernel::blockSSE2 (modes, before, after, scaled, count, sums0, sums1);

        // The tracker walks the chunk's outputs as the single-sample path would; when
        // the spring falls asleep inside the chunk, the rest of it is run again from
        // the cleared state, as asleep samples.
        int done = count;

        for (int k = 0; k < count; ++k)
        {
            const float o0 = sums0[k] - prevSum0;
            const float o1 = sums1[k] - prevSum1;
            prevSum0 = sums0[k];
            prevSum1 = sums1[k];
            out0[n + k] = o0;
            out1[n + k] = o1;

            if (trackSilence (magnitude[k], o0))
            {
                // The buffers are all zero now; only their rotation is left to match.
                yPrev2 = before.prev2;
                yPrev1 = before.prev1;
                yNext = before.next;
                rotateStates (k + 1);
                done = k + 1;
                break;
            }
        }

        n += done;
    }
}

void BF_SpringReverb::clearState()
{
    for (auto& buffer : stateBuffers)
        std::fill (buffer, buffer + maxModes, 0.0f);

    prevSum0 = 0.0f;
    prevSum1 = 0.0f;
    silenceTracker = 0.0f;
    active = false;
}

//==============================================================================
void BF_SpringReverb::updateDecay (double damping, double tone)
{
    const double d = damping * 0.01;
    const double t = tone * 0.01;
    const double D = d * 1.1 * d + 0.3;
    const double G = ((1.0 - t) * 4.0 + 0.5) * ((1.0 - t) * 4.0 + 0.5);
    const double H = 1e12 / G;
    const double T = timeStep;

    for (int i = 0; i < numModes; ++i)
    {
        const double w = modeFreq[i];
        const double w2 = w * w;
        const double w5 = w2 * w2 * w;
        const double sigma = w5 * 8e9 / (2.0 * (w2 * G + H)) + (w5 * 0.0001 + 5e-05) * D;
        const double e = std::exp (-(T * sigma));

        coefA1[i] = (float) (2.0 * std::cos (T * w) * e);
        coefA2[i] = (float) -std::exp (-2.0 * sigma * T);
        coefB[i] = (float) ((1.0 - w2 * (T * T) / 6.0) * (e * (T * T)));
    }
}

void BF_SpringReverb::applyBoing (double boing)
{
    const double A = (1.0 - boing * 0.01) * 0.99 + 0.01;

    for (int i = 0; i < numModes; ++i)
    {
        logisticState = (logisticState - logisticState * logisticState) * 3.99999999;
        modeFreq[i] = ((2.0 * logisticState - 1.0) * 0.0015 * baseFreq[i]) * A + baseFreq[i];
    }
}

float BF_SpringReverb::appliedGain (int index, float fallback) const noexcept
{
    // Designed first-output weights vanish at every 50th wave number; one mode up
    // gives a usable ratio. Designs far outside the dials can put a band start below
    // index 4, so the index is kept inside the mode list.
    int j = std::max (index, 0);

    if (std::fabs (baseWeight0[j]) < 1e-07f && j + 1 < numModes)
        ++j;

    if (std::fabs (baseWeight0[j]) < 1e-07f)
        return fallback;

    return weight0[j] / baseWeight0[j];
}

void BF_SpringReverb::setBandGain (int band, float gainDb)
{
    if (band < 0 || band >= numBands)
        return;

    const float g = std::pow (10.0f, gainDb * 0.05f);
    const int start = band == 0 ? 0 : bandEnd[band - 1];
    const int end = bandEnd[band];

    for (int i = start; i < end; ++i)
    {
        weight0[i] = baseWeight0[i] * g;
        weight1[i] = baseWeight1[i] * g;
    }

    if (band < 2)
        return;

    // Lower ramp: the first fifth of this band climbs from the gain near the top of
    // the band below.
    if (const int n = (end - start) / 5; n > 0)
    {
        float gp = appliedGain (start - 4, g);
        const float step = (g - gp) / (float) n;

        for (int i = start; i < start + n; ++i)
        {
            gp = gp + step;
            weight0[i] = gp * baseWeight0[i];
            weight1[i] = gp * baseWeight1[i];
        }
    }

    if (band == numBands - 1)
        return;

    // Upper ramp: the first fifth of the next band runs from this gain to its own.
    const int s = bandEnd[band];
    const int u = bandEnd[band + 1];

    if (const int n = (u - s) / 5; n > 0)
    {
        const float gn = appliedGain (u - 4, g);
        const float step = (gn - g) / (float) n;
        float c = g;

        for (int i = s; i < s + n; ++i)
        {
            c = c + step;
            weight0[i] = c * baseWeight0[i];
            weight1[i] = c * baseWeight1[i];
        }
    }
}

//==============================================================================
double BF_SpringReverb::dispersionBranch (double alpha, double q, double z, bool upper) noexcept
{
    const double z2 = z * z;
    const double A = 1.0 / (z2 + q);
    const double B = 1.0 - alpha * alpha - z2;
    const double C = 2.0 * alpha * (1.0 - z2);
    const double D = 1.0 / (z2 + 1.0);

    const double P = A * B * B + (-2.0 * alpha) * (-2.0 * alpha);
    const double Q = (A * C * C + B * B) * D;
    const double cross = (A * C - 2.0 * alpha) * B;
    const double R = std::sqrt (4.0 * D * (cross * cross) + (P - Q) * (P - Q));

    return upper ? (Q + P + R) * 0.5 : (Q + P - R) * 0.5;
}

void BF_SpringReverb::buildModes (double echoTime, double cutoff, bool spread)
{
    ready.exchange (false);

    for (auto& buffer : stateBuffers)
        std::fill (buffer, buffer + maxModes, 0.0f);

    std::fill (modeFreq, modeFreq + maxModes, 0.0);
    std::fill (baseFreq, baseFreq + maxModes, 0.0);

    for (float* array : { baseWeight0, baseWeight1, weight0, weight1, coefA1, coefA2, coefB })
        std::fill (array, array + maxModes, 0.0f);

    prevSum0 = 0.0f;
    prevSum1 = 0.0f;
    silenceTracker = 0.0f;
    active = false;

    // Whatever follows, a design that cannot complete leaves this: no modes, no bands.
    numModes = 0;
    std::fill (bandEnd, bandEnd + numBands, 0);
    inputGain = 0.0f;
    timeStep = 0.0;
    designReport = {};

    design (echoTime, cutoff, spread);

    ready.exchange (true);
}

BF_SpringReverb::Geometry BF_SpringReverb::geometry (double rate, double echoTime, double cutoff, bool spread) noexcept
{
    Geometry g;

    if (! (rate > 0.0) || ! std::isfinite (echoTime) || ! std::isfinite (cutoff) || ! (cutoff > 0.0))
        return g;

    const double s = spread ? 99.0 : 1.0;
    const double L = (echoTime * 20.0 + 50.0) * 0.001;
    const double qBase = (s * 0.005 * L + L) / L;
    const double q = qBase * qBase;

    const double Fc = cutoff * 1000.0;
    const double alpha = std::asin ((Fc * 0.3 / Fc) * 1.05) * 0.15873015873015872;

    const double X = ((alpha + alpha) * alpha + 0.337) / (Fc * twoPi);
    const double ell = (alpha * alpha + 1.0) * L / (X + X);
    const double W = rate * 2.670353755551324 * X;

    const double b1 = -1.48 - W;
    const double n1 = std::floor (std::sqrt ((std::sqrt (b1 * b1 - (0.5476 - alpha * 6.0 * W) * 4.0) - b1) * 0.5) * ell / pi);
    const double c2 = alpha * 0.75 + 1.0;
    const double b2 = alpha * 0.5 - (W + 1.48);
    const double n2 = std::floor (std::sqrt (((std::sqrt (b2 * b2 - c2 * 2.1904) - b2) * 0.5) / c2) * ell / pi);

    // NaN fails both comparisons, so non-finite counts are refused here too.
    if (! (n1 >= 1.0 && n1 <= maxBranchCount && n2 >= 1.0 && n2 <= maxBranchCount))
        return g;

    const int N1 = (int) n1;
    const double crossover = std::sqrt (alpha * alpha + 1.0);

    int K = N1;

    for (int k = 0; k < N1; ++k)
    {
        if ((double) k * pi / ell > crossover)
        {
            K = k;
            break;
        }
    }

    g.alpha = alpha;
    g.q = q;
    g.ell = ell;
    g.X = X;
    g.lowerCount = N1;
    g.upperCount = (int) n2;
    g.transition = K;
    g.usable = true;
    return g;
}

double BF_SpringReverb::branchFrequency (const Geometry& g, int index, bool upper) noexcept
{
    const double kappa = (index + 1.0) * pi;
    const double z = kappa / g.ell;
    const double lambda = dispersionBranch (g.alpha, g.q, z, upper);

    // Written as "not at least" so that a non-finite value also gives no mode.
    return ! (lambda >= 1e-13) ? 0.0 : std::sqrt (lambda) * z;
}

void BF_SpringReverb::design (double echoTime, double cutoff, bool spread)
{
    const Geometry g = geometry (sampleRate, echoTime, cutoff, spread);

    if (! g.usable)
        return;

    const int N1 = g.lowerCount;
    const int N2 = g.upperCount;
    const int K = g.transition;
    const double X = g.X;

    designReport.lowerCount = N1;
    designReport.upperCount = N2;
    designReport.transition = K;
    designReport.candidates = N1 + N2;

    timeStep = invSampleRate / X;

    const int capped = std::min (N1 + N2, maxModes);
    int numCandidates = 0;

    const auto append = [&] (int from, int to, bool upper, double scale)
    {
        for (int k = from; k < to; ++k)
        {
            const double kappa = (k + 1.0) * pi;
            candidates[(size_t) numCandidates++] = { branchFrequency (g, k, upper),
                                                     std::cos (kappa * 0.98) * scale,
                                                     std::cos (kappa * 0.96) * scale };
        }
    };

    // Modes past the branch crossover carry 1.7 times their weights. The upper branch
    // can hold fewer entries than the lower one's crossover index for settings far
    // outside the dials, so its ranges are clamped to its own length.
    const int belowCrossover = std::max (K - 1, 0);
    const int upperBelow = std::min (belowCrossover, N2);
    append (0, belowCrossover, false, 1.0);
    append (0, upperBelow, true, 1.0);
    append (belowCrossover, N1, false, 1.7);
    append (upperBelow, N2, true, 1.7);

    const auto first = candidates.begin();
    const auto last = first + numCandidates;

    // The 20 Hz floor applies to every candidate, so none slips past it into the kept
    // range after sorting.
    const double floorFrequency = X * twoPi * 20.0;

    for (auto mode = first; mode != last; ++mode)
        if (mode->frequency < floorFrequency)
            *mode = { 0.0, 0.0, 0.0 };

    std::sort (first, last, [] (const DesignRecord& a, const DesignRecord& b) { return a.frequency < b.frequency; });

    int copied = 0;

    for (int r = 0; r < capped; ++r)
    {
        const DesignRecord& mode = candidates[(size_t) r];

        if (mode.frequency > 1e-06)
        {
            baseFreq[copied] = mode.frequency;
            baseWeight0[copied] = weight0[copied] = (float) mode.weight0;
            baseWeight1[copied] = weight1[copied] = (float) mode.weight1;
            ++copied;
        }
    }

    const int count = copied - copied % 4;

    const double U = X * twoPi;
    static constexpr double bandEdges[] = { 150.0, 355.0, 710.0, 1410.0, 2830.0, 5650.0 };

    bool bandHoldsMode[numBands - 1] = {};

    for (int i = 0; i < count; ++i)
    {
        const double f = baseFreq[i];

        for (int b = 0; b < numBands - 1; ++b)
        {
            if (f < bandEdges[b] * U)
            {
                bandEnd[b] = i;
                bandHoldsMode[b] = true;
                break;
            }
        }
    }

    // An empty band ends where the band below it ends, so the ends never fall.
    for (int b = 0; b < numBands - 1; ++b)
        if (! bandHoldsMode[b])
            bandEnd[b] = b == 0 ? 0 : bandEnd[b - 1];

    bandEnd[numBands - 1] = count;

    const double N = count;
    const double E = g.ell * 0.001;
    const double P = std::pow (10.0, 6.0) * X;
    const double D = 274.052742317978 - N * E * 0.0118008360888017 - P * E * 39.9276722754937
                     + N * P * 0.0519177493053071 + E * 1796.93386178526 - N * 1.8142135041574
                     - P * 13.7290320143342;
    const float gain = (float) ((1.0 / D) * 0.04);

    if (std::isfinite (gain))
    {
        inputGain = gain;
        numModes = count;
        designReport.usable = count > 0;
    }
    else
    {
        std::fill (bandEnd, bandEnd + numBands, 0);
    }
}
