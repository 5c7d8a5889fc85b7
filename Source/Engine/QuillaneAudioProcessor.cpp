#include "QuillaneAudioProcessor.h"
#include "QuillaneStateXml.h"
#include "QuillaneIdentifiers.h"
#include "QuillaneAudioProcessorEditor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <system_error>
#include <thread>

#if defined (__SSE2__)
 #include <emmintrin.h>
 #define QUILLANE_SSE2 1
#else
 #define QUILLANE_SSE2 0
#endif

namespace
{
    // Start values of the spring settings; also what a tree without one of them designs with.
    constexpr float initialEchoTime1 = 0.8f;
    constexpr float initialEchoTime2 = 0.7f;
    constexpr float initialCutoff1 = 5.5f;
    constexpr float initialCutoff2 = 5.1f;

    // Full-range speed (units per second) and move period (samples) of each smoother, in
    // smoother order: input and spring level, balance, drive, predelay, damping, tone, boing,
    // band0..band6. Bands 3 to 6 move every 4 samples because their updates cost more.
    constexpr float smootherRates[15] = { 333.3333f, 333.3333f, 6.6666665f, 500.0f, 330.0f,
                                          333.3333f, 333.3333f, 333.3333f,
                                          150.0f, 150.0f, 150.0f, 150.0f, 150.0f, 150.0f, 150.0f };
    constexpr int32_t smootherPeriods[15] = { 16, 16, 8, 4, 1, 64, 64, 64, 1, 1, 1, 4, 4, 4, 4 };

    // Layout slot of the parameter behind each smoother.
    constexpr int smootherParameter[15] = { 0, 1, 2, 6, 7, 3, 4, 5, 8, 9, 10, 11, 12, 13, 14 };

    float readSetting (const juce::ValueTree& tree, const juce::Identifier& id, float fallback)
    {
        if (const auto* value = tree.getPropertyPointer (id))
            return (float) (double) *value;

        return fallback;
    }

    // The design divides by the cutoff, so anything that is not a positive number (a missing
    // property, or text that reads as 0) designs with the start value instead.
    float readCutoff (const juce::ValueTree& tree, const juce::Identifier& id, float fallback)
    {
        const auto cutoff = readSetting (tree, id, fallback);
        return cutoff > 0.0f && std::isfinite (cutoff) ? cutoff : fallback;
    }

    bool readSpread (const juce::ValueTree& tree, const juce::Identifier& id)
    {
        if (const auto* value = tree.getPropertyPointer (id))
            return (int) *value == 1;

        return false;
    }

    // Detached, so the audio thread never joins anything; the spring's ready flag is the only
    // sign of its end. Returns false when no thread could be started.
    bool launchDesign (BF_SpringReverb& spring, float echoTime, float cutoff, bool spread) noexcept
    {
        try
        {
            std::thread ([&spring, echoTime, cutoff, spread] { spring.buildModes (echoTime, cutoff, spread); }).detach();
            return true;
        }
        catch (...)
        {
            return false;
        }
    }
}

//==============================================================================
void QuillaneAudioProcessor::SpringSettingsListener::valueTreePropertyChanged (juce::ValueTree& tree,
                                                                               const juce::Identifier& property)
{
    if (property == idEchoTime1 || property == idEchoTime2 || property == idCutoff1
        || property == idCutoff2 || property == idSpread1On || property == idSpread2On)
    {
        if (! tree.getParent().isValid())
            owner.publishSpringSettings (tree);
    }
}

void QuillaneAudioProcessor::SpringSettingsListener::valueTreeRedirected (juce::ValueTree& tree)
{
    owner.publishSpringSettings (tree);
}

//==============================================================================
QuillaneAudioProcessor::QuillaneAudioProcessor()
    : AudioProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                       .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, idTreeType, createParameterLayout()),
      snapshotEchoTime1 (initialEchoTime1),
      snapshotEchoTime2 (initialEchoTime2),
      snapshotCutoff1 (initialCutoff1),
      snapshotCutoff2 (initialCutoff2)
{
    // A state restore may design before the first prepareToPlay; give the springs a defined
    // rate until prepareToPlay sets the real one.
    springA.setSampleRate (true);
    springB.setSampleRate (true);

    springOutFilters.initHalfBand();
    springInFilter.initHalfBand();
    highRateOutFilters.initHalfBand();

    highRateInFilter.initHalfBand();

    for (auto& s : smoothers)
        s = BF_ParameterSmoother();

    const juce::String* ids[numParameters] = { &paramIdInputLevel, &paramIdSpringLevel, &paramIdBalance,
                                               &paramIdDamping, &paramIdTone, &paramIdBoing, &paramIdDrive,
                                               &paramIdPredelay, &paramIdBand0, &paramIdBand1, &paramIdBand2,
                                               &paramIdBand3, &paramIdBand4, &paramIdBand5, &paramIdBand6 };

    for (int i = 0; i < numParameters; ++i)
        rawParameters[(size_t) i] = parameters.getRawParameterValue (*ids[i]);

    productFolder = {};

    // Registered before the first property is set, so the snapshot follows every write.
    parameters.state.addListener (&settingsListener);

    parameters.state.setProperty (idEchoTime1, (double) initialEchoTime1, nullptr);
    parameters.state.setProperty (idEchoTime2, (double) initialEchoTime2, nullptr);
    parameters.state.setProperty (idCutoff1, (double) initialCutoff1, nullptr);
    parameters.state.setProperty (idCutoff2, (double) initialCutoff2, nullptr);
    parameters.state.setProperty (idSpread1On, 0, nullptr);
    parameters.state.setProperty (idSpread2On, 0, nullptr);
    parameters.state.setProperty (idCurrentPreset, 0, nullptr);

    if (! initPresetsFolder() && productFolder.isNotEmpty())
        writeFactoryPresets();

    // After the presets: restoring the default springs requests a rebuild that the
    // constructor does not want pending.
    fadeStep = 0.001f;
    fadeGain.store (1.0f);
    fadingIn = false;
    unsupportedRate = false;
    highRate = false;
    springsHeld.store (false);
    rebuildRequested.store (false);
    designThreadsStarted = false;

    resetMeters();
}

QuillaneAudioProcessor::~QuillaneAudioProcessor()
{
    // Detached design threads write into the springs until they set the ready flags; the
    // springs must outlive them.
    waitForDesigns();
    parameters.state.removeListener (&settingsListener);
}

//==============================================================================
juce::AudioProcessorValueTreeState::ParameterLayout QuillaneAudioProcessor::createParameterLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> params;

    const auto add = [&params] (const juce::String& id, const juce::String& name, float min, float max, float def)
    {
        params.push_back (std::make_unique<juce::AudioParameterFloat> (id, name, min, max, def));
    };

    add (paramIdInputLevel,  paramNameInputLevel,   0.0f, 100.0f, 90.0f);
    add (paramIdSpringLevel, paramNameSpringLevel,  0.0f, 100.0f, 70.0f);
    add (paramIdBalance,     paramNameBalance,     -1.0f,   1.0f,  0.0f);
    add (paramIdDamping,     paramNameDamping,      0.0f, 100.0f, 50.0f);
    add (paramIdTone,        paramNameTone,         0.0f, 100.0f, 80.0f);
    add (paramIdBoing,       paramNameBoing,        0.0f, 100.0f, 90.0f);
    add (paramIdDrive,       paramNameDrive,        0.0f, 100.0f,  0.0f);
    add (paramIdPredelay,    paramNamePredelay,     1.0f, 100.0f,  1.0f);
    add (paramIdBand0,       paramNameBand0,      -20.0f,  10.0f, -5.0f);
    add (paramIdBand1,       paramNameBand1,      -20.0f,  10.0f, -2.0f);
    add (paramIdBand2,       paramNameBand2,      -20.0f,  10.0f,  0.0f);
    add (paramIdBand3,       paramNameBand3,      -20.0f,  10.0f,  1.0f);
    add (paramIdBand4,       paramNameBand4,      -20.0f,  10.0f,  0.0f);
    add (paramIdBand5,       paramNameBand5,      -20.0f,  10.0f,  1.0f);
    add (paramIdBand6,       paramNameBand6,      -20.0f,  10.0f,  0.0f);

    return { params.begin(), params.end() };
}

//==============================================================================
const juce::String QuillaneAudioProcessor::getName() const   { return "Quillane"; }
void QuillaneAudioProcessor::releaseResources()               {}
double QuillaneAudioProcessor::getTailLengthSeconds() const   { return 1.0; }
bool QuillaneAudioProcessor::acceptsMidi() const              { return false; }
bool QuillaneAudioProcessor::producesMidi() const             { return false; }
bool QuillaneAudioProcessor::hasEditor() const                { return true; }
int QuillaneAudioProcessor::getNumPrograms()                  { return 1; }
int QuillaneAudioProcessor::getCurrentProgram()               { return 0; }
void QuillaneAudioProcessor::setCurrentProgram (int)          {}
const juce::String QuillaneAudioProcessor::getProgramName (int) { return {}; }
void QuillaneAudioProcessor::changeProgramName (int, const juce::String&) {}

juce::AudioProcessorEditor* QuillaneAudioProcessor::createEditor()
{
    return new QuillaneAudioProcessorEditor (*this, parameters);
}

bool QuillaneAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();

    if (in.isDisabled() || out.isDisabled())
        return false;

    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;

    return in == out;
}

//==============================================================================
void QuillaneAudioProcessor::resetMeters()
{
    // The rings belong to the audio thread; it clears them at its next block. The request goes
    // first, so a block publishing at this moment sees it and cannot leave old levels behind.
    meterClearRequested.store (true);

    dryPeakLeft.store (0.0f);
    dryPeakRight.store (0.0f);
    springPeakLeft.store (0.0f);
    springPeakRight.store (0.0f);
    hostPlayPosition.store (0.0);
}

void QuillaneAudioProcessor::getMeterLevels (float& dryLeft, float& dryRight, float& springLeft, float& springRight) const
{
    dryLeft = dryPeakLeft.load();
    dryRight = dryPeakRight.load();
    springLeft = springPeakLeft.load();
    springRight = springPeakRight.load();
}

void QuillaneAudioProcessor::requestSpringRebuild()
{
    if (! springsHeld.load())
        rebuildRequested.store (true);
}

void QuillaneAudioProcessor::setSpringsHeld (bool shouldHold)
{
    springsHeld.store (shouldHold);

    if (shouldHold)
        rebuildRequested.store (true);
}

bool QuillaneAudioProcessor::isFading() const
{
    return fadeGain.load() < 1.0f;
}

//==============================================================================
void QuillaneAudioProcessor::reset()
{
    const juce::ScopedLock sl (getCallbackLock());

    // A design thread may still be writing a spring; clear only after it has finished.
    waitForDesigns();
    clearSignalChain();
    resetMeters();

    // Under the callback lock the rings are ours; no need to defer the clear.
    meterClearRequested.store (false);
    dryPeaks.clear();
    springPeaks.clear();
}

void QuillaneAudioProcessor::clearSignalChain()
{
    springA.clearState();
    springB.clearState();
    driveStage.clear();
    preDelay.clear();

    springOutFilters.clear();
    springInFilter.clear();
    highRateOutFilters.clear();

    highRateInFilter.clear();

    springALatch[0] = 0.0f;
    springALatch[1] = 0.0f;
    chainResting = false;
    preDelayZeroRun = BF_PreDelay::ringSize;
}

void QuillaneAudioProcessor::waitForDesigns() const
{
    // Bounded by the time of one design; the flags are clear only while a design runs.
    while (! springA.ready.load() || ! springB.ready.load())
        std::this_thread::sleep_for (std::chrono::microseconds (200));
}

//==============================================================================
void QuillaneAudioProcessor::publishSpringSettings (const juce::ValueTree& tree)
{
    snapshotEchoTime1.store (readSetting (tree, idEchoTime1, initialEchoTime1));
    snapshotEchoTime2.store (readSetting (tree, idEchoTime2, initialEchoTime2));
    snapshotCutoff1.store (readCutoff (tree, idCutoff1, initialCutoff1));
    snapshotCutoff2.store (readCutoff (tree, idCutoff2, initialCutoff2));
    snapshotSpread1.store (readSpread (tree, idSpread1On));
    snapshotSpread2.store (readSpread (tree, idSpread2On));

    // Bumped after the values, so a reader that saw the old generation designs again.
    settingsGeneration.fetch_add (1);
}

QuillaneAudioProcessor::SpringSettings QuillaneAudioProcessor::loadSpringSettings (uint32_t& generation) const
{
    generation = settingsGeneration.load();

    return { snapshotEchoTime1.load(), snapshotEchoTime2.load(), snapshotCutoff1.load(),
             snapshotCutoff2.load(), snapshotSpread1.load(), snapshotSpread2.load() };
}

bool QuillaneAudioProcessor::startDesignThreads()
{
    const auto settings = loadSpringSettings (designedGeneration);

    // Cleared here rather than only inside the threads, so a block that looks before a
    // thread has begun never takes the old flag for a finished design.
    springA.ready.store (false);
    springB.ready.store (false);

    // A spring whose thread cannot start keeps its previous design and counts as ready, so
    // the rebuild still completes and the output comes back.
    const bool startedA = launchDesign (springA, settings.echoTime1, settings.cutoff1, settings.spread1);

    if (! startedA)
        springA.ready.store (true);

    const bool startedB = launchDesign (springB, settings.echoTime2, settings.cutoff2, settings.spread2);

    if (! startedB)
        springB.ready.store (true);

    return startedA && startedB;
}

void QuillaneAudioProcessor::buildSprings()
{
    // Reads the snapshot, not the tree: this may run off the message thread (prepareToPlay),
    // and the snapshot already holds the tree's current values.
    const auto settings = loadSpringSettings (designedGeneration);

    springA.buildModes (settings.echoTime1, settings.cutoff1, settings.spread1);
    springB.buildModes (settings.echoTime2, settings.cutoff2, settings.spread2);
}

void QuillaneAudioProcessor::applyParametersToSprings()
{
    const auto damping = (double) rawParameters[paramDamping]->load();
    const auto tone = (double) rawParameters[paramTone]->load();
    const auto boing = (double) rawParameters[paramBoing]->load();

    float bands[7];

    for (int k = 0; k < 7; ++k)
        bands[k] = rawParameters[(size_t) (paramBand0 + k)]->load();

    for (auto* spring : { &springA, &springB })
    {
        spring->applyBoing (boing);
        spring->updateDecay (damping, tone);

        for (int k = 0; k < 7; ++k)
            spring->setBandGain (k, bands[k]);
    }

    preDelay.setDelay (rawParameters[paramPredelay]->load());
}

void QuillaneAudioProcessor::snapSmoothers()
{
    for (int i = 0; i < numSmoothers; ++i)
    {
        smoothers[(size_t) i].current = rawParameters[(size_t) smootherParameter[i]]->load();
        smoothers[(size_t) i].counter = 0;
    }
}

void QuillaneAudioProcessor::setSmootherRates (float rateF)
{
    for (int i = 0; i < numSmoothers; ++i)
    {
        smoothers[(size_t) i].period = smootherPeriods[i];
        smoothers[(size_t) i].step = (smootherRates[i] / rateF) * (float) smootherPeriods[i];
    }
}

void QuillaneAudioProcessor::updateSmoothedParameters()
{
    const float dampingTarget = rawParameters[paramDamping]->load();
    const float toneTarget = rawParameters[paramTone]->load();
    const float boingTarget = rawParameters[paramBoing]->load();

    const bool dampingMoved = smoothers[smoothDamping].advance (dampingTarget);
    const bool toneMoved = smoothers[smoothTone].advance (toneTarget);
    const bool boingMoved = smoothers[smoothBoing].advance (boingTarget);

    if (boingMoved)
    {
        springA.applyBoing ((double) smoothers[smoothBoing].current);
        springB.applyBoing ((double) smoothers[smoothBoing].current);
    }

    // The decay depends on the detuned frequencies, so it follows every boing change too.
    if (dampingMoved || toneMoved || boingMoved)
    {
        const auto damping = (double) smoothers[smoothDamping].current;
        const auto tone = (double) smoothers[smoothTone].current;
        springA.updateDecay (damping, tone);
        springB.updateDecay (damping, tone);
    }

    for (int k = 0; k < 7; ++k)
    {
        auto& s = smoothers[(size_t) (smoothBand0 + k)];

        if (s.advance (rawParameters[(size_t) (paramBand0 + k)]->load()))
        {
            springA.setBandGain (k, s.current);
            springB.setBandGain (k, s.current);
        }
    }

    if (smoothers[smoothPredelay].advance (rawParameters[paramPredelay]->load()))
        preDelay.setDelay (smoothers[smoothPredelay].current);
}

//==============================================================================
void QuillaneAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const juce::ScopedLock sl (getCallbackLock());

    // Only the integer part counts; anything out of int range is simply unsupported.
    const int rate = sampleRate >= 1.0 && sampleRate < 1.0e7 ? (int) sampleRate : 0;
    const auto rateF = (float) sampleRate;
    const bool family44k = rate == 44100 || rate == 88200;
    highRate = rate == 88200 || rate == 96000;

    if (rate != 44100 && rate != 48000 && rate != 88200 && rate != 96000)
    {
        unsupportedRate = true;
        return;
    }

    unsupportedRate = false;

    // Everything below writes the springs, which a running design thread still owns.
    waitForDesigns();

    springA.setSampleRate (family44k);
    springB.setSampleRate (family44k);

    driveStage.setTimeStep (family44k ? 1.0 / 176400.0 : 1.0 / 192000.0);
    driveStage.clear();

    preDelay.setBaseRate (family44k ? 44100.0f : 48000.0f);
    preDelayZeroRun = BF_PreDelay::ringSize;

    // The resampling filters in use may change with the rate; look again before resting.
    chainResting = false;

    // A host that gives no block size gets the largest window (capped at 100 blocks)
    // rather than a division by zero.
    const int blockSize = juce::jmax (1, maximumExpectedSamplesPerBlock);
    const int window = juce::jmin ((rate / 23) / blockSize + 2, BF_PeakRing::capacity);
    dryPeaks.length = window;
    dryPeaks.clear();
    springPeaks.length = window;
    springPeaks.clear();

    fadeStep = 1.0f / (rateF * 0.1f);

    buildSprings();
    applyParametersToSprings();
    setSmootherRates (rateF);
    snapSmoothers();

    fadeGain.store (1.0f);
    fadingIn = false;
    rebuildRequested.store (false);
    designThreadsStarted = false;
}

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
    else if (perSampleProcessing.load (std::memory_order_relaxed))
    {
        processPerSample (inLeft, inRight, left, right, numSamples, peaks);
    }
    else
    {
        processBlockwise (inLeft, inRight, left, right, numSamples, peaks);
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
        processChainSample (x, n, filtered);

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
        runChain (start, count);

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

void QuillaneAudioProcessor::runChain (int start, int count)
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
                advanceRestingPreDelay (start, j, r);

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

        j = runStretch (start, j, end);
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

void QuillaneAudioProcessor::advanceRestingPreDelay (int start, int from, int to)
{
    const auto& p = scratch;

    // The predelay runs at every sample at the base rates, at the even ones at the high rates.
    const auto runs = [this, start] (int a, int b) { return highRate ? (start + b + 1) / 2 - (start + a + 1) / 2 : b - a; };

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

int QuillaneAudioProcessor::runStretch (int start, int first, int end)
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
        const int n = start + j;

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
        const int n = start + j;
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
            replayPreDelay (start, preDelaySavedAt, j);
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

void QuillaneAudioProcessor::replayPreDelay (int start, int first, int last)
{
    // Only the positions matter: the ring is cleared right after.
    preDelay = preDelayAtStretch;

    for (int j = first; j <= last; ++j)
    {
        if (scratch.delaySet[j])
            preDelay.setDelay (scratch.delayMs[j]);

        if (! highRate || ((start + j) & 1) == 0)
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

void QuillaneAudioProcessor::processChainSample (float x, int n, float* filtered)
{
    const float drive = smoothers[smoothDrive].current;

    if (chainResting)
    {
        // Below drive 1 the drive stage passes its input through, so zero stays zero. The
        // predelay still runs, because its read position must advance exactly as it would.
        if (x == 0.0f && drive < 1.0f)
        {
            if (! highRate || (n & 1) == 0)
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
        runSprings (x, (n & 1) == 0);
        springOutFilters.processHalfBand (in[0], in[1], in[2], in[3], filtered);

        for (int k = 0; k < 4; ++k)
            filtered[k] *= 2.0f;
    }
    else
    {
        const float decimated = highRateInFilter.processHalfBand (x);
        float firstStage[4] = { 0.0f, 0.0f, 0.0f, 0.0f };

        if ((n & 1) == 0)
        {
            runSprings (decimated, (n & 3) == 0);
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

//==============================================================================
void QuillaneAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = parameters.copyState();

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void QuillaneAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Unwrap and parse before taking the callback lock, so the audio thread waits only for
    // the replacement and the redesign.
    auto xml = QuillaneStateXml::parseStateChunk (data, sizeInBytes);

    // A "value" of "nan" or "inf" would reach its parameter unclipped, and an overlong exponent
    // overflows the framework's number parser; such numbers are dropped before anything reads them.
    if (xml != nullptr)
        QuillaneStateXml::removeUnreadableNumbers (*xml);

    const juce::ScopedLock sl (getCallbackLock());

    if (xml != nullptr && xml->getTagName().equalsIgnoreCase (parameters.state.getType().toString()))
        parameters.replaceState (juce::ValueTree::fromXml (*xml));

    // A background design may still be writing a spring; the protocol's own state is left
    // alone, so a rebuild in flight completes normally afterwards.
    waitForDesigns();
    buildSprings();
    applyParametersToSprings();
    snapSmoothers();
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QuillaneAudioProcessor();
}
