// No code of the plug-in runs on any thread once a processor's destructor has returned, so a host
// may unload the library at once. A library built from the plug-in's shared code is loaded, a
// processor made and put through a spring rebuild, destroyed the moment the block that finds both
// designs done has run, and the library unloaded, over and over. A thread still inside the
// library's code when it goes would crash the process.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>

namespace
{
    using Create = void* (*) (double, int);
    using RequestRebuild = void (*) (void*, double);
    using Process = int (*) (void*);
    using Destroy = void (*) (void*);

    // Process's answers.
    constexpr int idle = 0, fading = 1, designing = 2;

    // Processors made, rebuilt and destroyed per load, and as many loads as fit in the time,
    // within these bounds. Several processors per load give the design threads of the earlier
    // ones more chances to be caught still running by the unload.
    constexpr int processorsPerLoad = 8;
    constexpr int minimumLoads = 25;
    constexpr int maximumLoads = 500;
    constexpr auto timeBudget = std::chrono::seconds (4);

    struct Probe
    {
        void* library = nullptr;
        Create create = nullptr;
        RequestRebuild requestRebuild = nullptr;
        Process process = nullptr;
        Destroy destroy = nullptr;

        bool load()
        {
            library = dlopen (QUILLANE_UNLOAD_PROBE, RTLD_NOW | RTLD_LOCAL);

            if (library == nullptr)
                return false;

            create = (Create) dlsym (library, "quillaneProbeCreate");
            requestRebuild = (RequestRebuild) dlsym (library, "quillaneProbeRequestRebuild");
            process = (Process) dlsym (library, "quillaneProbeProcess");
            destroy = (Destroy) dlsym (library, "quillaneProbeDestroy");
            return create != nullptr && requestRebuild != nullptr && process != nullptr && destroy != nullptr;
        }
    };

    /** Keeps this thread, and every thread started from it, on the CPU it runs on now. */
    bool pinToOneCpu()
    {
        const int cpu = sched_getcpu();

        if (cpu < 0)
            return false;

        cpu_set_t set;
        CPU_ZERO (&set);
        CPU_SET (cpu, &set);
        return sched_setaffinity (0, sizeof (set), &set) == 0;
    }

    /** Runs one block on a thread of the idle scheduling class, as the audio thread. Threads
        that block starts take that class too, and then yield the CPU at once, wherever they
        are, whenever this (normal) thread wakes on it. */
    int processOnIdleThread (const Probe& probe, void* processor)
    {
        int state = -1;
        std::thread audio ([&]
        {
            sched_param none {};
            pthread_setschedparam (pthread_self(), SCHED_IDLE, &none);
            state = probe.process (processor);
        });
        audio.join();
        return state;
    }

    struct ScopedHome
    {
        ScopedHome()
        {
            char pattern[] = "/tmp/quillane-unload-XXXXXX";
            folder = mkdtemp (pattern) != nullptr ? pattern : "";
            setenv ("HOME", folder.c_str(), 1);
            unsetenv ("XDG_CONFIG_HOME");
        }

        ~ScopedHome()
        {
            std::error_code ignored;
            std::filesystem::remove_all (folder, ignored);
        }

        std::string folder;
    };
}

TEST (LibraryUnload, ProcessorDestroyedRightAfterARebuildLeavesNoThreadInTheLibrary)
{
    ScopedHome home;
    ASSERT_FALSE (home.folder.empty());

    // One CPU for everything, and the test's thread waking every few tens of microseconds while
    // the designs run, each time taking the CPU from them: a thread that still had code of the
    // library to run when the processor was destroyed is then often still inside it when the
    // library goes, where on a quiet machine it would have slipped out a moment earlier.
    cpu_set_t allowed;
    ASSERT_EQ (sched_getaffinity (0, sizeof (allowed), &allowed), 0);
    ASSERT_TRUE (pinToOneCpu());
    prctl (PR_SET_TIMERSLACK, 1UL);

    const auto start = std::chrono::steady_clock::now();
    int loads = 0;

    while (loads < maximumLoads && (loads < minimumLoads || std::chrono::steady_clock::now() - start < timeBudget))
    {
        SCOPED_TRACE ("load " + std::to_string (loads));
        Probe probe;
        ASSERT_TRUE (probe.load()) << dlerror();

        void* processors[processorsPerLoad] {};
        int states[processorsPerLoad] {};

        for (int i = 0; i < processorsPerLoad; ++i)
        {
            processors[i] = probe.create (i % 2 == 0 ? 44100.0 : 96000.0, 512);
            ASSERT_NE (processors[i], nullptr);
            probe.requestRebuild (processors[i], ((loads + i) % 10) * 0.1);

            for (int blocks = 0; probe.process (processors[i]) == fading;)
                ASSERT_LT (++blocks, 1000) << "the fade-out ends";
        }

        // The blocks that hand the designs over, then silent blocks with short pauses; each
        // processor goes as soon as its block that finds both designs done has run.
        for (int i = 0; i < processorsPerLoad; ++i)
            states[i] = processOnIdleThread (probe, processors[i]);

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);

        for (int left = processorsPerLoad; left > 0;)
        {
            for (int i = 0; i < processorsPerLoad; ++i)
            {
                if (processors[i] == nullptr)
                    continue;

                if (states[i] == designing)
                    states[i] = probe.process (processors[i]);

                if (states[i] != designing)
                {
                    ASSERT_EQ (states[i], idle);
                    probe.destroy (processors[i]);
                    processors[i] = nullptr;
                    --left;
                }
            }

            ASSERT_LT (std::chrono::steady_clock::now(), deadline) << "the designs finish";
            std::this_thread::sleep_for (std::chrono::microseconds (20));
        }

        ASSERT_EQ (dlclose (probe.library), 0) << dlerror();
        ASSERT_EQ (dlopen (QUILLANE_UNLOAD_PROBE, RTLD_NOW | RTLD_NOLOAD), nullptr) << "the library stayed loaded";
        ++loads;
    }

    sched_setaffinity (0, sizeof (allowed), &allowed);
    std::printf ("[ tally    ] %d loads and unloads, %d processors made, rebuilt and destroyed, in %.2f s\n",
                 loads, loads * processorsPerLoad,
                 std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
}
