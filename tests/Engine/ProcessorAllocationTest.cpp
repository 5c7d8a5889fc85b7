// Counts heap allocations made on the audio thread over 10 s of processing that includes one
// spring rebuild: there are none, the hand-over to the design threads included.

#include "EngineProcessorFixture.h"
#include "ReplacedOperatorNew.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
    // Replacement operator new functions bump a shared counter, but only on a thread whose own
    // flag is set, so what the test thread and the design threads allocate goes uncounted. The
    // test prepares the processor and its buffers first, then runs the callback loop on one marked
    // thread and reads the counter after joining it.
    thread_local bool countThisThread = false;
    std::atomic<int> audioThreadAllocations { 0 };

    void* allocate (std::size_t size)
    {
        if (countThisThread)
            audioThreadAllocations.fetch_add (1);

        // malloc may return null for zero bytes, which operator new must not, so one byte is
        // requested.
        if (void* ptr = std::malloc (size == 0 ? 1 : size))
            return ptr;

        throw std::bad_alloc();
    }

    void* allocateAligned (std::size_t size, std::align_val_t align)
    {
        if (countThisThread)
            audioThreadAllocations.fetch_add (1);

        const auto a = (std::size_t) align;
        // aligned_alloc wants a multiple of the alignment: 100 bytes at 64 become 128.
        if (void* ptr = std::aligned_alloc (a, (size + a - 1) / a * a))
            return ptr;

        throw std::bad_alloc();
    }
}

QUILLANE_REPLACE_OPERATOR_NEW (allocate, allocateAligned)

using namespace enginetest;

TEST (ProcessorAllocation, AudioThreadAllocatesNothingThroughARebuild)
{
    constexpr int blockSize = 512;
    constexpr int numBlocks = 10 * 44100 / blockSize;

    auto p = makePrepared (44100.0, blockSize);
    const auto input = noise (2, numBlocks * blockSize, 31);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;

    p->parameters.state.setProperty (idEchoTime1, 0.5, nullptr);
    p->requestSpringRebuild();
    audioThreadAllocations.store (0);

    std::thread audio ([&]
    {
        countThisThread = true;

        for (int i = 0; i < numBlocks; ++i)
        {
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, input, c, i * blockSize, blockSize);

            const juce::ScopedLock sl (p->getCallbackLock());
            p->processBlock (block, midi);

            // The loop is not paced to real time, so while the sound is faded out it waits for the
            // design threads; otherwise the blocks could run out before the rebuild ends.
            if (p->fadeGain.load() <= 0.0f)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        countThisThread = false;
    });

    audio.join();

    EXPECT_FALSE (p->rebuildRequested.load()) << "the rebuild completed within the run";
    EXPECT_EQ (p->fadeGain.load(), 1.0f);
    EXPECT_EQ (audioThreadAllocations.load(), 0);
}
