#include "BF_SpringReverb.h"
#include "ReplacedOperatorNew.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>

// Counts every operator new made by a thread while it has counting switched on. This binary
// links no JUCE, so replacing the global operators here sees the whole library.
namespace
{
    thread_local bool countingHere = false;
    std::atomic<int> countedNews { 0 };

    void* allocate (std::size_t size)
    {
        if (countingHere)
            countedNews.fetch_add (1, std::memory_order_relaxed);

        if (void* p = std::malloc (size == 0 ? 1 : size))
            return p;

        throw std::bad_alloc();
    }

    void* allocateAligned (std::size_t size, std::align_val_t alignment)
    {
        if (countingHere)
            countedNews.fetch_add (1, std::memory_order_relaxed);

        const auto a = (std::size_t) alignment;

        if (void* p = std::aligned_alloc (a, (size + a - 1) / a * a))
            return p;

        throw std::bad_alloc();
    }

    /** The operator new calls the calling thread makes while one of these lives. */
    struct CountingScope
    {
        CountingScope()  { countingHere = true; start = countedNews.load(); }
        ~CountingScope() { countingHere = false; }
        int count() const { return countedNews.load() - start; }
        int start = 0;
    };
}

QUILLANE_REPLACE_OPERATOR_NEW (allocate, allocateAligned)

//==============================================================================
namespace
{
    struct DesignCase
    {
        const char* what;
        bool setRate, family44k;
        double echo, cutoff;
        bool spread;
        bool expectModes;
    };

    constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

    constexpr DesignCase designCases[] = {
        { "defaults, 44.1 kHz family",      true,  true,  0.8,  5.5,  false, true },
        { "defaults, 48 kHz family",        true,  false, 0.8,  5.5,  false, true },
        { "largest dial settings",          true,  false, 1.0,  6.0,  true,  true },
        { "beyond the cap",                 true,  false, 1.0,  9.0,  false, true },
        { "both branches beyond the cap",   true,  true,  10.0, 5.5,  false, true },
        { "cutoff NaN",                     true,  true,  0.8,  notANumber, false, false },
        { "cutoff zero",                    true,  true,  0.8,  0.0,  false, false },
        { "far too many modes",             true,  true,  200.0, 5.5, false, false },
        { "rate never set",                 false, true,  0.8,  5.5,  false, false },
    };
}

TEST (SpringDesignAllocation, DesignAllocatesNothing)
{
    // The processor designs under the host's callback lock, possibly on the audio thread.
    {
        const CountingScope probe;
        auto* p = new int (1);
        delete p;
        ASSERT_EQ (probe.count(), 1) << "the counter sees operator new";
    }

    for (const auto& c : designCases)
    {
        SCOPED_TRACE (c.what);
        auto spring = std::make_unique<BF_SpringReverb>();

        if (c.setRate)
            spring->setSampleRate (c.family44k);

        // A second design on the same spring reuses what the first one left.
        for (int round = 0; round < 2; ++round)
        {
            const CountingScope counting;
            spring->buildModes (c.echo, c.cutoff, c.spread);
            EXPECT_EQ (counting.count(), 0) << "round " << round;
        }

        EXPECT_TRUE (spring->ready.load());
        EXPECT_EQ (spring->getNumModes() > 0, c.expectModes) << spring->getNumModes() << " modes";
    }
}
