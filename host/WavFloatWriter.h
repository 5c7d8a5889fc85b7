#pragma once
#include <juce_audio_basics/juce_audio_basics.h>
#include <memory>
#include <vector>

//==============================================================================
/**
    Writes a 32-bit float WAV file in the layout common tools read without complaint: an
    18-byte format chunk (IEEE float, with its empty extension), a fact chunk holding the frame
    count, then the data. A JUNK chunk in front keeps room for the ds64 chunk, so that a file
    that grows past 4 GiB is finished as RF64 in place.

    The sizes in the header are filled in by finish(); a file that is not finished is no
    valid WAV file.
*/
class WavFloatWriter
{
public:
    /** Creates (or truncates) the file. isOpen() tells whether that worked. */
    WavFloatWriter (const juce::File& file, int sampleRate, int numChannels);
    ~WavFloatWriter();

    bool isOpen() const noexcept;

    /** Appends the first numFrames frames of every channel of the buffer. */
    bool write (const juce::AudioBuffer<float>& buffer, int numFrames);

    /** Writes the header's sizes and closes the file; false when anything failed. */
    bool finish();

    /** Why opening, writing or finishing failed, as the system says it. */
    const juce::String& getErrorMessage() const noexcept   { return error; }

    /** Bytes before the first sample, for tests of the layout. */
    static constexpr int headerBytes = 94;

private:
    bool writeHeader (juce::uint64 frames);
    bool keepStatus (bool succeeded);

    std::unique_ptr<juce::FileOutputStream> stream;
    const int rate;
    const int channels;
    juce::uint64 framesWritten = 0;
    std::vector<float> interleaved;
    bool ok = false;
    juce::String error;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WavFloatWriter)
};
