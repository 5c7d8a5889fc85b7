// libFuzzer target: arbitrary bytes as a typed preset name and a preset file, loaded through the
// presets bar into one long-lived prepared processor, as a user loads file after file. Build and
// run with tests/fuzz/run-fuzzer.sh preset.
#include "PresetFileCheck.h"
#include <cstdio>
#include <cstdlib>

namespace
{
QuillaneAudioProcessor* processor = nullptr;
presetfuzz::Bar* bar = nullptr;
int presetNumber = 1000;
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The presets folder lives under HOME; keep the user's out of it.
    static const auto home = juce::File::createTempFile ("preset-fuzz-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    unsetenv ("XDG_CONFIG_HOME");

    // Started for good, as in the state-chunk fuzzer: libFuzzer leaves through exit().
    juce::initialiseJuce_GUI();
    processor = new QuillaneAudioProcessor();
    processor->prepareToPlay (48000.0, 512);
    bar = new presetfuzz::Bar (*processor);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Past twice the reader's size cap nothing new can happen; libFuzzer's -max_len keeps within it.
    if (size > 2u * (size_t) QuillaneStateXml::maxTreeTextBytes)
        return -1;

    const auto problem = presetfuzz::loadAndCheck (*processor, *bar->bar, data, size, ++presetNumber);

    if (problem.isNotEmpty())
    {
        std::fprintf (stderr, "preset file check failed: %s\n", problem.toRawUTF8());
        std::abort();
    }

    return 0;
}
