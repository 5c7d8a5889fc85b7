// Every file of the preset fuzzing corpus (seeds and past findings) loaded through one presets bar
// into one prepared processor, in name order, as the fuzzer does.
#include <gtest/gtest.h>
#include "PresetFileCheck.h"
#include "PresetsTestHome.h"

TEST (PresetFileCorpus, EveryFileAndNameLeavesTheTreeWholeAndTheSoundFinite)
{
    PresetsTestHome home;
    ::unsetenv ("XDG_CONFIG_HOME");
    auto corpus = juce::File (QUILLANE_PRESET_FUZZ_CORPUS).findChildFiles (juce::File::findFiles, false);
    ASSERT_GE (corpus.size(), 10);
    std::sort (corpus.begin(), corpus.end(), [] (const juce::File& a, const juce::File& b) { return a.getFileName() < b.getFileName(); });

    {
        QuillaneAudioProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        presetfuzz::Bar bar (processor);
        int presetNumber = 1000;
        int acceptedFiles = 0;

        for (const auto& file : corpus)
        {
            juce::MemoryBlock bytes;
            ASSERT_TRUE (file.loadFileAsData (bytes)) << file.getFileName();
            EXPECT_EQ (presetfuzz::loadAndCheck (processor, *bar.bar, bytes.getData(), bytes.getSize(), ++presetNumber), juce::String())
                << file.getFileName();
            acceptedFiles += (int) processor.parameters.state.getProperty (idCurrentPreset) == presetNumber ? 1 : 0;
        }

        // The factory seeds must load, or the checks above only ever saw refusals.
        EXPECT_GE (acceptedFiles, 3);
    }
}
