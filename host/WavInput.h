#pragma once
#include <juce_audio_basics/juce_audio_basics.h>
#include <iosfwd>
#include <memory>

//==============================================================================
/**
    The audio quillane-host renders: a mono or stereo WAV file read through libsndfile, from a
    file, a named pipe or standard input ("-").

    Opening checks the header first and fails (HostFailure) with one line that says what is
    wrong with it: not a WAV file, no channels, more than two, an unusable rate, frames that do
    not fit the declared sample size, a data chunk longer than the file, an encoding we do not
    read (the supported ones named), no audio at all. A pipe is read to its end first, into a
    temporary file; a writer that cannot seek leaves the length fields of its header unset, so
    data that runs past the declared length is taken as it comes there. A named pipe that no one
    writes into for a second is waited for with a note on the messages stream.
*/
class WavInput
{
public:
    /** Opens the input; relative paths are taken from workingDirectory. */
    WavInput (const juce::String& path, const juce::File& workingDirectory, std::ostream& messages);
    ~WavInput();

    /** The input as messages name it: 'path' in quotes, or "standard input". */
    const juce::String& getShownName() const noexcept     { return shownName; }

    int getNumChannels() const noexcept                   { return channels; }
    double getSampleRate() const noexcept                 { return sampleRate; }
    juce::int64 getNumFrames() const noexcept             { return frames; }

    /** Reads the next numFrames frames (or fewer at the end) into the first channels of
        buffer from sample 0; returns how many were read. */
    int read (juce::AudioBuffer<float>& buffer, int numFrames);

    /** Samples read so far that are NaN or infinite (only a float file can hold them). */
    juce::int64 getNumNonFiniteSamples() const noexcept   { return nonFiniteSamples; }

    /** The encodings read, as messages name them. */
    static constexpr const char* supportedEncodings = "8/16/24/32-bit PCM, 32-bit float";

private:
    struct Handle;

    juce::String shownName;
    std::unique_ptr<juce::TemporaryFile> spool;
    std::unique_ptr<Handle> handle;
    int channels = 0;
    double sampleRate = 0.0;
    juce::int64 frames = 0;
    juce::int64 nonFiniteSamples = 0;
    juce::HeapBlock<float> interleaved;
    int interleavedFrames = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WavInput)
};
