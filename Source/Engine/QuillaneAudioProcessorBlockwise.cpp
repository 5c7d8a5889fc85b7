// The stretch-wise chain: a block taken in passes, control worked out for the whole pass, then
// each stage run over stretches between spring updates; the same bits as the per-sample chain.
#include "QuillaneAudioProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined (__SSE2__)
 #include <emmintrin.h>
 #define QUILLANE_SSE2 1
#else
 #define QUILLANE_SSE2 0
#endif

//==============================================================================
namespace
{
    // The smoother's own advance, without loading a target it would not look at: the value
    // used is still the one loaded at the sample the smoother moves.
    inline bool advanceTowards (BF_ParameterSmoother& s, const std::atomic<float>* target) noexcept
    {
        if (s.counter + 1 != s.period)
        {
            ++s.counter;
            return false;
        }

        return s.advance (target->load());
    }

    /** One pass's mix: sample j of the pass reads in[j] and the scratch arrays' j. */
    struct MixInputs
    {
        const float* inLeft;
        const float* inRight;
        float* left;
        float* right;                 // nullptr for mono out
        const float* filtered[4];
        const float* gainA;
        const float* gainB;
        const float* springScale;
        const float* inputScale;
        const float* gain;
    };

    /** The spring and dry mix and the peaks over [from, to), the operations of the per-sample
        chain in its order. With `silent` the filtered outputs are all zero and are not read;
        the sums are still formed, so the sign of every zero stays. */
    template <bool silent>
    void mixSamples (const MixInputs& m, int from, int to,
                     float& peakDryL, float& peakSpringL, float& peakDryR, float& peakSpringR) noexcept
    {
        int j = from;

       #if QUILLANE_SSE2
        if (to - from >= 4)
        {
            // MAXPS keeps its second operand when the first is not larger (NaN included), which
            // is jmax (peak, v); the lanes hold non-negative numbers, so their order is free.
            const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
            const __m128 zero = _mm_setzero_ps();
            __m128 dryLMax = _mm_set1_ps (peakDryL), springLMax = _mm_set1_ps (peakSpringL);
            __m128 dryRMax = _mm_set1_ps (peakDryR), springRMax = _mm_set1_ps (peakSpringR);

            for (; j + 4 <= to; j += 4)
            {
                const __m128 gA = _mm_loadu_ps (m.gainA + j);
                const __m128 gB = _mm_loadu_ps (m.gainB + j);
                const __m128 scale = _mm_loadu_ps (m.springScale + j);
                const __m128 inputScale = _mm_loadu_ps (m.inputScale + j);
                const __m128 gain = _mm_loadu_ps (m.gain + j);
                __m128 springL, springR;

                if constexpr (silent)
                {
                    springL = _mm_mul_ps (_mm_add_ps (_mm_mul_ps (gA, zero), _mm_mul_ps (gB, zero)), scale);
                    springR = springL;
                }
                else
                {
                    springL = _mm_mul_ps (_mm_add_ps (_mm_mul_ps (gA, _mm_loadu_ps (m.filtered[0] + j)),
                                                      _mm_mul_ps (gB, _mm_loadu_ps (m.filtered[2] + j))), scale);
                    springR = _mm_mul_ps (_mm_add_ps (_mm_mul_ps (gA, _mm_loadu_ps (m.filtered[1] + j)),
                                                      _mm_mul_ps (gB, _mm_loadu_ps (m.filtered[3] + j))), scale);
                }

                const __m128 dryL = _mm_mul_ps (inputScale, _mm_loadu_ps (m.inLeft + j));
                const __m128 dryR = _mm_mul_ps (inputScale, _mm_loadu_ps (m.inRight + j));

                _mm_storeu_ps (m.left + j, _mm_mul_ps (_mm_add_ps (springL, dryL), gain));

                if (m.right != nullptr)
                    _mm_storeu_ps (m.right + j, _mm_mul_ps (_mm_add_ps (springR, dryR), gain));

                dryLMax = _mm_max_ps (_mm_and_ps (dryL, magnitude), dryLMax);
                springLMax = _mm_max_ps (_mm_and_ps (springL, magnitude), springLMax);
                dryRMax = _mm_max_ps (_mm_and_ps (dryR, magnitude), dryRMax);
                springRMax = _mm_max_ps (_mm_and_ps (springR, magnitude), springRMax);
            }

            const auto largest = [] (__m128 v)
            {
                v = _mm_max_ps (v, _mm_shuffle_ps (v, v, _MM_SHUFFLE (1, 0, 3, 2)));
                v = _mm_max_ps (v, _mm_shuffle_ps (v, v, _MM_SHUFFLE (2, 3, 0, 1)));
                return _mm_cvtss_f32 (v);
            };

            peakDryL = largest (dryLMax);
            peakSpringL = largest (springLMax);
            peakDryR = largest (dryRMax);
            peakSpringR = largest (springRMax);
        }
       #endif

        for (; j < to; ++j)
        {
            const float f0 = silent ? 0.0f : m.filtered[0][j];
            const float f1 = silent ? 0.0f : m.filtered[1][j];
            const float f2 = silent ? 0.0f : m.filtered[2][j];
            const float f3 = silent ? 0.0f : m.filtered[3][j];
            const float inL = m.inLeft[j];
            const float inR = m.inRight[j];
            const float springL = (m.gainA[j] * f0 + m.gainB[j] * f2) * m.springScale[j];
            const float springR = (m.gainA[j] * f1 + m.gainB[j] * f3) * m.springScale[j];
            const float dryL = m.inputScale[j] * inL;
            const float dryR = m.inputScale[j] * inR;

            m.left[j] = (springL + dryL) * m.gain[j];

            if (m.right != nullptr)
                m.right[j] = (springR + dryR) * m.gain[j];

            peakDryL = juce::jmax (peakDryL, std::abs (dryL));
            peakSpringL = juce::jmax (peakSpringL, std::abs (springL));
            peakDryR = juce::jmax (peakDryR, std::abs (dryR));
            peakSpringR = juce::jmax (peakSpringR, std::abs (springR));
        }
    }
}

void QuillaneAudioProcessor::processBlockwise (const float* inLeft, const float* inRight, float* left, float* right,
                                               int numSamples, float (&peaks)[4])
{
    float peakDryL = 0.0f, peakSpringL = 0.0f, peakDryR = 0.0f, peakSpringR = 0.0f;

    passFade = fadeGain.load();
    passGainsBalance = smoothers[smoothBalance].current;
    passGainA = std::sqrt ((1.0f - passGainsBalance) * 0.5f);
    passGainB = std::sqrt ((passGainsBalance + 1.0f) * 0.5f);

    for (int start = 0; start < numSamples; start += passLength)
    {
        const int count = juce::jmin (passLength, numSamples - start);

        runControl (inLeft, inRight, start, count);
        runChain ((int) turnPhase + start, count);

        const auto& p = scratch;
        const MixInputs m { inLeft + start, inRight + start, left + start, right != nullptr ? right + start : nullptr,
                            { p.filtered[0], p.filtered[1], p.filtered[2], p.filtered[3] },
                            p.gainA, p.gainB, p.springScale, p.inputScale, p.gain };

        mixSamples<true> (m, 0, passSilentPrefix, peakDryL, peakSpringL, peakDryR, peakSpringR);
        mixSamples<false> (m, passSilentPrefix, count, peakDryL, peakSpringL, peakDryR, peakSpringR);
    }

    peaks[0] = peakDryL;
    peaks[1] = peakSpringL;
    peaks[2] = peakDryR;
    peaks[3] = peakSpringR;
}

namespace
{
    /** Runs a smoother over `count` samples, calling `target()` at each sample it is due to
        move at and `moved (j, current)` when it moved; the same steps as `advance` per sample.
        A smoother that its target does not move at the first due sample is at rest: the later
        due samples only count, and the target is not read again. That stands for reads that
        saw no store meanwhile, which the other threads' unsynchronised stores allow. */
    template <typename Target, typename Moved>
    void walkSmoother (BF_ParameterSmoother& smoother, int count, Target&& target, Moved&& moved)
    {
        // A local copy, so the loop keeps it in registers across the atomic loads.
        auto s = smoother;
        const int32_t period = s.period;
        const int first = period - 1 - s.counter;

        if (first >= count)
        {
            s.counter += count;
            smoother = s;
            return;
        }

        int last = first;
        s.counter = period - 1;

        if (s.advance (target()))
        {
            moved (first, s.current);

            for (int j = first + period; j < count; j += period)
            {
                s.counter = period - 1;

                if (s.advance (target()))
                    moved (j, s.current);

                last = j;
            }
        }
        else
        {
            last = first + (count - 1 - first) / period * period;
        }

        s.counter = count - 1 - last;
        smoother = s;
    }

    void fillRange (float* dest, int from, int to, float value) noexcept
    {
        if (to > from)
            juce::FloatVectorOperations::fill (dest + from, value, to - from);
    }
}

bool QuillaneAudioProcessor::runSteadyControl (const float* inLeft, const float* inRight, int start, int count)
{
    // Without a rebuild asking for the fade and without a fade-in, every smoother runs every
    // sample and the fade gain stays, so each smoother can be walked over the pass on its own,
    // visiting only the samples it moves at.
    if (fadingIn)
        return false;

    for (const auto& s : smoothers)
        if (s.period < 1 || s.counter < 0 || s.counter >= s.period)
            return false;

    // One look for the pass, as the per-sample chain's looks would see it with no store
    // landing meanwhile.
    if (rebuildRequested.load (std::memory_order_relaxed))
        return false;

    auto& p = scratch;
    const float gain = passFade;

    // Smoothers with a target read once per block: fill each run between moves.
    const auto fillRuns = [count] (BF_ParameterSmoother& s, float target, auto&& fill)
    {
        int from = 0;
        float value = s.current;

        walkSmoother (s, count, [target] { return target; }, [&] (int j, float now)
        {
            fill (from, j, value);
            from = j;
            value = now;
        });

        fill (from, count, value);
    };

    fillRuns (smoothers[smoothInputLevel], passTargets[0], [&p] (int from, int to, float v)
    {
        fillRange (p.inputScale, from, to, v * 0.01f);
    });

    fillRuns (smoothers[smoothSpringLevel], passTargets[1], [&p] (int from, int to, float v)
    {
        fillRange (p.springScale, from, to, v * 0.01f);
    });

    fillRuns (smoothers[smoothDrive], passTargets[2], [&p] (int from, int to, float v)
    {
        fillRange (p.drive, from, to, v);
    });

    fillRuns (smoothers[smoothBalance], passTargets[3], [this, &p] (int from, int to, float v)
    {
        // The balance gains change only when the balance smoother moves.
        if (v != passGainsBalance)
        {
            passGainsBalance = v;
            passGainA = std::sqrt ((1.0f - passGainsBalance) * 0.5f);
            passGainB = std::sqrt ((passGainsBalance + 1.0f) * 0.5f);
        }

        fillRange (p.gainA, from, to, passGainA);
        fillRange (p.gainB, from, to, passGainB);
    });

    // The springs' smoothers: damping, tone, boing, bands 0..6, each target read at the
    // sample the smoother moves at, as updateSmoothedParameters reads it.
    constexpr int springSmoother[10] = { smoothDamping, smoothTone, smoothBoing, smoothBand0, smoothBand0 + 1,
                                         smoothBand0 + 2, smoothBand0 + 3, smoothBand0 + 4, smoothBand0 + 5,
                                         smoothBand0 + 6 };
    constexpr int springParameter[10] = { paramDamping, paramTone, paramBoing, paramBand0, paramBand0 + 1,
                                          paramBand0 + 2, paramBand0 + 3, paramBand0 + 4, paramBand0 + 5,
                                          paramBand0 + 6 };
    float current[10];
    bool anyMoved = false;

    for (int i = 0; i < 10; ++i)
    {
        auto& s = smoothers[(size_t) springSmoother[i]];
        const auto* target = rawParameters[(size_t) springParameter[i]];
        current[i] = s.current;

        walkSmoother (s, count, [target] { return target->load(); }, [&, i] (int j, float now)
        {
            // Mostly nothing moves; the flags are cleared at the first move of the pass.
            if (! anyMoved)
                std::fill (p.moved, p.moved + count, 0u);

            p.moved[j] |= 1u << i;
            p.movedTo[i][j] = now;
            anyMoved = true;
        });
    }

    std::fill (p.delaySet, p.delaySet + count, false);
    auto& predelaySmoother = smoothers[smoothPredelay];
    const auto* predelayTarget = rawParameters[paramPredelay];

    walkSmoother (predelaySmoother, count, [predelayTarget] { return predelayTarget->load(); }, [&p] (int j, float now)
    {
        p.delaySet[j] = true;
        p.delayMs[j] = now;
    });

    p.numEvents = 0;
    p.nextEvent = 0;

    for (int j = 0; anyMoved && j < count; ++j)
    {
        const uint32_t moved = p.moved[j];

        if (moved == 0)
            continue;

        for (int i = 0; i < 10; ++i)
            if ((moved & (1u << i)) != 0)
                current[i] = p.movedTo[i][j];

        auto& e = p.events[p.numEvents++];
        e.index = j;
        e.bandsMoved = moved >> 3;
        e.boingMoved = (moved & 4u) != 0;
        e.decayMoved = (moved & 7u) != 0;
        e.damping = current[0];
        e.tone = current[1];
        e.boing = current[2];

        for (int k = 0; k < 7; ++k)
            e.bands[k] = current[3 + k];
    }

    int j = 0;

   #if QUILLANE_SSE2
    const __m128 half = _mm_set1_ps (0.5f), gains = _mm_set1_ps (gain);
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 largest = _mm_set1_ps (std::numeric_limits<float>::max());

    for (; j + 4 <= count; j += 4)
    {
        const int n = start + j;
        const __m128 x = _mm_mul_ps (_mm_mul_ps (_mm_add_ps (_mm_loadu_ps (inRight + n), _mm_loadu_ps (inLeft + n)), half), gains);

        // Non-finite lanes (NaN compares false) become +0, as below.
        _mm_storeu_ps (p.x + j, _mm_and_ps (x, _mm_cmple_ps (_mm_and_ps (x, magnitude), largest)));
    }
   #endif

    for (; j < count; ++j)
    {
        const int n = start + j;
        float x = (inRight[n] + inLeft[n]) * 0.5f * gain;

        if (! std::isfinite (x))
            x = 0.0f;

        p.x[j] = x;
    }

    fillRange (p.gain, 0, count, gain);
    return true;
}

void QuillaneAudioProcessor::runControl (const float* inLeft, const float* inRight, int start, int count)
{
    if (runSteadyControl (inLeft, inRight, start, count))
        return;

    auto& p = scratch;
    auto& inputSmoother = smoothers[smoothInputLevel];
    auto& springSmoother = smoothers[smoothSpringLevel];
    auto& balanceSmoother = smoothers[smoothBalance];
    auto& driveSmoother = smoothers[smoothDrive];
    auto& dampingSmoother = smoothers[smoothDamping];
    auto& toneSmoother = smoothers[smoothTone];
    auto& boingSmoother = smoothers[smoothBoing];
    auto& predelaySmoother = smoothers[smoothPredelay];
    const float inputTarget = passTargets[0];
    const float springTarget = passTargets[1];
    const float driveTarget = passTargets[2];
    const float balanceTarget = passTargets[3];
    float gain = passFade;

    p.numEvents = 0;
    p.nextEvent = 0;

    for (int j = 0; j < count; ++j)
    {
        const bool requested = stepFadeAndLevels (gain, inputTarget, springTarget, driveTarget, balanceTarget);

        p.delaySet[j] = false;

        if (! requested)
        {
            // What updateSmoothedParameters does, with the springs' updates kept for the chain
            // pass, which applies them just before this sample's spring input goes in.
            const bool dampingMoved = advanceTowards (dampingSmoother, rawParameters[paramDamping]);
            const bool toneMoved = advanceTowards (toneSmoother, rawParameters[paramTone]);
            const bool boingMoved = advanceTowards (boingSmoother, rawParameters[paramBoing]);
            uint32_t bandsMoved = 0;

            for (int k = 0; k < 7; ++k)
                if (advanceTowards (smoothers[(size_t) (smoothBand0 + k)], rawParameters[(size_t) (paramBand0 + k)]))
                    bandsMoved |= 1u << k;

            if (dampingMoved || toneMoved || boingMoved || bandsMoved != 0)
            {
                auto& e = p.events[p.numEvents++];
                e.index = j;
                e.bandsMoved = bandsMoved;
                e.boingMoved = boingMoved;
                e.decayMoved = dampingMoved || toneMoved || boingMoved;
                e.boing = boingSmoother.current;
                e.damping = dampingSmoother.current;
                e.tone = toneSmoother.current;

                for (int k = 0; k < 7; ++k)
                    e.bands[k] = smoothers[(size_t) (smoothBand0 + k)].current;
            }

            if (advanceTowards (predelaySmoother, rawParameters[paramPredelay]))
            {
                p.delaySet[j] = true;
                p.delayMs[j] = predelaySmoother.current;
            }
        }

        const int n = start + j;
        float x = (inRight[n] + inLeft[n]) * 0.5f * gain;

        // A NaN or infinity would stay in the recursive state for ever; feed silence
        // instead. Finite input takes this branch never, so normal audio is unchanged.
        if (! std::isfinite (x))
            x = 0.0f;

        if (balanceSmoother.current != passGainsBalance)
        {
            passGainsBalance = balanceSmoother.current;
            passGainA = std::sqrt ((1.0f - passGainsBalance) * 0.5f);
            passGainB = std::sqrt ((passGainsBalance + 1.0f) * 0.5f);
        }

        p.x[j] = x;
        p.drive[j] = driveSmoother.current;
        p.gain[j] = gain;
        p.springScale[j] = springSmoother.current * 0.01f;
        p.inputScale[j] = inputSmoother.current * 0.01f;
        p.gainA[j] = passGainA;
        p.gainB[j] = passGainB;
    }

    passFade = gain;
}

void QuillaneAudioProcessor::applySpringEvent (int index)
{
    auto& p = scratch;

    if (p.nextEvent >= p.numEvents || p.events[p.nextEvent].index != index)
        return;

    const auto& e = p.events[p.nextEvent++];

    if (e.boingMoved)
    {
        springA.applyBoing ((double) e.boing);
        springB.applyBoing ((double) e.boing);
    }

    // The decay depends on the detuned frequencies, so it follows every boing change too.
    if (e.decayMoved)
    {
        springA.updateDecay ((double) e.damping, (double) e.tone);
        springB.updateDecay ((double) e.damping, (double) e.tone);
    }

    for (int k = 0; k < 7; ++k)
    {
        if ((e.bandsMoved & (1u << k)) != 0)
        {
            springA.setBandGain (k, e.bands[k]);
            springB.setBandGain (k, e.bands[k]);
        }
    }
}

void QuillaneAudioProcessor::runChain (int turn, int count)
{
    auto& p = scratch;
    preDelaySavedAt = -1;
    passSilentPrefix = 0;
    int j = 0;

    while (j < count)
    {
        applySpringEvent (j);

        const int nextEvent = p.nextEvent < p.numEvents ? (int) p.events[p.nextEvent].index : count;

        if (chainResting)
        {
            // Below drive 1 the drive stage passes its input through, so zero stays zero. The
            // predelay still runs, because its read position must advance exactly as it would.
            const int r = silentRunEnd (j, nextEvent);

            if (r > j)
            {
                advanceRestingPreDelay (turn, j, r);

                // Samples resting from the start of the pass are left unwritten: the mix knows
                // them silent.
                if (j == passSilentPrefix)
                {
                    passSilentPrefix = r;
                }
                else
                {
                    for (auto* f : p.filtered)
                        std::fill (f + j, f + r, 0.0f);
                }

                j = r;
                continue;
            }

            chainResting = false;
            restCheckCountdown = 0;
        }

        // The stretch ends before the next sample with spring updates, or after the next
        // sample that looks whether the chain can rest, since that look needs the springs'
        // state at that sample.
        int end = nextEvent;
        int countdown = restCheckCountdown;

        for (int i = j; i < end; ++i)
        {
            if (p.x[i] == 0.0f && p.drive[i] < 1.0f && --countdown <= 0)
            {
                end = i + 1;
                break;
            }
        }

        j = runStretch (turn, j, end);
    }
}

int QuillaneAudioProcessor::silentRunEnd (int from, int to) const noexcept
{
    const auto& p = scratch;
    int r = from;

   #if QUILLANE_SSE2
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps (1.0f);

    for (; r + 4 <= to; r += 4)
    {
        const int silent = _mm_movemask_ps (_mm_and_ps (_mm_cmpeq_ps (_mm_loadu_ps (p.x + r), zero),
                                                        _mm_cmplt_ps (_mm_loadu_ps (p.drive + r), one)));

        if (silent != 15)
            return r + __builtin_ctz ((unsigned) ~silent);
    }
   #endif

    while (r < to && p.x[r] == 0.0f && p.drive[r] < 1.0f)
        ++r;

    return r;
}

void QuillaneAudioProcessor::advanceRestingPreDelay (int turn, int from, int to)
{
    const auto& p = scratch;

    // The predelay runs at every sample at the base rates, at the even turns at the high rates.
    const auto runs = [this, turn] (int a, int b) { return highRate ? (turn + b + 1) / 2 - (turn + a + 1) / 2 : b - a; };

    int segment = from;
    const bool* const last = p.delaySet + to;

    for (const bool* d = std::find (p.delaySet + from, last, true); d != last; d = std::find (d + 1, last, true))
    {
        const int j = (int) (d - p.delaySet);
        preDelay.advanceSilent (runs (segment, j));
        preDelay.setDelay (p.delayMs[j]);
        segment = j;
    }

    preDelay.advanceSilent (runs (segment, to));
}

int QuillaneAudioProcessor::runStretch (int turn, int first, int end)
{
    auto& p = scratch;

    // A chain that goes non-finite is started afresh at that sample. The predelay keeps its
    // positions through that, so its state from before the pass's first stretch is kept to
    // bring it back to the very sample.
    if (preDelaySavedAt < 0)
    {
        preDelayAtStretch = preDelay;
        preDelaySavedAt = first;
    }

    // Everything ahead of the springs, for the whole stretch.
    int numA = 0, numB = 0;

    for (int j = first; j < end; ++j)
    {
        const int n = turn + j;

        if (p.delaySet[j])
            preDelay.setDelay (p.delayMs[j]);

        float chainSample = p.x[j];
        bool springTurn = true;
        bool springATurn = (n & 1) == 0;

        if (highRate)
        {
            chainSample = highRateInFilter.processHalfBand (chainSample);
            springTurn = (n & 1) == 0;
            springATurn = (n & 3) == 0;
        }

        if (springTurn)
        {
            float y = driveStage.process (chainSample, p.drive[j]);
            preDelayZeroRun = y == 0.0f ? juce::jmin (preDelayZeroRun + 1, BF_PreDelay::ringSize) : 0;
            y = preDelay.process (y);
            y = springInFilter.processHalfBand (y);

            if (springATurn)
                p.springIn[0][numA++] = y;
            else
                p.springIn[1][numB++] = y;
        }
    }

    springA.processSamples (p.springIn[0], p.springOut[0], p.springOut[1], numA);
    springB.processSamples (p.springIn[1], p.springOut[2], p.springOut[3], numB);

    // The interpolators, the guard and the look at the chain, sample by sample.
    int a = 0, b = 0;

    for (int j = first; j < end; ++j)
    {
        const int n = turn + j;
        const bool springTurn = ! highRate || (n & 1) == 0;
        const bool springATurn = highRate ? (n & 3) == 0 : (n & 1) == 0;
        float stage[4] = { 0.0f, 0.0f, 0.0f, 0.0f };

        if (springTurn)
        {
            float in[4] = { 0.0f, 0.0f, 0.0f, 0.0f };

            // Spring A's outputs are held until spring B's turn so all four interpolators get
            // a sample together.
            if (springATurn)
            {
                springALatch[0] = p.springOut[0][a];
                springALatch[1] = p.springOut[1][a];
                ++a;
            }
            else
            {
                in[0] = springALatch[0];
                in[1] = springALatch[1];
                in[2] = p.springOut[3][b];
                in[3] = p.springOut[2][b];
                ++b;
            }

            springOutFilters.processHalfBand (in[0], in[1], in[2], in[3], stage);

            for (int k = 0; k < 4; ++k)
                stage[k] *= 2.0f;
        }

        float filtered[4];

        if (highRate)
        {
            highRateOutFilters.processHalfBand (stage[0], stage[1], stage[2], stage[3], filtered);

            for (int k = 0; k < 4; ++k)
                filtered[k] *= 2.0f;
        }
        else
        {
            for (int k = 0; k < 4; ++k)
                filtered[k] = stage[k];
        }

        bool restarted = false;

        // Finite input can still overflow a recursion (input near the float limit); a chain
        // that has gone non-finite would never recover, so start it afresh.
        if (! std::isfinite (filtered[0] + filtered[1] + filtered[2] + filtered[3]))
        {
            // The stages ahead have already run past this sample: bring the predelay back to
            // just after it, then clear everything, as the sample-by-sample chain does here.
            replayPreDelay (turn, preDelaySavedAt, j);
            clearSignalChain();

            for (int k = 0; k < 4; ++k)
                filtered[k] = 0.0f;

            restarted = true;
        }

        for (int k = 0; k < 4; ++k)
            p.filtered[k][j] = filtered[k];

        // Looking every 64 samples keeps the check's cost out of the normal path.
        if (p.x[j] == 0.0f && p.drive[j] < 1.0f && --restCheckCountdown <= 0)
        {
            restCheckCountdown = 64;
            chainResting = chainCanRest();
        }

        if (restarted)
            return j + 1;
    }

    return end;
}

void QuillaneAudioProcessor::replayPreDelay (int turn, int first, int last)
{
    // Only the positions matter: the ring is cleared right after.
    preDelay = preDelayAtStretch;

    for (int j = first; j <= last; ++j)
    {
        if (scratch.delaySet[j])
            preDelay.setDelay (scratch.delayMs[j]);

        if (! highRate || ((turn + j) & 1) == 0)
            preDelay.process (0.0f);
    }
}

bool QuillaneAudioProcessor::chainCanRest() const
{
    if (springA.isActive() || springB.isActive() || springALatch[0] != 0.0f || springALatch[1] != 0.0f
        || preDelayZeroRun < BF_PreDelay::ringSize || ! springInFilter.isAtRest())
        return false;

    if (! springOutFilters.isAtRest())
        return false;

    return ! highRate || (highRateInFilter.isAtRest() && highRateOutFilters.isAtRest());
}
