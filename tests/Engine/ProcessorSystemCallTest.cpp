// The audio thread makes no system call but the wake-up of the design threads: processBlock runs
// on a thread whose every system call traps (a seccomp filter), except a futex wake, through
// automation, bad audio, drive, sleep and wake and a spring rebuild, at 44.1 and 96 kHz. The
// threads hand blocks to each other by spinning on an atomic, since waiting would be a call too.

#include "EngineProcessorFixture.h"

#if defined(__linux__) && defined(__x86_64__)

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/futex.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>

#include <immintrin.h>

using namespace enginetest;

namespace
{
    std::atomic<bool> counting { false };
    std::atomic<int> trappedCalls { 0 };
    std::atomic<long> firstTrappedCall { -1 };

    void onTrappedCall (int, siginfo_t* info, void* context)
    {
        // The thread's own start-up and ending (signal masks, stack release) are not counted.
        if (counting.load())
        {
            trappedCalls.fetch_add (1);
            long none = -1;
            firstTrappedCall.compare_exchange_strong (none, (long) info->si_syscall);
        }

        // The call does not run; it fails as an unknown one would.
        static_cast<ucontext_t*> (context)->uc_mcontext.gregs[REG_RAX] = -ENOSYS;
    }

    /** Makes every later system call of this thread trap, except returning from the trap's
        handler, ending the thread or process, and waking a futex waiter (the wake-up of the
        design threads: a semaphore post when a design thread sleeps). Waiting on a futex traps. */
    bool trapSystemCallsOnThisThread()
    {
        sock_filter filter[] = {
            BPF_STMT (BPF_LD | BPF_W | BPF_ABS, (uint32_t) offsetof (seccomp_data, arch)),
            BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 8),
            BPF_STMT (BPF_LD | BPF_W | BPF_ABS, (uint32_t) offsetof (seccomp_data, nr)),
            BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, __NR_rt_sigreturn, 5, 0),
            BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, __NR_exit, 4, 0),
            BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, __NR_exit_group, 3, 0),
            BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, __NR_futex, 0, 3),
            BPF_STMT (BPF_LD | BPF_W | BPF_ABS, (uint32_t) offsetof (seccomp_data, args[1])),
            BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, FUTEX_WAKE_PRIVATE, 0, 1),
            BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        };

        sock_fprog program { (unsigned short) (sizeof filter / sizeof filter[0]), filter };
        return prctl (PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
            && prctl (PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
    }

    /** Runs the session in this (child) process; returns its exit code: 0 when the audio
        thread made no system call. */
    int runSession (double rate)
    {
        struct sigaction action {};
        action.sa_sigaction = onTrappedCall;
        action.sa_flags = SA_SIGINFO;
        sigemptyset (&action.sa_mask);

        if (sigaction (SIGSYS, &action, nullptr) != 0)
            return 4;

        constexpr int blockSize = 512;
        const int numBlocks = (int) (12.0 * rate) / blockSize;
        auto p = makePrepared (rate, blockSize);
        const auto input = noise (2, 64 * blockSize, 7);
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;

        // 0: the main thread's turn, 1: the audio thread's, 2: the audio thread is to end.
        std::atomic<int> turn { 0 };
        std::atomic<bool> trapping { false };
        std::atomic<bool> filterFailed { false };

        const auto process = [&]
        {
            const juce::ScopedLock sl (p->getCallbackLock());
            p->processBlock (block, midi);
        };

        std::thread audio ([&]
        {
            if (! trapSystemCallsOnThisThread())
                filterFailed = true;

            counting = true;
            trapping = true;

            for (;;)
            {
                const int t = turn.load();

                if (t == 2)
                {
                    counting = false;
                    break;
                }

                if (t == 1)
                {
                    process();
                    turn = 0;
                }
                else
                {
                    _mm_pause();
                }
            }
        });

        while (! trapping.load())
            _mm_pause();

        if (filterFailed.load())
        {
            turn = 2;
            audio.join();
            std::fprintf (stderr, "no seccomp filter could be installed\n");
            return 3;
        }

        std::mt19937 rng (11);
        std::uniform_real_distribution<float> anyValue (0.0f, 1.0f);
        const auto params = p->getParameters();
        int rebuilds = 0;
        const int modesBefore = TA::springA (*p).getNumModes();

        for (int i = 0; i < numBlocks; ++i)
        {
            // Sixteenths of the run: automation, a rebuild, drive, bad audio, then silence for
            // the second half, long enough for the springs to sleep and the chain to rest.
            const int phase = i * 16 / numBlocks;
            const bool phaseStarts = phase != (i - 1) * 16 / numBlocks;

            if (phase >= 1 && phase < 4 && rng() % 8 == 0)
                if (auto* param = params[(int) (rng() % (unsigned) params.size())])
                    param->setValueNotifyingHost (anyValue (rng));

            if (phaseStarts && phase == 4)
            {
                p->parameters.state.setProperty (idEchoTime1, 0.45, nullptr);
                p->requestSpringRebuild();
                ++rebuilds;
            }

            if (phaseStarts && phase == 6)
                setParameter (*p, paramIdDrive, 100.0f);

            if (phaseStarts && phase == 8)
                setParameter (*p, paramIdDrive, 0.0f);

            for (int c = 0; c < 2; ++c)
            {
                if (phase < 8)
                    block.copyFrom (c, 0, input, c, (i % 64) * blockSize, blockSize);
                else
                    block.clear (c, 0, blockSize);
            }

            if (phase == 7 && i % 8 == 0)
                block.setSample (0, 3, std::numeric_limits<float>::quiet_NaN());

            // The designs get time to finish, as they would between a host's callbacks.
            if (TA::designThreadsStarted (*p))
                std::this_thread::sleep_for (std::chrono::milliseconds (1));

            turn = 1;

            while (turn.load() != 0)
                _mm_pause();
        }

        turn = 2;
        audio.join();

        // The new echo time gives spring A another mode count: the design threads were woken.
        const bool rebuilt = rebuilds == 1 && ! p->rebuildRequested.load()
                             && TA::springA (*p).getNumModes() != modesBefore;
        const bool slept = TA::chainResting (*p);
        std::fprintf (stderr, "%d system calls on the audio thread (first: %ld); rebuilt %d, resting at the end %d\n",
                      trappedCalls.load(), firstTrappedCall.load(), (int) rebuilt, (int) slept);
        return trappedCalls.load() == 0 && rebuilt && slept ? 0 : 1;
    }
}

TEST (ProcessorSystemCalls, AudioThreadMakesNoSystemCall)
{
    // A filter binds the thread for good, so each session runs in a child process of its own.
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    for (double rate : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        EXPECT_EXIT (std::_Exit (runSession (rate)), testing::ExitedWithCode (0), "");
    }
}

#endif
