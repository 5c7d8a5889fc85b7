/*
 * Streams float frames to disk behind a fixed-size header that is written twice. The constructor
 * writes it with a frame count of zero to reserve its bytes, write() appends interleaved samples
 * and counts frames, and finish() seeks back to put in the real sizes. All steps share one sticky
 * flag: after a failure, later writes do nothing and the first error text is kept. finish() closes
 * the stream, so it comes last.
 */
#include "WavFloatWriter.h"

namespace
{
constexpr juce::uint16 waveFormatIeeeFloat = 3;
constexpr int bytesPerSample = 4;
constexpr int ds64PayloadBytes = 28;   // RIFF size, data size, frame count (64 bits each), table length

// A plain RIFF size field counts everything after itself, so it can describe at most this much data.
constexpr juce::uint64 maxRiffDataBytes = 0xffffffffull - (WavFloatWriter::headerBytes - 8);
} // namespace

WavFloatWriter::WavFloatWriter (const juce::File& file, int sampleRate, int numChannels)
    : rate (sampleRate), channels (numChannels)
{
    stream = std::make_unique<juce::FileOutputStream> (file);

    // Truncate first: FileOutputStream appends to an existing file.
    ok = keepStatus (stream->openedOk() && stream->setPosition (0) && stream->truncate().wasOk() && writeHeader (0));
}

WavFloatWriter::~WavFloatWriter() = default;

bool WavFloatWriter::isOpen() const noexcept
{
    return ok;
}

bool WavFloatWriter::write (const juce::AudioBuffer<float>& buffer, int numFrames)
{
    if (! ok || numFrames <= 0)
        return ok;

    jassert (buffer.getNumChannels() == channels && numFrames <= buffer.getNumSamples());
    interleaved.resize ((size_t) numFrames * (size_t) channels);

    for (int ch = 0; ch < channels; ++ch)
    {
        const float* source = buffer.getReadPointer (ch);

        // Frame i of channel ch lands at i * channels + ch; in stereo, frame 3 of channel 1 goes
        // to index 7.
        for (int i = 0; i < numFrames; ++i)
            interleaved[(size_t) i * (size_t) channels + (size_t) ch] = source[i];
    }

    // WAV data is little-endian.
    for (auto& sample : interleaved)
    {
        juce::uint32 bits;
        std::memcpy (&bits, &sample, sizeof bits);
        bits = juce::ByteOrder::swapIfBigEndian (bits);
        std::memcpy (&sample, &bits, sizeof bits);
    }

    ok = keepStatus (stream->write (interleaved.data(), interleaved.size() * sizeof (float)));
    framesWritten += (juce::uint64) numFrames;
    return ok;
}

bool WavFloatWriter::finish()
{
    if (ok)
    {
        // The stream buffers its output, so a failed disk write may only show in the status after
        // a flush.
        stream->flush();
        ok = stream->getStatus().wasOk() && stream->setPosition (0) && writeHeader (framesWritten);
        stream->flush();
        ok = keepStatus (ok && stream->getStatus().wasOk());
    }

    // Must follow keepStatus(), which reads the error text from the stream.
    stream.reset();
    return ok;
}

bool WavFloatWriter::keepStatus (bool succeeded)
{
    if (! succeeded && error.isEmpty())
    {
        const auto reason = stream->getStatus().getErrorMessage();
        error = reason.isNotEmpty() ? reason : juce::String ("write failed");
    }

    return succeeded;
}

bool WavFloatWriter::writeHeader (juce::uint64 frames)
{
    const auto blockAlign = (juce::uint16) (channels * bytesPerSample);
    const auto dataBytes = frames * blockAlign;
    // In stereo a frame takes 8 bytes, so 536870901 frames still fit plain RIFF and one more
    // switches to RF64.
    const bool rf64 = dataBytes > maxRiffDataBytes;
    const auto riffBytes = dataBytes + (juce::uint64) (headerBytes - 8);
    auto& out = *stream;

    // In RF64 the 32-bit fields hold all ones, which sends readers to the 64-bit values in ds64.
    auto size32 = [rf64] (juce::uint64 v) { return rf64 ? (int) 0xffffffff : (int) (juce::uint32) v; };

    bool written = out.write (rf64 ? "RF64" : "RIFF", 4) && out.writeInt (size32 (riffBytes)) && out.write ("WAVE", 4);

    written = written && out.write (rf64 ? "ds64" : "JUNK", 4) && out.writeInt (ds64PayloadBytes);

    // Both branches write 28 bytes, so the samples start at the same offset whichever form
    // finish() picks.
    if (rf64)
        written = written && out.writeInt64 ((juce::int64) riffBytes) && out.writeInt64 ((juce::int64) dataBytes)
                    && out.writeInt64 ((juce::int64) frames) && out.writeInt (0);
    else
        written = written && out.writeRepeatedByte (0, ds64PayloadBytes);

    written = written && out.write ("fmt ", 4) && out.writeInt (18)
                && out.writeShort ((short) waveFormatIeeeFloat) && out.writeShort ((short) channels)
                && out.writeInt (rate) && out.writeInt (rate * blockAlign)
                && out.writeShort ((short) blockAlign) && out.writeShort ((short) (8 * bytesPerSample))
                && out.writeShort (0);

    written = written && out.write ("fact", 4) && out.writeInt (4) && out.writeInt (size32 (frames));
    written = written && out.write ("data", 4) && out.writeInt (size32 (dataBytes));

    jassert (! written || out.getPosition() == headerBytes);
    return written;
}
