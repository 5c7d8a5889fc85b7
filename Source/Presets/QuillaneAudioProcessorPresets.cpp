#include "QuillaneAudioProcessor.h"

#include "FactoryPresets.h"
#include "PresetFiles.h"
#include "QuillaneIdentifiers.h"

namespace
{
    /** Puts a preset's 22 values on the tree: the parameters through their tree values (so
        each parameter, and the host, hears of the change), then the spring settings, the
        preset number last, so a listener sees every spring change before the number moves. */
    void applyPreset (juce::AudioProcessorValueTreeState& parameters, const FactoryPresets::Preset& preset)
    {
        for (int i = 0; i < FactoryPresets::numParameters; ++i)
            parameters.getParameterAsValue (FactoryPresets::getParameterId (i)) = juce::var (preset.parameters[(size_t) i]);

        auto& state = parameters.state;
        state.setProperty (idEchoTime1, juce::var (preset.echoTime1), nullptr);
        state.setProperty (idEchoTime2, juce::var (preset.echoTime2), nullptr);
        state.setProperty (idCutoff1, juce::var (preset.cutoff1), nullptr);
        state.setProperty (idCutoff2, juce::var (preset.cutoff2), nullptr);
        state.setProperty (idSpread1On, juce::var (preset.spread1On), nullptr);
        state.setProperty (idSpread2On, juce::var (preset.spread2On), nullptr);

        if (preset.currentPreset != FactoryPresets::keepCurrentPreset)
            state.setProperty (idCurrentPreset, juce::var (preset.currentPreset), nullptr);
    }
}

//==============================================================================
bool QuillaneAudioProcessor::initPresetsFolder()
{
    const auto product = PresetFiles::getProductFolder();
    const auto presetsFolder = PresetFiles::getPresetsFolder (product.getFullPathName());

    // The result is not looked at: a folder that cannot be made lists no preset, and the
    // factory writes that follow fail quietly.
    presetsFolder.createDirectory();

    productFolder = product.getFullPathName();

    return ! PresetFiles::listPresetFiles (presetsFolder).isEmpty();
}

void QuillaneAudioProcessor::writePresetFile (const juce::String& presetName, const juce::ValueTree& state)
{
    // A refused name gives an invalid file, which the writer declines: nothing is written.
    const auto file = PresetFiles::getPresetFile (PresetFiles::getPresetsFolder (productFolder), presetName);
    PresetFiles::writePresetFile (file, state);
}

void QuillaneAudioProcessor::writeFactoryPresets()
{
    // Runs inside the constructor, before any other thread can reach the processor, so the
    // tree can be used as the scratch space for every preset.
    for (int i = 0; i < FactoryPresets::numPresets; ++i)
    {
        const auto preset = FactoryPresets::getPreset (i);
        applyPreset (parameters, preset);
        writePresetFile (preset.name, parameters.copyState());
    }

    loadDefaultSprings();
}

void QuillaneAudioProcessor::loadDefaultSprings()
{
    // Held (and a rebuild requested) before the first value changes, so the audio thread
    // never designs from a half-changed set; the request outlives the hold on purpose.
    setSpringsHeld (true);
    applyPreset (parameters, FactoryPresets::getDefaultSprings());
    setSpringsHeld (false);
}
