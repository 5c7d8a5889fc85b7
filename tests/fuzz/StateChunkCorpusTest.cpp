// Every file of the fuzzing corpus (seeds and past findings) restored into one prepared processor,
// in name order, as the fuzzer does.
#include <gtest/gtest.h>
#include "HostingTestSupport.h"
#include "StateChunkCheck.h"

TEST (StateChunkCorpus, EveryChunkLeavesTheTreeWholeAndTheSoundFinite)
{
    hosting::ScopedTempHome home;
    const auto corpus = juce::File (QUILLANE_FUZZ_CORPUS).findChildFiles (juce::File::findFiles, false);
    ASSERT_GE (corpus.size(), 10);

    auto sorted = corpus;
    std::sort (sorted.begin(), sorted.end(), [] (const juce::File& a, const juce::File& b) { return a.getFileName() < b.getFileName(); });

    QuillaneAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);

    for (const auto& file : sorted)
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes)) << file.getFileName();
        EXPECT_EQ (statefuzz::restoreAndCheck (processor, bytes.getData(), (int) bytes.getSize()), juce::String())
            << file.getFileName();
    }
}
