// processBlock and the per-sample chain: the reference path that runs every stage one sample at
// a time, the fade and level step both paths share, and the meters they publish.
#include "QuillaneAudioProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>

//==============================================================================
void QuillaneAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Subnormal floats cost the springs' recursions dozens of cycles each as a tail dies away.
    const juce::ScopedNoDenormals noDenormals;

    if (unsupportedRate)
        return;

    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();

    if (numSamples <= 0 || numChannels <= 0)
        return;

    const int numIn = juce::jmin (getTotalNumInputChannels(), numChannels);
    const int numOut = juce::jmin (getTotalNumOutputChannels(), numChannels);
    const bool stereoIn = numIn == 2;
    const bool stereoOut = numOut == 2;

    float* left = buffer.getWritePointer (0);
    float* right = stereoOut ? buffer.getWritePointer (1) : nullptr;
    const float* inLeft = buffer.getReadPointer (0);
    const float* inRight = stereoIn ? buffer.getReadPointer (1) : inLeft;

    if (auto* playHead = getPlayHead())
        if (const auto position = playHead->getPosition())
            if (const auto seconds = position->getTimeInSeconds())
                hostPlayPosition.store (*seconds);

    passTargets[0] = rawParameters[paramInputLevel]->load();
    passTargets[1] = rawParameters[paramSpringLevel]->load();
    passTargets[2] = rawParameters[paramDrive]->load();
    passTargets[3] = rawParameters[paramBalance]->load();

    // Dry left, spring left, dry right, spring right.
    float peaks[4] = { 0.0f, 0.0f, 0.0f, 0.0f };

    if (rebuildRequested.load() && fadeGain.load() <= 0.0f)
    {
        juce::FloatVectorOperations::clear (left, numSamples);

        if (right != nullptr)
            juce::FloatVectorOperations::clear (right, numSamples);

        if (! springsHeld.load())
        {
            if (! designThreadsStarted)
            {
                startDesignThreads();
                designThreadsStarted = true;
            }
            else if (springA.ready.load() && springB.ready.load())
            {
                if (settingsGeneration.load() != designedGeneration)
                {
                    // A spring setting changed while the designs ran: design the newer one
                    // before fading back in.
                    startDesignThreads();
                }
                else
                {
                    applyParametersToSprings();
                    snapSmoothers();
                    rebuildRequested.store (false);
                    designThreadsStarted = false;
                    fadingIn = true;
                }
            }
        }
    }
    else
    {
        if (perSampleProcessing.load (std::memory_order_relaxed))
            processPerSample (inLeft, inRight, left, right, numSamples, peaks);
        else
            processBlockwise (inLeft, inRight, left, right, numSamples, peaks);

        turnPhase = (turnPhase + (uint32_t) numSamples) & 3u;
    }

    publishMeters (peaks[0], peaks[2], peaks[1], peaks[3]);
}

void QuillaneAudioProcessor::setPerSampleProcessing (bool shouldProcessPerSample) noexcept
{
    perSampleProcessing.store (shouldProcessPerSample, std::memory_order_relaxed);
}

bool QuillaneAudioProcessor::stepFadeAndLevels (float& gain, float inputTarget, float springTarget,
                                                float driveTarget, float balanceTarget) noexcept
{
    // While a rebuild is requested the gain only falls; the fade-in rises to exactly 1.
    const bool requested = rebuildRequested.load (std::memory_order_relaxed);

    if (requested)
    {
        if (gain > 0.0f)
        {
            gain = gain - fadeStep;
            fadeGain.store (gain);
        }
    }
    else if (fadingIn)
    {
        gain = gain + fadeStep;

        if (gain > 1.0f)
        {
            fadingIn = false;
            gain = 1.0f;
        }

        fadeGain.store (gain);
    }

    smoothers[smoothInputLevel].advance (inputTarget);
    smoothers[smoothSpringLevel].advance (springTarget);
    smoothers[smoothDrive].advance (driveTarget);
    smoothers[smoothBalance].advance (balanceTarget);
    return requested;
}

void QuillaneAudioProcessor::processPerSample (const float* inLeft, const float* inRight, float* left, float* right,
                                               int numSamples, float (&peaks)[4])
{
    auto& inputSmoother = smoothers[smoothInputLevel];
    auto& springSmoother = smoothers[smoothSpringLevel];
    auto& balanceSmoother = smoothers[smoothBalance];
    auto& driveSmoother = smoothers[smoothDrive];
    const float inputTarget = passTargets[0];
    const float springTarget = passTargets[1];
    const float driveTarget = passTargets[2];
    const float balanceTarget = passTargets[3];
    float gain = fadeGain.load();
    float peakDryL = 0.0f, peakSpringL = 0.0f, peakDryR = 0.0f, peakSpringR = 0.0f;

    // The balance gains change only when the balance smoother moves.
    float gainsBalance = balanceSmoother.current;
    float gA = std::sqrt ((1.0f - gainsBalance) * 0.5f);
    float gB = std::sqrt ((gainsBalance + 1.0f) * 0.5f);

    for (int n = 0; n < numSamples; ++n)
    {
        const bool requested = stepFadeAndLevels (gain, inputTarget, springTarget, driveTarget, balanceTarget);

        if (! requested)
            updateSmoothedParameters();

        const float inL = inLeft[n];
        const float inR = inRight[n];
        float x = (inR + inL) * 0.5f * gain;

        // A NaN or infinity would stay in the recursive state for ever; feed silence
        // instead. Finite input takes this branch never, so normal audio is unchanged.
        if (! std::isfinite (x))
            x = 0.0f;

        float filtered[4];
        processChainSample (x, (int) turnPhase + n, filtered);

        if (balanceSmoother.current != gainsBalance)
        {
            gainsBalance = balanceSmoother.current;
            gA = std::sqrt ((1.0f - gainsBalance) * 0.5f);
            gB = std::sqrt ((gainsBalance + 1.0f) * 0.5f);
        }

        const float springScale = springSmoother.current * 0.01f;
        const float springL = (gA * filtered[0] + gB * filtered[2]) * springScale;
        const float springR = (gA * filtered[1] + gB * filtered[3]) * springScale;
        const float inputScale = inputSmoother.current * 0.01f;
        const float dryL = inputScale * inL;
        const float dryR = inputScale * inR;

        left[n] = (springL + dryL) * gain;

        if (right != nullptr)
            right[n] = (springR + dryR) * gain;

        peakDryL = juce::jmax (peakDryL, std::abs (dryL));
        peakSpringL = juce::jmax (peakSpringL, std::abs (springL));
        peakDryR = juce::jmax (peakDryR, std::abs (dryR));
        peakSpringR = juce::jmax (peakSpringR, std::abs (springR));
    }

    peaks[0] = peakDryL;
    peaks[1] = peakSpringL;
    peaks[2] = peakDryR;
    peaks[3] = peakSpringR;
}

void QuillaneAudioProcessor::processChainSample (float x, int turn, float* filtered)
{
    const float drive = smoothers[smoothDrive].current;

    if (chainResting)
    {
        // Below drive 1 the drive stage passes its input through, so zero stays zero. The
        // predelay still runs, because its read position must advance exactly as it would.
        if (x == 0.0f && drive < 1.0f)
        {
            if (! highRate || (turn & 1) == 0)
                preDelay.process (0.0f);

            for (int k = 0; k < 4; ++k)
                filtered[k] = 0.0f;

            return;
        }

        chainResting = false;
        restCheckCountdown = 0;
    }

    float in[4] = { 0.0f, 0.0f, 0.0f, 0.0f };

    // The two springs take turns, each running at half the chain rate; spring A's outputs
    // are held until spring B's turn so all four interpolators get a sample together.
    const auto runSprings = [this, drive, &in] (float chainSample, bool springATurn)
    {
        float y = driveStage.process (chainSample, drive);
        preDelayZeroRun = y == 0.0f ? juce::jmin (preDelayZeroRun + 1, BF_PreDelay::ringSize) : 0;
        y = preDelay.process (y);
        y = springInFilter.processHalfBand (y);

        if (springATurn)
        {
            springA.processSample (y, springALatch[0], springALatch[1]);
        }
        else
        {
            float b0, b1;
            springB.processSample (y, b0, b1);
            in[0] = springALatch[0];
            in[1] = springALatch[1];
            in[2] = b1;
            in[3] = b0;
        }
    };

    if (! highRate)
    {
        runSprings (x, (turn & 1) == 0);
        springOutFilters.processHalfBand (in[0], in[1], in[2], in[3], filtered);

        for (int k = 0; k < 4; ++k)
            filtered[k] *= 2.0f;
    }
    else
    {
        const float decimated = highRateInFilter.processHalfBand (x);
        float firstStage[4] = { 0.0f, 0.0f, 0.0f, 0.0f };

        if ((turn & 1) == 0)
        {
            runSprings (decimated, (turn & 3) == 0);
            springOutFilters.processHalfBand (in[0], in[1], in[2], in[3], firstStage);

            for (int k = 0; k < 4; ++k)
                firstStage[k] *= 2.0f;
        }

        highRateOutFilters.processHalfBand (firstStage[0], firstStage[1], firstStage[2], firstStage[3], filtered);

        for (int k = 0; k < 4; ++k)
            filtered[k] *= 2.0f;
    }

    // Finite input can still overflow a recursion (input near the float limit); a chain
    // that has gone non-finite would never recover, so start it afresh.
    if (! std::isfinite (filtered[0] + filtered[1] + filtered[2] + filtered[3]))
    {
        clearSignalChain();

        for (int k = 0; k < 4; ++k)
            filtered[k] = 0.0f;
    }

    // Looking every 64 samples keeps the check's cost out of the normal path.
    if (x == 0.0f && drive < 1.0f && --restCheckCountdown <= 0)
    {
        restCheckCountdown = 64;
        chainResting = chainCanRest();
    }
}

void QuillaneAudioProcessor::publishMeters (float dryL, float dryR, float springL, float springR)
{
    if (meterClearRequested.load() && meterClearRequested.exchange (false))
    {
        dryPeaks.clear();
        springPeaks.clear();
    }

    dryPeaks.push (dryL, dryR);
    springPeaks.push (springL, springR);

    float left, right;
    dryPeaks.getMaxima (left, right);
    dryPeakLeft.store (left);
    dryPeakRight.store (right);

    springPeaks.getMaxima (left, right);
    springPeakLeft.store (left);
    springPeakRight.store (right);

    // A reset that arrived while this block published must still read as zero.
    if (meterClearRequested.load())
    {
        dryPeakLeft.store (0.0f);
        dryPeakRight.store (0.0f);
        springPeakLeft.store (0.0f);
        springPeakRight.store (0.0f);
    }
}
