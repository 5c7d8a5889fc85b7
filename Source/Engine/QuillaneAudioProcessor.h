#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>

#include "BF_DesignWorkers.h"
#include "BF_DriveStage.h"
#include "BF_IIRFilter16.h"
#include "BF_IIRFilter16x4.h"
#include "BF_ParameterSmoother.h"
#include "BF_PeakRing.h"
#include "BF_PreDelay.h"
#include "BF_SpringReverb.h"
#include "LoadedPreset.h"

//==============================================================================
/**
    The plug-in's audio processor: the parameter tree, the signal chain (drive,
    predelay, resampling filters, two modal springs), the mix, the meters and the
    background redesign of the springs.

    Threads: the host's audio thread runs processBlock (and prepareToPlay, reset
    and setStateInformation, all under the callback lock); the message thread
    runs the editor and presets code, which touch only the public atomics, the
    small wrappers below and the parameter tree; two design threads, started by
    the first rebuild request and joined by the destructor, sleep until the audio
    thread wakes them for a rebuild and then each write only their own spring
    until they set its `ready` flag. No code of the processor runs on any thread
    once the destructor has returned.
*/
class QuillaneAudioProcessor : public juce::AudioProcessor
{
public:
    //==============================================================================
    QuillaneAudioProcessor();
    ~QuillaneAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;

    /** The longest the output goes on after a full-scale input stops, over every setting and
        supported rate, rounded up; see getTailLengthSeconds. */
    static constexpr double tailLengthSeconds = 20.0;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    void reset() override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** The tree setStateInformation puts in place of the state for this chunk, or an invalid
        tree when it leaves the state as it is (a chunk that is not a tree of ours). Any thread. */
    juce::ValueTree readStateChunk (const void* data, int sizeInBytes) const;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    /** The 15 automatable parameters, in the order the host lists them. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** Publishes zero levels at once and has the audio thread start new meter windows
        at its next block; also zeroes the host play position. Safe on any thread. */
    void resetMeters();

    /** Atomic loads of the four published peak levels. */
    void getMeterLevels (float& dryLeft, float& dryRight, float& springLeft, float& springRight) const;

    /** Asks for a redesign of both springs from the current state properties,
        unless spring rebuilds are held. Safe on any thread but the audio thread:
        the first request starts the design threads. */
    void requestSpringRebuild();

    /** Holds spring rebuilds while the state is being replaced; holding also requests
        a rebuild, which runs once the hold is released. Safe on any thread but the
        audio thread: the first hold starts the design threads. */
    void setSpringsHeld (bool shouldHold);

    /** True while the output is faded for a spring rebuild. Safe on any thread. */
    bool isFading() const;

    /** Runs the chain one sample at a time through every stage instead of a stretch of samples
        per stage. Both give the same bits; tests and benchmarks compare the two. Call it only
        between blocks. */
    void setPerSampleProcessing (bool shouldProcessPerSample) noexcept;

    //==============================================================================
    // Presets folder and factory presets (implemented with the presets code).

    /** Creates the presets folder, sets `productFolder`; true when a preset file exists. */
    bool initPresetsFolder();

    /** Writes `state` as the preset file named `presetName`, replacing one of that name. */
    void writePresetFile (const juce::String& presetName, const juce::ValueTree& state);

    /** Writes the factory preset files, then restores the default springs. */
    void writeFactoryPresets();

    /** Puts all parameters and state properties back to "Default Springs" and
        requests one redesign. */
    void loadDefaultSprings();

    /** The preset file "currentpreset" stands for, by name; kept here for the presets bar
        across editor windows. Message thread only. */
    LoadedPreset loadedPreset;

    //==============================================================================
    /** The parameter tree; its `state` also carries the state properties. Used by the
        editor, the presets code and the state chunk through the framework's own API: values
        are the framework's atomics, the tree is changed on the message thread or under the
        callback lock by setStateInformation, and the audio thread never reads the tree. */
    juce::AudioProcessorValueTreeState parameters;

private:
    //==============================================================================
    /** Smoother slots, by parameter (not the layout order). */
    enum SmootherIndex
    {
        smoothInputLevel = 0, smoothSpringLevel, smoothBalance, smoothDrive, smoothPredelay,
        smoothDamping, smoothTone, smoothBoing, smoothBand0,
        numSmoothers = 15
    };

    /** Slots of `rawParameters`, in layout order. */
    enum ParameterIndex
    {
        paramInputLevel = 0, paramSpringLevel, paramBalance, paramDamping, paramTone, paramBoing,
        paramDrive, paramPredelay, paramBand0,
        numParameters = 15
    };

    // Start values of the spring settings; also what a tree without one of them designs with.
    static constexpr float initialEchoTime1 = 0.8f;
    static constexpr float initialEchoTime2 = 0.7f;
    static constexpr float initialCutoff1 = 5.5f;
    static constexpr float initialCutoff2 = 5.1f;

    /** The six spring settings as one design reads them. */
    struct SpringSettings
    {
        float echoTime1, echoTime2, cutoff1, cutoff2;
        bool spread1, spread2;
    };

    /** Keeps the spring-settings snapshot in step with the tree, whoever writes it. */
    class SpringSettingsListener : public juce::ValueTree::Listener
    {
    public:
        explicit SpringSettingsListener (QuillaneAudioProcessor& p) : owner (p) {}
        void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
        void valueTreeRedirected (juce::ValueTree& tree) override;

    private:
        QuillaneAudioProcessor& owner;
    };

    /** Gives every parameter a child with a "value" in a tree about to replace the state, with
        the values replaceState would give the parameters: the default where a child has no
        value, the current value where the parameter has no child. The framework itself would
        add a missing child without a value, and writes a value into it only once the parameter
        changes, so the next saved state would hold no value for it. */
    void completeParameterValues (juce::ValueTree& tree) const;

    //==============================================================================
    void updateSmoothedParameters();
    void snapSmoothers();
    void applyParametersToSprings();
    void buildSprings();

    void setSmootherRates (float rateF);
    void publishSpringSettings (const juce::ValueTree& tree);
    SpringSettings loadSpringSettings (uint32_t& generation) const;
    void startDesignWorkers();

    /** Hands the current spring settings to the design threads and wakes them; without
        design threads both springs keep their designs. Audio path only. */
    bool startDesignThreads();
    void waitForDesigns() const;
    void clearSignalChain();
    void processChainSample (float x, int turn, float* filtered);
    /** One sample of the fade and of the four level smoothers, shared by both chain paths;
        tells whether a rebuild is requested. */
    bool stepFadeAndLevels (float& gain, float inputTarget, float springTarget,
                            float driveTarget, float balanceTarget) noexcept;
    void processPerSample (const float* inLeft, const float* inRight, float* left, float* right,
                           int numSamples, float (&peaks)[4]);
    void processBlockwise (const float* inLeft, const float* inRight, float* left, float* right,
                           int numSamples, float (&peaks)[4]);
    void runControl (const float* inLeft, const float* inRight, int start, int count);
    bool runSteadyControl (const float* inLeft, const float* inRight, int start, int count);
    // These take `turn`, the place in the springs' turns of the pass's sample 0, and sample
    // indices within the pass.
    void runChain (int turn, int count);
    int runStretch (int turn, int first, int end);
    int silentRunEnd (int from, int to) const noexcept;
    void advanceRestingPreDelay (int turn, int from, int to);
    void applySpringEvent (int index);
    void replayPreDelay (int turn, int first, int last);
    bool chainCanRest() const;
    void publishMeters (float dryL, float dryR, float springL, float springR);

    //==============================================================================
    // Audio-path members: used only by processBlock, and by prepareToPlay, reset and
    // setStateInformation under the callback lock. The exception is each spring, which its
    // design thread owns while the spring's `ready` flag is false; the audio path touches a
    // spring only after reading that flag true (or waiting for it).
    BF_SpringReverb springA;
    BF_SpringReverb springB;

    /** The two design threads. Started by requestSpringRebuild and setSpringsHeld (off the
        audio thread), woken by the audio path, joined by the destructor; declared after the
        springs they write. */
    BF_DesignWorkers designWorkers { springA, springB };

    BF_DriveStage driveStage;
    BF_PreDelay preDelay;
    BF_IIRFilter16x4 springOutFilters;      // the four interpolators, one lane each
    BF_IIRFilter16 springInFilter;
    BF_IIRFilter16x4 highRateOutFilters;
    BF_IIRFilter16 highRateInFilter;
    BF_PeakRing dryPeaks;
    BF_PeakRing springPeaks;
    std::array<BF_ParameterSmoother, numSmoothers> smoothers;
    std::array<std::atomic<float>*, numParameters> rawParameters {};

public:
    /** Host play position in seconds at the last block that had one. Written by the audio
        thread and by resetMeters (any thread), read by the editor's timer: single atomic ops. */
    std::atomic<double> hostPlayPosition { 0.0 };

    /** Published peak levels (linear). Written by the audio thread, zeroed by resetMeters,
        read by the editor's timer: single atomic ops, no reader needs them consistent. */
    std::atomic<float> dryPeakLeft { 0.0f };
    std::atomic<float> dryPeakRight { 0.0f };
    std::atomic<float> springPeakLeft { 0.0f };
    std::atomic<float> springPeakRight { 0.0f };

    /** Output gain around a spring rebuild. Written by the audio path, read by the presets
        bar (isFading) on the message thread: single atomic ops. */
    std::atomic<float> fadeGain { 1.0f };

private:
    float fadeStep = 0.001f;
    float springALatch[2] { 0.0f, 0.0f };

    // Where the next sample falls in the springs' turns, counted over the whole stream so that
    // how the host slices it into blocks cannot change the sound: at 44.1/48 kHz even turns are
    // spring A's and odd ones spring B's; at 88.2/96 kHz the chain runs at the even turns, spring
    // A's at multiples of 4. Kept modulo 4; the base rates look at its lowest bit only. Advanced
    // by every block the chain runs (a silent rebuild block or a bypassed one leaves the chain,
    // and so its turn, as it is); back to 0 with prepareToPlay and reset.
    uint32_t turnPhase = 0;
    bool fadingIn = false;
    bool unsupportedRate = false;
    bool highRate = false;

public:
    /** Full path of the product folder. Written once during construction, before any other
        thread sees the processor; only read afterwards. */
    juce::String productFolder;

    /** Rebuilds are postponed while set. Written by the message thread (presets), read by
        the audio thread: single atomic ops; the protocol needs no ordering beyond that. */
    std::atomic<bool> springsHeld { false };

    /** The springs must be redesigned. Set by the message thread, cleared by the audio
        path when a rebuild completes, and by prepareToPlay before it designs (it sets it
        again when a hold or a newer setting still needs a rebuild): single atomic ops. */
    std::atomic<bool> rebuildRequested { false };

private:
    bool designThreadsStarted = false;

    /** Set at the end of construction, before any other thread sees the processor; read by
        the rebuild requests, which start the design threads only once it is set. */
    bool constructed = false;

    //==============================================================================
    // Spring-settings snapshot. The tree's properties are not thread-safe, so every writer
    // path (property change or whole-tree replacement) stores the six values here through
    // `settingsListener`, on the writer's own thread, and then bumps the generation. The audio
    // thread and buildSprings (prepareToPlay, possibly off the message thread) read only these
    // atomics. A design remembers the generation it read; a rebuild that finishes with a newer
    // generation designs again, so a change made while the designs ran is not lost.
    std::atomic<float> snapshotEchoTime1;
    std::atomic<float> snapshotEchoTime2;
    std::atomic<float> snapshotCutoff1;
    std::atomic<float> snapshotCutoff2;
    std::atomic<bool> snapshotSpread1 { false };
    std::atomic<bool> snapshotSpread2 { false };
    std::atomic<uint32_t> settingsGeneration { 0 };

    /** Generation of the settings the current (or last) design used. Audio path only. */
    uint32_t designedGeneration = 0;

    // Silent-chain shortcut (audio path only). With every filter history exactly zero, both
    // springs asleep, the latch zero and the predelay ring holding only zeros, silent input
    // leaves the whole chain exactly as it is and yields exact zeros, so the filters and springs
    // are skipped until the input is non-zero again; the output is bit-identical.
    bool chainResting = false;
    int32_t preDelayZeroRun = 0;     // consecutive zero samples fed to the predelay, capped
    int32_t restCheckCountdown = 0;

    //==============================================================================
    // Block-wise chain (audio path only). A block is taken in passes of up to `passLength`
    // samples: first everything that does not depend on the chain's state (fade, smoothers,
    // the spring updates they cause, the chain input) is worked out for the whole pass; then
    // the chain runs in stretches between spring updates, each stage over the whole stretch,
    // the springs through processSamples; last the mix. The springs' inputs never depend on
    // their outputs, so the result is the per-sample chain's to the bit.
    static constexpr int passLength = 512;

    /** Spring updates one sample of the smoothers asks for, applied before that sample runs. */
    struct SpringEvent
    {
        int32_t index;           // sample in the pass
        uint32_t bandsMoved;     // bit k: band k moved
        bool boingMoved, decayMoved;
        float boing, damping, tone;
        float bands[7];
    };

    struct PassScratch
    {
        float x[passLength];                 // chain input
        float drive[passLength];
        float gain[passLength];              // fade gain
        float springScale[passLength];
        float inputScale[passLength];
        float gainA[passLength], gainB[passLength];
        float delayMs[passLength];           // predelay to set before the sample, when delaySet
        bool delaySet[passLength];
        float filtered[4][passLength];
        float springIn[2][passLength];       // spring A, spring B
        float springOut[4][passLength];      // A out0, A out1, B out0, B out1
        SpringEvent events[passLength];
        uint32_t moved[passLength];          // bit k: spring smoother k (damping, tone, boing, bands) moved
        float movedTo[10][passLength];
        int32_t numEvents = 0;
        int32_t nextEvent = 0;
    };

    PassScratch scratch;
    BF_PreDelay preDelayAtStretch;   // the predelay before the pass's first stretch, see runStretch
    int32_t preDelaySavedAt = -1;    // sample of the pass it was saved at, -1 for none yet
    float passGainsBalance = 0.0f;
    float passGainA = 0.0f, passGainB = 0.0f;
    float passFade = 1.0f;
    float passTargets[4] {};         // input, spring, drive, balance: read once per block
    int32_t passSilentPrefix = 0;    // leading samples of the pass that rested; their `filtered` is not written

    /** Test and benchmark switch; written between blocks, read by processBlock. */
    std::atomic<bool> perSampleProcessing { false };

    /** Set by resetMeters on any thread, consumed by the audio thread at its next block, so
        only the audio path ever writes the rings. */
    std::atomic<bool> meterClearRequested { false };

    /** Called on whichever thread changes or replaces the tree; touches only the atomics above. */
    SpringSettingsListener settingsListener { *this };

    friend struct QuillaneAudioProcessorTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuillaneAudioProcessor)
};
