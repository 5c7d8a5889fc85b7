#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

//==============================================================================
/**
    One spring of the reverb: a bank of up to 3260 damped two-pole resonators
    (modes) driven by the same input sample and summed with two sets of weights
    into two outputs.

    The runtime storage lives in fixed-size arrays inside the object (about 250 KB);
    the design's candidate list (about 630 KB) is allocated once by the constructor.
    Nothing is allocated after construction, so a design may run under the host's
    callback lock. The state pointers point into the object itself: a spring is
    neither copied nor moved.

    Threading: one thread at a time uses a spring. `ready` is the only member
    shared between threads (see its comment).
*/
class BF_SpringReverb
{
public:
    /** Most modes a design keeps. */
    static constexpr int maxModes = 3260;
    /** Capacity of the single-precision per-mode arrays (a multiple of four). */
    static constexpr int capacity = 3264;
    /** Number of EQ bands. */
    static constexpr int numBands = 7;
    /** Most wave numbers a usable design has on one branch; more lies far outside every
        dial setting and gives a spring without modes. */
    static constexpr int maxBranchModes = 4 * maxModes;

    /** The counts found by the most recent design, kept for inspection. */
    struct DesignReport
    {
        int lowerCount = 0;     // N1: wave numbers on the lower branch
        int upperCount = 0;     // N2: wave numbers on the upper branch
        int transition = 0;     // K: first wave number above the branch crossover
        int candidates = 0;     // N1 + N2 before the cap
        bool usable = false;    // false when the settings gave a spring without modes
    };

    /** The spring's shape as a design derives it from the settings. */
    struct Geometry
    {
        double alpha = 0.0;     // helix pitch term of the dispersion relation
        double q = 0.0;         // spread factor, squared
        double ell = 0.0;       // normalised length
        double X = 0.0;         // time scale: T = 1 / (rate X)
        int lowerCount = 0;     // N1
        int upperCount = 0;     // N2
        int transition = 0;     // K
        bool usable = false;    // false for settings that give no design
    };

    /** Derives the geometry for a rate (22050 or 24000; 0 gives an unusable one). */
    static Geometry geometry (double rate, double echoTime, double cutoff, bool spread) noexcept;

    /** The normalised frequency of wave number index + 1 on one branch; 0 where the
        branch gives no usable mode. Neither branch ascends throughout: the lower one
        falls to zero at the crossover, the upper one dips there. */
    static double branchFrequency (const Geometry& g, int index, bool upper) noexcept;

    /** Creates a spring that is ready, asleep and has no modes. */
    BF_SpringReverb();

    /** Selects the internal rate: 22050 Hz when true, 24000 Hz when false.
        The time step follows only from the next design. */
    void setSampleRate (bool family44k);

    /** Designs the modes from echo time (0..1), cutoff (kHz) and the spread switch.
        Clears `ready` first and sets it last. Settings that give no usable design
        leave a spring with zero modes. Allocates nothing. */
    void buildModes (double echoTime, double cutoff, bool spread);

    /** Detunes every mode by a fresh pseudo-random amount; boing 0..100. */
    void applyBoing (double boing);

    /** Recomputes the recursion coefficients from the detuned frequencies;
        damping and tone 0..100. */
    void updateDecay (double damping, double tone);

    /** Applies an EQ gain in dB to one of the seven bands, with crossfade ramps
        into bands 2 to 6. Band numbers outside 0..6 are ignored. */
    void setBandGain (int band, float gainDb);

    /** Runs one input sample through the spring, giving its two outputs. */
    void processSample (float x, float& out0, float& out1);

    /** Runs `numSamples` input samples through the spring. Gives exactly the outputs,
        and leaves exactly the state, of `processSample` called for each sample in turn
        (sleeping and waking included), but runs up to eight samples per pass over the
        modes. `x` may be the same array as `out0` or `out1`. */
    void processSamples (const float* x, float* out0, float* out1, int numSamples) noexcept;

    /** Zeroes the resonator states and previous sums and puts the spring to sleep. */
    void clearState();

    //==============================================================================
    /** The instruction sets the modal kernels come in. All give the same bits. */
    enum class Kernel
    {
        sse2,
        avx2
    };

    /** True when this CPU (and its operating system) can run the AVX2 kernels. */
    static bool cpuHasAvx2() noexcept;

    /** Selects the kernels every spring uses from now on; returns false, and changes
        nothing, for AVX2 on a CPU without it. At load time the widest the CPU runs is
        chosen; tests and benchmarks use this to compare the two. */
    static bool selectKernel (Kernel kernel) noexcept;

    /** The kernels in use. */
    static Kernel getKernel() noexcept;

    //==============================================================================
    /** Number of modes processed (a multiple of four). */
    int getNumModes() const noexcept                { return numModes; }
    /** True while the spring is awake. */
    bool isActive() const noexcept                  { return active; }
    /** The designed input scaling. */
    float getInputGain() const noexcept             { return inputGain; }
    /** Exclusive end index of EQ band 0..6 (0 for other numbers). */
    int getBandEnd (int band) const noexcept        { return band >= 0 && band < numBands ? bandEnd[band] : 0; }
    /** Normalised time step of one sample, set by the design. */
    double getTimeStep() const noexcept             { return timeStep; }
    /** Internal rate, 22050 or 24000 (0 before `setSampleRate`). */
    double getSampleRate() const noexcept           { return sampleRate; }
    /** Current level of the falling silence tracker. */
    float getSilenceTracker() const noexcept        { return silenceTracker; }
    /** State of the detuning's logistic map. */
    double getLogisticState() const noexcept        { return logisticState; }
    /** Counts of the most recent design. */
    const DesignReport& getDesignReport() const noexcept { return designReport; }

    /** Per-mode arrays, valid for the first `getNumModes()` entries. */
    const double* getBaseFrequencies() const noexcept   { return baseFreq; }
    const double* getModeFrequencies() const noexcept   { return modeFreq; }
    const float* getWeights (int output) const noexcept     { return output == 0 ? weight0 : weight1; }
    const float* getBaseWeights (int output) const noexcept { return output == 0 ? baseWeight0 : baseWeight1; }
    const float* getCoefA1() const noexcept         { return coefA1; }
    const float* getCoefA2() const noexcept         { return coefA2; }
    const float* getCoefB() const noexcept          { return coefB; }
    /** Resonator states: age 1 is y[n-1], age 2 is y[n-2]. */
    const float* getState (int age) const noexcept  { return age == 1 ? yPrev1 : yPrev2; }

private:
    void processModes (float x, float& out0, float& out1) noexcept;
    void rotateStates (int steps) noexcept;
    bool trackSilence (float magnitude, float firstOutput) noexcept;
    void design (double echoTime, double cutoff, bool spread);
    static double dispersionBranch (double alpha, double q, double z, bool upper) noexcept;
    float appliedGain (int index, float fallback) const noexcept;

    //==============================================================================
    float* yPrev2;
    float* yPrev1;
    float* yNext;
    alignas (32) float stateBuffers[3][capacity];
    alignas (32) float coefA1[capacity];
    alignas (32) float coefA2[capacity];
    alignas (32) float coefB[capacity];
    alignas (32) float weight0[capacity];
    alignas (32) float weight1[capacity];
    alignas (32) float baseWeight0[capacity];
    alignas (32) float baseWeight1[capacity];
    double baseFreq[maxModes];
    double modeFreq[maxModes];
    double logisticState;
    int32_t bandEnd[numBands];
    double timeStep;
    double invSampleRate;
    double sampleRate;
    float prevSum0;
    float prevSum1;
    float silenceTracker;
    float inputGain;
    int32_t numModes;
    bool active;

    /** A candidate mode while designing. */
    struct DesignRecord
    {
        double frequency;
        double weight0;
        double weight1;
    };

    // The design's working storage, this spring's own, so the two springs design on
    // threads of their own without sharing anything. Sized at construction for every
    // candidate of the largest usable design: the branches do not ascend, so the kept
    // lowest maxModes can come from anywhere in them, and only a sort of the whole list
    // gives them (and the order of equal frequencies) exactly.
    std::vector<DesignRecord> candidates;    // 2 x maxBranchModes entries

public:
    /** Set whenever no design is running. Written by `buildModes` (false first, true
        last, sequentially consistent exchanges) on whichever thread designs; read by
        the audio thread, which touches nothing else of the spring while it is false.
        Setting it last publishes every array the design wrote. */
    std::atomic<bool> ready;

private:
    DesignReport designReport;

    BF_SpringReverb (const BF_SpringReverb&) = delete;
    BF_SpringReverb& operator= (const BF_SpringReverb&) = delete;
};
