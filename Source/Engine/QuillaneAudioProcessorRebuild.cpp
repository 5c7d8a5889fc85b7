// Spring rebuilds and parameter smoothing: the spring-settings snapshot, the hand-over to the
// design threads, prepareToPlay and reset, and the smoothers' targets and rates.
#include "QuillaneAudioProcessor.h"
#include "QuillaneIdentifiers.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace
{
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

void QuillaneAudioProcessor::requestSpringRebuild()
{
    startDesignWorkers();

    if (! springsHeld.load())
        rebuildRequested.store (true);
}

void QuillaneAudioProcessor::setSpringsHeld (bool shouldHold)
{
    if (shouldHold)
        startDesignWorkers();

    springsHeld.store (shouldHold);

    if (shouldHold)
        rebuildRequested.store (true);
}

void QuillaneAudioProcessor::startDesignWorkers()
{
    // The design threads start with the first request, here and not on the audio thread, and
    // before the request can be seen; a processor never asked (a scan's probe) starts none. The
    // request of the default springs that a constructor writing the factory presets restores is
    // dropped when construction ends, so it starts none either.
    if (constructed)
        designWorkers.start();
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
    turnPhase = 0;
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

    // When the design threads could not be started, both springs keep their designs and stay
    // ready, so the rebuild still completes and the output comes back; the next request tries
    // to start the threads again.
    return designWorkers.design ({ settings.echoTime1, settings.cutoff1, settings.spread1 },
                                 { settings.echoTime2, settings.cutoff2, settings.spread2 });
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
    turnPhase = 0;

    // A host that gives no block size gets the largest window (capped at 100 blocks)
    // rather than a division by zero.
    const int blockSize = juce::jmax (1, maximumExpectedSamplesPerBlock);
    const int window = juce::jmin ((rate / 23) / blockSize + 2, BF_PeakRing::capacity);
    dryPeaks.length = window;
    dryPeaks.clear();
    springPeaks.length = window;
    springPeaks.clear();

    fadeStep = 1.0f / (rateF * 0.1f);

    // Its own design replaces a pending rebuild, so the request is cleared before the settings
    // are read: a request made from here on is kept. It is raised again when the design may
    // already be stale: a hold is in force (the tree is being replaced, and the rebuild must
    // follow its release), or a setting changed after it was read.
    rebuildRequested.store (false);
    buildSprings();
    applyParametersToSprings();
    setSmootherRates (rateF);
    snapSmoothers();

    fadeGain.store (1.0f);
    fadingIn = false;
    designThreadsStarted = false;

    if (springsHeld.load() || settingsGeneration.load() != designedGeneration)
        rebuildRequested.store (true);
}
