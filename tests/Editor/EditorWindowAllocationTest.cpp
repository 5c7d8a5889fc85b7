// The meter timer runs every 43 ms for as long as the window is open: a tick must not allocate.
#include <gtest/gtest.h>
#include <cstdlib>
#include <new>
#include "EditorWindowTestAccess.h"

namespace
{
    // Counts only on the thread that asked, so other threads' allocations never disturb it.
    thread_local bool countAllocations = false;
    thread_local long allocations = 0;

    void* countedAllocation (std::size_t size)
    {
        if (countAllocations)
            ++allocations;
        if (auto* p = std::malloc (size == 0 ? 1 : size))
            return p;
        throw std::bad_alloc();
    }
}

void* operator new (std::size_t size) { return countedAllocation (size); }
void* operator new[] (std::size_t size) { return countedAllocation (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return countAllocations ? (++allocations, std::malloc (size ? size : 1)) : std::malloc (size ? size : 1); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return operator new (size, std::nothrow); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

using EditorWindowAllocation = EditorWindowFixture;

TEST_F (EditorWindowAllocation, TimerTicksDoNotAllocate)
{
    // Every branch of a tick: fresh peaks, a stored position, an advancing one, a stall reset.
    const double positions[] = { 1.0, 1.043, 1.043, 0.0, 2.0, 2.0, 2.086 };
    access.tick();

    countAllocations = true;
    {
        // The counter itself must see this thread's allocations, or the check below proves nothing.
        auto probe = std::make_unique<juce::String> ("an allocation the counter must see");
        ASSERT_GT (allocations, 0);
    }
    allocations = 0;
    for (int round = 0; round < 20; ++round)
        for (auto position : positions)
        {
            processor.dryPeakLeft.store (0.3f + 0.01f * (float) round);
            processor.springPeakRight.store (0.6f);
            processor.hostPlayPosition.store (position);
            access.tick();
        }
    countAllocations = false;

    EXPECT_EQ (allocations, 0);
}
