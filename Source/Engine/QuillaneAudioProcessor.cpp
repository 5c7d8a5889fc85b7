// The host-facing shell: construction, the parameter layout, what the host asks of the plug-in,
// the meters' public side and the state chunk.
#include "QuillaneAudioProcessor.h"
#include "QuillaneStateXml.h"
#include "QuillaneIdentifiers.h"
#include "QuillaneAudioProcessorEditor.h"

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
    constructed = true;
}

QuillaneAudioProcessor::~QuillaneAudioProcessor()
{
    // Joins the design threads (after any design they are running), so none of their code
    // runs once this returns: the host may unload the library at once.
    designWorkers.stop();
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
bool QuillaneAudioProcessor::acceptsMidi() const              { return false; }
bool QuillaneAudioProcessor::producesMidi() const             { return false; }
bool QuillaneAudioProcessor::hasEditor() const                { return true; }
int QuillaneAudioProcessor::getNumPrograms()                  { return 1; }
int QuillaneAudioProcessor::getCurrentProgram()               { return 0; }
void QuillaneAudioProcessor::setCurrentProgram (int)          {}
const juce::String QuillaneAudioProcessor::getProgramName (int) { return {}; }
void QuillaneAudioProcessor::changeProgramName (int, const juce::String&) {}

// Measured by the tail test's search: 18.0 s at damping 0, tone 100, every band +10, predelay
// 100, cutoff 3 kHz, echo time 0 and 44.1 or 88.2 kHz, for a full-scale square wave held at the
// frequency of the spring's longest-ringing mode; a noise burst there leaves 13 s, an impulse 8.
// A constant: hosts read it once, at load, so a value that followed the settings would go unheard.
double QuillaneAudioProcessor::getTailLengthSeconds() const
{
    return tailLengthSeconds;
}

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

//==============================================================================
void QuillaneAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = parameters.copyState();

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void QuillaneAudioProcessor::completeParameterValues (juce::ValueTree& tree) const
{
    // Added in the parameter tree's own order of children, so a completed tree reads like a fresh one.
    std::vector<const juce::RangedAudioParameter*> ranged;

    for (const auto* parameter : getParameters())
        if (const auto* r = dynamic_cast<const juce::RangedAudioParameter*> (parameter))
            ranged.push_back (r);

    std::sort (ranged.begin(), ranged.end(), [] (auto* a, auto* b) { return a->paramID < b->paramID; });

    for (const auto* parameter : ranged)
    {
        bool hasChild = false;

        // The parameter tree connects a parameter to any child carrying its id, whatever the tag.
        for (auto child : tree)
        {
            if (child.getProperty ("id").toString() != parameter->paramID)
                continue;

            hasChild = true;

            if (! child.hasProperty ("value"))
                child.setProperty ("value", (double) parameter->convertFrom0to1 (parameter->getDefaultValue()), nullptr);
        }

        if (! hasChild)
            tree.appendChild (juce::ValueTree ("PARAM", { { "id", parameter->paramID },
                                                          { "value", (double) parameter->convertFrom0to1 (parameter->getValue()) } }),
                              nullptr);
    }
}

juce::ValueTree QuillaneAudioProcessor::readStateChunk (const void* data, int sizeInBytes) const
{
    auto xml = QuillaneStateXml::parseStateChunk (data, sizeInBytes);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (parameters.state.getType().toString()))
        return {};

    // A "value" of "nan" or "inf" would reach its parameter unclipped, and an overlong exponent
    // overflows the framework's number parser; such numbers are dropped before anything reads them.
    QuillaneStateXml::removeUnreadableNumbers (*xml);

    auto restored = juce::ValueTree::fromXml (*xml);
    completeParameterValues (restored);

    // Completed, a tree near the reader's caps could save a state that the reader refuses.
    if (const auto completed = restored.createXml(); completed == nullptr || ! QuillaneStateXml::hasRoomToGrow (*completed))
        return {};

    return restored;
}

void QuillaneAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Read before taking the callback lock, so the audio thread waits only for the replacement
    // and the redesign.
    const auto restored = readStateChunk (data, sizeInBytes);

    const juce::ScopedLock sl (getCallbackLock());

    if (restored.isValid())
        parameters.replaceState (restored);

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
