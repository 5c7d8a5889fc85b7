#pragma once
// Loading the built VST3 bundle the way a VST3 host loads it (JUCE's VST3 hosting), and
// rendering through the hosted instance; shared by the VST3 hosting tests.
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include "HostingTestSupport.h"
#include <functional>

namespace vst3host
{
// Contents/x86_64-linux/Quillane.so -> Quillane.vst3
inline const juce::File vst3Bundle = juce::File (QUILLANE_VST3_LIBRARY).getParentDirectory().getParentDirectory().getParentDirectory();

constexpr double rate = 48000.0;
constexpr int blockSize = 512;

//==============================================================================
/** A temporary HOME (the plug-in writes its presets there) and the bundle's description. */
class Vst3Host : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, vst3Bundle.getFullPathName());
        ASSERT_EQ (found.size(), 1) << vst3Bundle.getFullPathName();
        description = *found[0];
    }

    std::unique_ptr<juce::AudioPluginInstance> load (double sampleRate = rate, int samplesPerBlock = blockSize)
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription (description, sampleRate, samplesPerBlock, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    hosting::ScopedTempHome home;
    juce::VST3PluginFormat format;
    juce::PluginDescription description;
};

/** Runs the whole buffer through the instance in blocks whose lengths nextSize() gives (the
    last one cut to what is left), each under the instance's callback lock. */
inline void renderPartitioned (juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& audio,
                               const std::function<int()>& nextSize)
{
    juce::MidiBuffer midi;

    for (int pos = 0; pos < audio.getNumSamples();)
    {
        const int n = juce::jmin (juce::jmax (1, nextSize()), audio.getNumSamples() - pos);
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), pos, n);
        const juce::ScopedLock callbackLock (instance.getCallbackLock());
        instance.processBlock (block, midi);
        midi.clear();
        pos += n;
    }
}

/** Runs the whole buffer through the instance in host-sized blocks. */
inline void renderInBlocks (juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& audio, int size = blockSize)
{
    renderPartitioned (instance, audio, [size] { return size; });
}
} // namespace vst3host
