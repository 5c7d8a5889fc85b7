#pragma once

// Test-only hooks that count, per thread, heap allocations and mutex locks. Replaces the global
// operator new family and, in builds without a sanitizer (whose runtimes own malloc), also
// malloc and friends and pthread_mutex_lock, so JUCE's HeapBlock (malloc) and CriticalSection
// (pthread mutex) are seen too. Include in exactly one translation unit of a test program;
// nothing is counted on a thread until it opens a StressCountingScope.

#include <atomic>
#include "ReplacedOperatorNew.h"
#include "SanitizedBuild.h"
#include <cerrno>
#include <cstdlib>
#include <new>

#include <pthread.h>

namespace stressalloc
{
    /** Counts on this thread while true. */
    inline thread_local bool counting = false;

    /** Calls of any operator new on a counting thread. */
    inline std::atomic<int> newCalls { 0 };

    /** Calls of malloc, calloc, realloc or an aligned allocator on a counting thread (operator
        new included, which allocates through malloc); only in a build without a sanitizer. */
    inline std::atomic<int> mallocCalls { 0 };

    /** pthread_mutex_lock and trylock calls on a counting thread; only in a build without a sanitizer. */
    inline std::atomic<int> mutexLocks { 0 };

    /** Turns counting on for the calling thread for the scope's life. */
    struct StressCountingScope
    {
        StressCountingScope() noexcept   { counting = true; }
        ~StressCountingScope()           { counting = false; }
    };

    struct Counts
    {
        int news, mallocs, locks;
    };

    inline Counts snapshot() noexcept
    {
        return { newCalls.load(), mallocCalls.load(), mutexLocks.load() };
    }

    inline void* allocate (std::size_t size)
    {
        if (counting)
            newCalls.fetch_add (1, std::memory_order_relaxed);

        if (void* ptr = std::malloc (size == 0 ? 1 : size))
            return ptr;

        throw std::bad_alloc();
    }

    inline void* allocateAligned (std::size_t size, std::align_val_t align)
    {
        if (counting)
            newCalls.fetch_add (1, std::memory_order_relaxed);

        const auto a = (std::size_t) align;

        if (void* ptr = std::aligned_alloc (a, (size + a - 1) / a * a))
            return ptr;

        throw std::bad_alloc();
    }
}

QUILLANE_REPLACE_OPERATOR_NEW (stressalloc::allocate, stressalloc::allocateAligned)

#if ! QUILLANE_SANITIZED
// glibc's own entry points behind the public names; the public names below interpose them for
// the whole process, shared libraries included.
extern "C" void* __libc_malloc (std::size_t);
extern "C" void* __libc_calloc (std::size_t, std::size_t);
extern "C" void* __libc_realloc (void*, std::size_t);
extern "C" void* __libc_memalign (std::size_t, std::size_t);
extern "C" int quillaneRealMutexLock (pthread_mutex_t*);
extern "C" int quillaneRealMutexTrylock (pthread_mutex_t*);
__asm__ (".symver quillaneRealMutexLock,__pthread_mutex_lock@GLIBC_2.2.5");
__asm__ (".symver quillaneRealMutexTrylock,__pthread_mutex_trylock@GLIBC_2.2.5");

namespace stressalloc
{
    inline void noteMalloc() noexcept
    {
        if (counting)
            mallocCalls.fetch_add (1, std::memory_order_relaxed);
    }
}

extern "C" void* malloc (std::size_t size)                 noexcept { stressalloc::noteMalloc(); return __libc_malloc (size); }
extern "C" void* calloc (std::size_t n, std::size_t size)  noexcept { stressalloc::noteMalloc(); return __libc_calloc (n, size); }
extern "C" void* realloc (void* p, std::size_t size)       noexcept { stressalloc::noteMalloc(); return __libc_realloc (p, size); }
extern "C" void* memalign (std::size_t a, std::size_t s)   noexcept { stressalloc::noteMalloc(); return __libc_memalign (a, s); }
extern "C" void* aligned_alloc (std::size_t a, std::size_t s) noexcept { stressalloc::noteMalloc(); return __libc_memalign (a, s); }

extern "C" int posix_memalign (void** out, std::size_t a, std::size_t s) noexcept
{
    stressalloc::noteMalloc();

    if (void* p = __libc_memalign (a, s))
    {
        *out = p;
        return 0;
    }

    return ENOMEM;
}

extern "C" int pthread_mutex_lock (pthread_mutex_t* m) noexcept
{
    if (stressalloc::counting)
        stressalloc::mutexLocks.fetch_add (1, std::memory_order_relaxed);

    return quillaneRealMutexLock (m);
}

extern "C" int pthread_mutex_trylock (pthread_mutex_t* m) noexcept
{
    if (stressalloc::counting)
        stressalloc::mutexLocks.fetch_add (1, std::memory_order_relaxed);

    return quillaneRealMutexTrylock (m);
}
#endif
