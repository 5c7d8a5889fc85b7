#pragma once
// Helpers for the tests that drive the plug-in from outside: through quillane-host, jalv or a
// hosted VST3. Only JUCE is used here, so programs that link none of the plug-in's code can use it.
#include <juce_audio_formats/juce_audio_formats.h>
#include "PresetsTestHome.h"
#include <cmath>
#include <cstdlib>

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
    int exitCode = -1;
    bool timedOut = false;
    juce::String output;   // standard output and standard error together
};

/** Runs a program to its end or kills it after timeoutMs. */
inline ProcessResult runProcess (const juce::StringArray& command, int timeoutMs = 60000)
{
    ProcessResult result;
    juce::ChildProcess child;

    if (! child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        result.output = "could not start " + command[0];
        return result;
    }

    // Drain the pipe while waiting, so a talkative child never blocks on a full pipe.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    char chunk[4096];

    for (;;)
    {
        const int n = child.readProcessOutput (chunk, (int) sizeof (chunk));

        if (n > 0)
            result.output += juce::String::fromUTF8 (chunk, n);
        else if (! child.isRunning())
            break;
        else
            juce::Thread::sleep (5);

        if (juce::Time::getMillisecondCounter() > deadline)
        {
            result.timedOut = true;
            child.kill();
            return result;
        }
    }

    result.exitCode = (int) child.getExitCode();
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
