#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include <semaphore.h>

#include "BF_SpringReverb.h"

//==============================================================================
/**
    The two threads that design a rebuild's springs, one spring each, in parallel. They are
    started once, off the audio thread, and then sleep until the audio thread hands them a
    pair of designs; stop() (and the destructor) joins them, so once it returns no code of
    theirs runs anywhere, and the library holding it may be unloaded at once.

    The audio thread wakes them with a single post of a POSIX semaphore: lock-free and
    async-signal-safe for the poster, it allocates nothing and makes one system call (a
    futex wake) only when the first worker is asleep; that worker passes the wake-up on to
    the second. Each spring's `ready` flag stays the only sign of its design's end.

    Threads: start() and stop() on any thread but the audio thread (start() may allocate and
    create threads); design() on the audio thread; the workers write only their own spring.
*/
class BF_DesignWorkers
{
public:
    /** What one spring is designed from (BF_SpringReverb::buildModes). */
    struct Design
    {
        double echoTime = 0.0;
        double cutoff = 0.0;
        bool spread = false;
    };

    /** Workers for `first` and `second`, which must outlive them; nothing is started yet. */
    BF_DesignWorkers (BF_SpringReverb& first, BF_SpringReverb& second) noexcept;

    /** Joins the workers (stop()). */
    ~BF_DesignWorkers();

    /** Starts both workers unless they run already. False when they could not be started: then
        none runs, and a later call tries again. Safe from several threads at once. */
    bool start();

    /** Hands one design per spring to the workers and wakes them: clears both springs' `ready`
        flags, then posts once. Call only while no design runs (both flags set). Allocates
        nothing, takes no lock. False, with the flags left set, when the workers do not run. */
    bool design (const Design& first, const Design& second) noexcept;

    /** Ends both workers, after the design each may be running, and joins them. */
    void stop();

private:
    void run (int index);
    void stopLocked();

    BF_SpringReverb* springs[2];
    Design designs[2];               // written by design() before the post, read by the woken worker
    sem_t wakeUps[2];                // worker 0 is woken by design(), worker 1 by worker 0
    std::thread threads[2];          // written under startStop only
    std::mutex startStop;            // never taken on the audio thread
    std::atomic<bool> running { false };
    std::atomic<bool> stopping { false };

    BF_DesignWorkers (const BF_DesignWorkers&) = delete;
    BF_DesignWorkers& operator= (const BF_DesignWorkers&) = delete;
};
