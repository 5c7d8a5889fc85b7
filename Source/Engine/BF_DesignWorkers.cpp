#include "BF_DesignWorkers.h"

#include <cerrno>

namespace
{
    void waitFor (sem_t& wakeUp) noexcept
    {
        // A signal may end the wait early; nothing else can make it fail.
        while (sem_wait (&wakeUp) != 0 && errno == EINTR)
        {
        }
    }
}

BF_DesignWorkers::BF_DesignWorkers (BF_SpringReverb& first, BF_SpringReverb& second) noexcept
    : springs { &first, &second }
{
    sem_init (&wakeUps[0], 0, 0);
    sem_init (&wakeUps[1], 0, 0);
}

BF_DesignWorkers::~BF_DesignWorkers()
{
    stop();
    sem_destroy (&wakeUps[0]);
    sem_destroy (&wakeUps[1]);
}

bool BF_DesignWorkers::start()
{
    const std::lock_guard<std::mutex> lock (startStop);

    if (running.load())
        return true;

    try
    {
        threads[0] = std::thread ([this] { run (0); });
        threads[1] = std::thread ([this] { run (1); });
    }
    catch (...)
    {
        // No thread to spare: end the one that may have started, so none is left half paired.
        stopLocked();
        return false;
    }

    running.store (true);
    return true;
}

bool BF_DesignWorkers::design (const Design& first, const Design& second) noexcept
{
    if (! running.load())
        return false;

    designs[0] = first;
    designs[1] = second;

    // Cleared here rather than only inside the design, so a block that looks before a worker
    // has woken never takes the old flag for a finished design.
    springs[0]->ready.store (false);
    springs[1]->ready.store (false);

    // The count cannot overflow: one post per design, and a design is handed over only when
    // both of the last ones are done.
    sem_post (&wakeUps[0]);
    return true;
}

void BF_DesignWorkers::stop()
{
    const std::lock_guard<std::mutex> lock (startStop);
    stopLocked();
}

void BF_DesignWorkers::stopLocked()
{
    running.store (false);
    stopping.store (true);

    for (int i = 0; i < 2; ++i)
    {
        if (threads[i].joinable())
        {
            sem_post (&wakeUps[i]);
            threads[i].join();
        }
    }

    // Wake-ups the workers did not take stay behind; a new pair must not find them.
    while (sem_trywait (&wakeUps[0]) == 0 || sem_trywait (&wakeUps[1]) == 0)
    {
    }

    stopping.store (false);
}

void BF_DesignWorkers::run (int index)
{
    for (;;)
    {
        waitFor (wakeUps[index]);

        if (stopping.load())
            return;

        // Worker 0 passes the wake-up on, so the audio thread posts only once per rebuild.
        if (index == 0)
            sem_post (&wakeUps[1]);

        const auto d = designs[index];
        springs[index]->buildModes (d.echoTime, d.cutoff, d.spread);
    }
}
