// libFuzzer target: arbitrary bytes as a state chunk, into one long-lived prepared processor, the
// way a host restores project after project into the same instance. Build and run with
// tests/fuzz/run-fuzzer.sh.
#include "StateChunkCheck.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <cstdio>
#include <cstdlib>

namespace
{
QuillaneAudioProcessor* processor = nullptr;
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The processor writes its factory presets under HOME; keep them out of the user's.
    static const auto home = juce::File::createTempFile ("state-fuzz-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    // Started for good: libFuzzer leaves through exit(), and shutting the framework down from a
    // static destructor would run after the framework's own statics are gone.
    juce::initialiseJuce_GUI();
    processor = new QuillaneAudioProcessor();
    processor->prepareToPlay (48000.0, 512);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Past twice the reader's size cap nothing new can happen; libFuzzer's -max_len keeps within it.
    if (size > 2u * (size_t) QuillaneStateXml::maxTreeTextBytes)
        return -1;

    const auto problem = statefuzz::restoreAndCheck (*processor, data, (int) size);

    if (problem.isNotEmpty())
    {
        std::fprintf (stderr, "state chunk check failed: %s\n", problem.toRawUTF8());
        std::abort();
    }

    return 0;
}
