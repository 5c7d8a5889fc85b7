// Real-time safety on the audio thread across the host matrix: every rate, mono and stereo,
// fixed and random block sizes, with automation, bad audio, bypassed blocks, a reset and a
// spring rebuild in each run. processBlock must allocate nothing and lock nothing, the block that
// wakes the design threads included.

#include "StressFixture.h"
#include "StressAllocationCounter.h"

#include <iostream>
#include <limits>

using namespace stresstest;

namespace
{
    struct AudioThreadTally
    {
        int blocks = 0;
        int designStarts = 0;          // blocks that handed the designs to the design threads
        stressalloc::Counts counts {}; // everything the audio path did, summed
        // Kept apart from other because reset may take one lock, while the block calls must add up
        // to none.
        stressalloc::Counts resetCounts {};
        int rebuilds = 0;
        // Starts true and can only turn false, so one bad block anywhere in the session is
        // remembered.
        bool finite = true;
        bool idleAtEnd = false;
    };

    // Counters accumulate, so a call's cost is the later snapshot minus the earlier one; the order
    // of the operands matters.
    stressalloc::Counts operator- (stressalloc::Counts a, stressalloc::Counts b)
    {
        return { a.news - b.news, a.mallocs - b.mallocs, a.locks - b.locks };
    }

    void add (stressalloc::Counts& sum, stressalloc::Counts d)
    {
        sum.news += d.news;
        sum.mallocs += d.mallocs;
        sum.locks += d.locks;
    }

    /** One host session on a thread of its own, as a host's audio thread runs it. Only the
        processor's own calls are counted: the host's buffers and parameter writes are not. */
    AudioThreadTally runSession (QuillaneAudioProcessor& p, int channels, int blockSize, unsigned seed)
    {
        AudioThreadTally t;
        std::mt19937 rng (seed);
        std::uniform_int_distribution<int> anySize (1, 4096);
        std::uniform_real_distribution<float> anyValue (0.0f, 1.0f);
        const auto source = noise (channels, 16384, seed);
        juce::AudioBuffer<float> work (channels, 4096);
        juce::MidiBuffer midi;
        juce::Array<juce::RangedAudioParameter*> params;

        for (auto* param : p.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
                params.add (ranged);

        int sourcePos = 0;

        const auto runBlock = [&] (float fill, bool bypassed)
        {
            const int n = blockSize > 0 ? blockSize : anySize (rng);

            for (int c = 0; c < channels; ++c)
            {
                if (std::isnan (fill) || std::isinf (fill) || fill != 0.0f)
                    juce::FloatVectorOperations::fill (work.getWritePointer (c), fill, n);
                else
                    for (int i = 0; i < n; ++i)
                        work.setSample (c, i, source.getSample (c, (sourcePos + i) % source.getNumSamples()));
            }

            sourcePos += n;
            juce::AudioBuffer<float> block (work.getArrayOfWritePointers(), channels, 0, n);
            const bool startedBefore = TA::designThreadsStarted (p);
            stressalloc::Counts before {}, after {};
            {
                const juce::ScopedLock sl (p.getCallbackLock());
                before = stressalloc::snapshot();
                {
                    const stressalloc::StressCountingScope counting;

                    if (bypassed)
                        p.processBlockBypassed (block, midi);
                    else
                        p.processBlock (block, midi);
                }
                after = stressalloc::snapshot();
            }

            ++t.blocks;
            t.finite = t.finite && (fill != 0.0f || allFinite (block));

            add (t.counts, after - before);

            if (! startedBefore && TA::designThreadsStarted (p))
                ++t.designStarts;
        };

        const auto automate = [&]
        {
            for (auto* param : params)
                param->setValueNotifyingHost (anyValue (rng));
        };

        const int quarterSecond = (int) p.getSampleRate() / 4;
        const auto runFor = [&] (int samples)
        {
            const int start = sourcePos;

            while (sourcePos - start < samples)
                runBlock (0.0f, false);
        };

        runFor (quarterSecond);

        for (int i = 0; i < 8; ++i)
        {
            automate();
            runFor (quarterSecond / 8);
        }

        runBlock (std::numeric_limits<float>::quiet_NaN(), false);
        runBlock (std::numeric_limits<float>::infinity(), false);
        runBlock (1.0e-41f, false);

        for (int i = 0; i < 5; ++i)
            runBlock (0.0f, true);

        {
            const auto before = stressalloc::snapshot();
            {
                const stressalloc::StressCountingScope counting;
                p.reset();
            }
            t.resetCounts = stressalloc::snapshot() - before;
        }

        // A spring rebuild, with automation during the fade-out and the fade-in.
        p.parameters.state.setProperty (idEchoTime1, (double) anyValue (rng), nullptr);
        p.requestSpringRebuild();
        ++t.rebuilds;

        const auto deadline = juce::Time::getMillisecondCounter() + 20000;

        while ((p.rebuildRequested.load() || p.isFading()) && juce::Time::getMillisecondCounter() < deadline)
        {
            if (t.blocks % 16 == 0)
                automate();

            runBlock (0.0f, false);

            if (p.fadeGain.load() <= 0.0f)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        t.idleAtEnd = ! p.rebuildRequested.load() && ! p.isFading();
        runFor (quarterSecond);
        return t;
    }
}

TEST (StressHostRealTime, AudioPathAllocatesAndLocksNothing)
{
    const std::vector<double> rates = scaleDown() > 1 ? std::vector<double> { 44100.0, 96000.0 }
                                                      : std::vector<double> (std::begin (supportedRates), std::end (supportedRates));
    int sessions = 0, totalBlocks = 0;

    for (const double rate : rates)
    {
        for (const bool mono : { false, true })
        {
            for (const int blockSize : { 1, 7, 64, 512, 4096, 0 })
            {
                SCOPED_TRACE (juce::String (rate) + " Hz, block " + (blockSize > 0 ? juce::String (blockSize) : "random")
                              + (mono ? ", mono" : ", stereo"));
                const int channels = mono ? 1 : 2;
                auto p = prepared (rate, blockSize > 0 ? blockSize : 4096, mono);

                AudioThreadTally t;
                std::thread audio ([&] { t = runSession (*p, channels, blockSize, (unsigned) (sessions + 1)); });
                audio.join();
                ++sessions;
                totalBlocks += t.blocks;

                EXPECT_TRUE (t.finite);
                ASSERT_TRUE (t.idleAtEnd) << "the rebuild completed";
                EXPECT_EQ (t.designStarts, t.rebuilds);
                EXPECT_EQ (t.counts.news, 0);
                EXPECT_EQ (t.counts.mallocs, 0);
                EXPECT_EQ (t.counts.locks, 0) << "processBlock takes no lock of its own";
                EXPECT_EQ (t.resetCounts.news + t.resetCounts.mallocs, 0);
                EXPECT_LE (t.resetCounts.locks, 1) << "reset takes only the callback lock";
            }
        }
    }

    std::cout << "[ tally    ] " << sessions << " sessions, " << totalBlocks << " blocks counted" << std::endl;
}

TEST (StressHostRealTime, PrepareAndRestoreUnderTheCallbackLockAreMeasured)
{
    // Not real-time calls in every host, but JUCE's wrappers may call prepareToPlay on the
    // audio thread when a block longer than any before arrives. Recorded, so a change shows.
    auto p = prepared (44100.0, 512);
    juce::MemoryBlock chunk;
    // Saved before counting begins, so filling the chunk is not charged to the restore.
    p->getStateInformation (chunk);

    auto before = stressalloc::snapshot();
    {
        const stressalloc::StressCountingScope counting;
        p->prepareToPlay (48000.0, 1024);
    }
    const auto prepareCounts = stressalloc::snapshot() - before;

    before = stressalloc::snapshot();
    {
        const stressalloc::StressCountingScope counting;
        p->setStateInformation (chunk.getData(), (int) chunk.getSize());
    }
    const auto restoreCounts = stressalloc::snapshot() - before;

    std::cout << "[ tally    ] prepareToPlay: " << prepareCounts.news << " new, " << prepareCounts.mallocs
              << " malloc, " << prepareCounts.locks << " locks; setStateInformation: " << restoreCounts.news
              << " new, " << restoreCounts.mallocs << " malloc, " << restoreCounts.locks << " locks" << std::endl;

    // Recorded without a limit: this test documents the numbers and does not fail when they
    // change.
    RecordProperty ("prepareToPlayNews", prepareCounts.news);
    RecordProperty ("setStateInformationNews", restoreCounts.news);
}

// prepareToPlay designs both springs synchronously under the callback lock, which a host may
// hold on its audio thread; the design works in storage each spring reserved when it was made.
TEST (StressHostRealTime, PrepareToPlayUnderTheCallbackLockAllocatesNothing)
{
    // Built outside the counting scope, so the storage reserved at construction and the first
    // prepare stay out of the count; the counted call then moves to another rate and block size.
    auto p = prepared (44100.0, 512);
    const auto before = stressalloc::snapshot();
    {
        const juce::ScopedLock sl (p->getCallbackLock());
        const stressalloc::StressCountingScope counting;
        p->prepareToPlay (48000.0, 1024);
    }
    const auto after = stressalloc::snapshot();
    // Only allocations are asserted; locks taken inside prepareToPlay are left unchecked here.
    EXPECT_EQ (after.news - before.news, 0);
    EXPECT_EQ (after.mallocs - before.mallocs, 0);
}
