// Processors that come and go as a busy host makes them: never prepared, destroyed while the
// two design threads of a rebuild are still running, destroyed right after a state restore
// that ran on another thread while the audio thread rendered. Under ASan/LSan any design thread
// that outlived its processor, or any leak, is reported; under TSan any race.

#include "StressFixture.h"

#include <atomic>
#include <iostream>

using namespace stresstest;

namespace
{
    /** State chunks a host may hand over: good ones, a foreign one, cut and garbage bytes. */
    std::vector<juce::MemoryBlock> chunkPool()
    {
        std::vector<juce::MemoryBlock> pool;
        auto source = prepared (44100.0, 512);
        juce::MemoryBlock good;
        source->getStateInformation (good);
        pool.push_back (good);

        source->parameters.state.setProperty (idEchoTime2, 0.15, nullptr);
        source->parameters.state.setProperty (idSpread1On, 1, nullptr);
        setParameter (*source, paramIdDamping, 5.0f);
        juce::MemoryBlock changed;
        source->getStateInformation (changed);
        pool.push_back (changed);

        juce::MemoryBlock foreign;
        juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("SOMETHINGELSE"), foreign);
        pool.push_back (foreign);

        pool.emplace_back (changed.getData(), changed.getSize() / 2);

        juce::MemoryBlock garbage (300);
        juce::Random rng (9);
        rng.fillBitsRandomly (garbage.getData(), garbage.getSize());
        pool.push_back (garbage);

        pool.emplace_back();
        return pool;
    }

    /** Renders until the design threads of the requested rebuild have been started. */
    bool renderUntilDesigning (QuillaneAudioProcessor& p)
    {
        for (int i = 0; i < 4000 && ! TA::designThreadsStarted (p); ++i)
            renderConstant (p, 2, 256, 0.25f);

        return TA::designThreadsStarted (p);
    }

    void restore (QuillaneAudioProcessor& p, const juce::MemoryBlock& chunk)
    {
        p.setStateInformation (chunk.getData(), (int) chunk.getSize());
    }
}

TEST (ConcurrentStressLifetime, ProcessorsDestroyedMidRebuildAndAfterForeignThreadRestores)
{
    const auto pool = chunkPool();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    const int threadsBefore = countThreads();

    const int count = scaled (200, 40);
    int destroyedWhileDesigning = 0;
    std::mt19937 rng (12);

    for (int i = 0; i < count; ++i)
    {
        SCOPED_TRACE ("processor " + juce::String (i) + ", kind " + juce::String (i % 5));
        const double rate = supportedRates[(size_t) i % 4];
        const auto& chunk = pool[(size_t) i % pool.size()];
        auto p = std::make_unique<QuillaneAudioProcessor>();

        switch (i % 5)
        {
            case 0:
                // A scan's probe: made, asked, destroyed.
                EXPECT_TRUE (p->isBusesLayoutSupported (p->getBusesLayout()));
                break;

            case 1:
            {
                // Destroyed while both designs run.
                prepare (*p, rate, 256);
                p->parameters.state.setProperty (idCutoff2, 3.0 + 0.01 * i, nullptr);
                p->requestSpringRebuild();
                ASSERT_TRUE (renderUntilDesigning (*p));
                break;
            }

            case 2:
            {
                // A restore on a loading thread while the audio thread renders and a rebuild
                // is requested; destroyed as soon as both are done.
                prepare (*p, rate, 256);
                std::atomic<bool> stop { false };
                std::thread audio ([&]
                {
                    auto b = noise (2, 256, 5);
                    juce::MidiBuffer midi;

                    while (! stop.load())
                    {
                        const juce::ScopedLock sl (p->getCallbackLock());
                        p->processBlock (b, midi);
                    }
                });

                std::thread loader ([&] { restore (*p, chunk); restore (*p, pool[(size_t) (i + 1) % pool.size()]); });
                p->requestSpringRebuild();
                loader.join();
                std::this_thread::sleep_for (std::chrono::milliseconds (std::uniform_int_distribution<int> (0, 3) (rng)));
                stop.store (true);
                audio.join();
                break;
            }

            case 3:
            {
                // Restored and prepared by two different host threads before any audio.
                std::thread loader ([&] { restore (*p, chunk); });
                loader.join();
                std::thread initialiser ([&] { prepare (*p, rate, 1024); });
                initialiser.join();
                auto b = noise (2, 4096, 6);
                render (*p, b, { 1024 });
                EXPECT_TRUE (allFinite (b));
                break;
            }

            default:
            {
                // A restore on another thread while the designs of a rebuild run, then gone.
                prepare (*p, rate, 256);
                p->parameters.state.setProperty (idEchoTime1, 0.05 * (i % 20), nullptr);
                p->requestSpringRebuild();
                ASSERT_TRUE (renderUntilDesigning (*p));
                std::thread loader ([&] { restore (*p, chunk); });
                loader.join();
                p->requestSpringRebuild();
                renderUntilDesigning (*p);
                break;
            }
        }

        if (TA::designThreadsStarted (*p) && ! (TA::springA (*p).ready.load() && TA::springB (*p).ready.load()))
            ++destroyedWhileDesigning;

        p.reset();
    }

    std::cout << "[ tally    ] " << count << " processors, " << destroyedWhileDesigning
              << " destroyed while a design thread ran" << std::endl;
    EXPECT_GT (destroyedWhileDesigning, 0);
    EXPECT_TRUE (waitForThreadCount (threadsBefore)) << countThreads() << " threads, " << threadsBefore << " before";
}
