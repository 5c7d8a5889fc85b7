#pragma once
// Helpers for the tests that drive the plug-in from outside: through quillane-host, jalv or a
// hosted VST3. Only JUCE is used here, so programs that link none of the plug-in's code can use it.
#include <juce_audio_formats/juce_audio_formats.h>
#include "PresetsTestHome.h"
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hosting
{
//==============================================================================
/** A fresh HOME for the lifetime of the object, which child processes inherit, with a
    shorthand for files in it. */
struct ScopedTempHome : PresetsTestHome
{
    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    const juce::File folder { getHome() };
};

//==============================================================================
/** What a finished child process left behind. */
struct ProcessResult
{
    int exitCode = -1;     // 128 + the signal's number for a child a signal ended, as a shell has it
    bool timedOut = false;
    juce::String output;   // standard output and standard error together
};

/** Runs a program to its end or kills it after timeoutMs. Our own spawn and wait rather than the
    framework's child process, which reaps a child that a signal ended and then reports exit
    code 0, so a crash would read as success. */
inline ProcessResult runProcess (const juce::StringArray& command, int timeoutMs = 60000)
{
    ProcessResult result;
    int pipeEnds[2];

    if (command.isEmpty() || ::pipe2 (pipeEnds, O_CLOEXEC) != 0)
    {
        result.output = "could not start " + command[0];
        return result;
    }

    std::vector<std::string> words;
    std::vector<char*> argv;

    for (const auto& w : command)
        words.push_back (w.toStdString());

    for (auto& w : words)
        argv.push_back (w.data());

    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], 2);

    pid_t pid = 0;
    const int spawned = ::posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    ::close (pipeEnds[1]);

    if (spawned != 0)
    {
        ::close (pipeEnds[0]);
        result.output = "could not start " + command[0];
        return result;
    }

    // Drain the pipe while waiting, so a talkative child never blocks on a full pipe. The end
    // is the child's own: something it left running may hold the pipe open after it.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    char chunk[4096];
    std::string output;   // bytes, decoded once at the end: a read may split a character
    int status = 0;
    bool exited = false;
    bool endOfOutput = false;

    const auto drain = [&] (int waitMs)
    {
        pollfd readable { pipeEnds[0], POLLIN, 0 };

        while (! endOfOutput && ::poll (&readable, 1, waitMs) > 0)
        {
            const auto n = ::read (pipeEnds[0], chunk, sizeof (chunk));

            if (n <= 0)
                endOfOutput = true;
            else
                output.append (chunk, (size_t) n);

            waitMs = 0;
        }

        // Every writer gone but the child still there: wait without spinning on the closed pipe.
        if (endOfOutput)
            ::usleep (20000);
    };

    while (! exited)
    {
        drain (20);
        exited = ::waitpid (pid, &status, WNOHANG) == pid;

        if (! exited && juce::Time::getMillisecondCounter() > deadline)
        {
            result.timedOut = true;
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &status, 0);
            exited = true;
        }
    }

    if (! endOfOutput)
        drain (0);

    ::close (pipeEnds[0]);
    result.output = juce::String::fromUTF8 (output.data(), (int) output.size());

    if (result.timedOut)
        return result;

    if (WIFEXITED (status))
        result.exitCode = WEXITSTATUS (status);
    else if (WIFSIGNALED (status))
        result.exitCode = 128 + WTERMSIG (status);

    return result;
}

//==============================================================================
/** A WAV file read whole. */
struct Audio
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
    bool ok = false;
};

inline Audio readWav (const juce::File& file)
{
    Audio audio;
    auto stream = file.createInputStream();

    if (stream == nullptr)
        return audio;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true));

    if (reader == nullptr || reader->lengthInSamples > (1 << 26))
        return audio;

    audio.samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    audio.ok = reader->read (&audio.samples, 0, (int) reader->lengthInSamples, 0, true, true);
    audio.sampleRate = reader->sampleRate;
    return audio;
}

inline bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& samples, double sampleRate, int bits = 32)
{
    file.deleteFile();
    auto stream = file.createOutputStream();

    if (stream == nullptr)
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate,
                                                                          (unsigned int) samples.getNumChannels(), bits, {}, 0));
    if (writer == nullptr)
        return false;

    stream.release();
    return writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples());
}

/** A decaying noise burst of burstSeconds followed by silence up to totalSeconds. */
inline juce::AudioBuffer<float> makeBurst (int channels, double sampleRate, double burstSeconds, double totalSeconds)
{
    juce::AudioBuffer<float> buffer (channels, (int) (totalSeconds * sampleRate));
    buffer.clear();
    juce::Random random (42);
    const int burst = (int) (burstSeconds * sampleRate);

    for (int i = 0; i < burst; ++i)
    {
        const float s = 0.5f * (random.nextFloat() * 2.0f - 1.0f) * std::exp (-5.0f * (float) i / (float) burst);

        for (int ch = 0; ch < channels; ++ch)
            buffer.setSample (ch, i, s);
    }

    return buffer;
}

/** First and last sample index, over all channels, whose magnitude exceeds threshold; {-1, -1}
    for a buffer that never does. */
inline std::pair<int, int> soundingSpan (const juce::AudioBuffer<float>& b, float threshold)
{
    int first = -1, last = -1;

    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (std::abs (b.getSample (ch, i)) > threshold)
            {
                first = first < 0 ? i : juce::jmin (first, i);
                last = juce::jmax (last, i);
            }

    return { first, last };
}

inline bool allFinite (const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (ch, i)))
                return false;

    return true;
}
} // namespace hosting
