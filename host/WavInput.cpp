/*
 * Opens a WAV input, refuses what it cannot render with a one-line reason, and then hands out its
 * samples as separate float channels. The constructor works in a fixed order: it copies anything
 * that is not a regular file into a temporary file, parses the RIFF header, checks its fields, and
 * only then lets libsndfile open the file. Each check ends in fail, and the code after it relies
 * on fail not returning. What libsndfile reports is checked once more before it becomes the
 * channel count, rate and length that callers see. Those members stay fixed afterwards, and read
 * depends on the open handle and on the channel count.
 */
#include "WavInput.h"
#include "HostFailure.h"
#include "QuillaneHost.h"

#include <sndfile.h>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <ostream>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

// Owns the libsndfile handle, so it must be given a pointer that sf_open really returned.
// WavInput.h only declares this type, which keeps sndfile.h out of the files that include it.
struct WavInput::Handle
{
    explicit Handle (SNDFILE* f) : file (f) {}
    ~Handle() { sf_close (file); }

    SNDFILE* file;
};

namespace
{
constexpr juce::uint16 wavePcm = 1;
constexpr juce::uint16 waveIeeeFloat = 3;
constexpr juce::uint16 waveExtensible = 0xfffe;

//==============================================================================
/** What the RIFF header says about the audio, read before libsndfile is asked, because
    libsndfile refuses absurd fields with messages that do not name them. */
struct WavHeader
{
    // Also true for RIFX and RF64 files. It needs the first 12 bytes and nothing more.
    bool isRiffWave = false;
    // Stays false when the format chunk comes after the data chunk, because parsing stops at the
    // data.
    bool hasFormat = false;
    bool hasData = false;
    juce::uint16 formatTag = 0;       // the sub-format's tag when the format is extensible
    juce::uint16 channels = 0;
    juce::uint32 sampleRate = 0;
    juce::uint16 blockAlign = 0;
    juce::uint16 bitsPerSample = 0;
    // Counted from the start of the stream to the first byte after the data chunk's size field.
    juce::int64 dataOffset = 0;
    // As declared, not as present: the constructor compares it with the real file length. It takes
    // 64 bits because an RF64 file can exceed what a chunk's own 32-bit size holds.
    juce::uint64 declaredDataBytes = 0;
};

// Walks the chunks from the start of the stream until the data chunk or the end. It reports no
// errors itself: whatever was not found keeps its default, and the caller decides by the flags.
WavHeader readWavHeader (juce::InputStream& in)
{
    WavHeader h;
    char riff[4] = {}, wave[4] = {};

    if (in.read (riff, 4) != 4)
        return h;

    // RIFX has the layout of RIFF with big-endian numbers, so the read16 and read32 helpers pick
    // the byte order from this flag.
    const bool bigEndian = std::memcmp (riff, "RIFX", 4) == 0;
    const bool rf64 = std::memcmp (riff, "RF64", 4) == 0;

    if (! (bigEndian || rf64 || std::memcmp (riff, "RIFF", 4) == 0))
        return h;

    in.readInt();   // the RIFF size: writers that cannot seek leave it unset

    if (in.read (wave, 4) != 4 || std::memcmp (wave, "WAVE", 4) != 0)
        return h;

    h.isRiffWave = true;
    auto read16 = [&] { return (juce::uint16) (bigEndian ? in.readShortBigEndian() : in.readShort()); };
    auto read32 = [&] { return (juce::uint32) (bigEndian ? in.readIntBigEndian() : in.readInt()); };
    juce::uint64 ds64DataBytes = 0;

    for (;;)
    {
        char id[4] = {};

        if (in.read (id, 4) != 4)
            break;

        const auto size = read32();
        const auto body = in.getPosition();

        // RF64 keeps its 64-bit sizes in this chunk. It has to come before the data chunk to
        // count, since the loop ends there.
        if (rf64 && std::memcmp (id, "ds64", 4) == 0 && size >= 16)
        {
            in.readInt64();   // RIFF size
            ds64DataBytes = (juce::uint64) in.readInt64();
        }
        else if (std::memcmp (id, "fmt ", 4) == 0 && size >= 16)
        {
            // A second format chunk ahead of the data overwrites every field of the first.
            h.hasFormat = true;
            h.formatTag = read16();
            h.channels = read16();
            h.sampleRate = read32();
            read32();   // bytes per second
            h.blockAlign = read16();
            h.bitsPerSample = read16();

            // 40 bytes are the 16 read so far plus 24 of extension: 2 for its size, 2 for the
            // valid bits, 4 for the mask and 16 for the GUID. With a shorter chunk the tag stays
            // waveExtensible, and the constructor does not treat the file as plain samples.
            if (h.formatTag == waveExtensible && size >= 40)
            {
                read16();   // extension size
                read16();   // valid bits
                read32();   // channel mask
                h.formatTag = read16();   // the sub-format GUID begins with the format tag
            }
        }
        else if (std::memcmp (id, "data", 4) == 0)
        {
            h.hasData = true;
            h.dataOffset = body;
            // In RF64 the all-ones size says that the real one is in ds64. In a plain RIFF file
            // the same value is taken literally and fails the length check unless the input was a
            // stream.
            h.declaredDataBytes = rf64 && size == 0xffffffff ? ds64DataBytes : size;
            break;
        }

        // Chunks start at even offsets, so an odd size is followed by one pad byte: a body at 20
        // with size 5 puts the next chunk at 26. Counting from body makes it irrelevant how much
        // of the chunk was read above. Even a chunk of size 0 moves the loop on, as its id and
        // size are already consumed.
        if (! in.setPosition (body + (juce::int64) size + (size & 1)))
            break;
    }

    return h;
}

//==============================================================================
juce::String encodingName (int subtype)
{
    // These three get fixed names. Any other subtype gets libsndfile's own name, or its number in
    // hex if the lookup yields none.
    switch (subtype)
    {
        case SF_FORMAT_DOUBLE:  return "64-bit float";
        case SF_FORMAT_ALAW:    return "A-law";
        // The name has a character outside ASCII, which juce::String's plain char constructor does
        // not accept.
        case SF_FORMAT_ULAW:    return juce::String::fromUTF8 ("\xc2\xb5-law");
        default: break;
    }

    SF_FORMAT_INFO info {};
    // The lookup takes its key from the same struct it fills in, and needs no open file, hence the
    // null handle.
    info.format = subtype;

    if (sf_command (nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name != nullptr)
        return info.name;

    return "encoding " + juce::String::toHexString (subtype);
}

bool isSupportedEncoding (int subtype)
{
    // Keep this list in step with WavInput::supportedEncodings, which the refusal message quotes.
    // libsndfile can open more than this, 64-bit float for one, and such files are turned away
    // here.
    return subtype == SF_FORMAT_PCM_U8 || subtype == SF_FORMAT_PCM_16 || subtype == SF_FORMAT_PCM_24
        || subtype == SF_FORMAT_PCM_32 || subtype == SF_FORMAT_FLOAT;
}

juce::String unsupportedEncoding (const juce::String& encoding)
{
    return "unsupported WAV encoding (" + encoding + "); supported: " + WavInput::supportedEncodings;
}

/** What libsndfile makes of a file that is no RIFF WAVE file, for the message. */
juce::String describeOtherFormat (const juce::File& file)
{
    SF_INFO info {};
    SNDFILE* f = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);

    // An empty result means that libsndfile does not know the file either; the constructor then
    // leaves the format out of its message.
    if (f == nullptr)
        return {};

    sf_close (f);
    SF_FORMAT_INFO format {};
    // The mask keeps the container type and drops the sample encoding, so the message names the
    // kind of file.
    format.format = info.format & SF_FORMAT_TYPEMASK;

    if (sf_command (nullptr, SFC_GET_FORMAT_INFO, &format, sizeof format) != 0 || format.name == nullptr)
        return {};

    return format.name;
}

//==============================================================================
/** Copies a pipe into the temporary file. The first bytes are checked before the rest is
    read, so that an endless stream of something else (a device, the wrong pipe) is refused at
    once instead of filling the disk. */
void spoolStream (int fd, const juce::File& target, const juce::String& shownName)
{
    juce::FileOutputStream out (target);
    auto failToCopy = [&]
    {
        fail (QuillaneHost::exitFailure, "cannot read " + shownName + ": no room for a temporary copy ("
                                           + out.getStatus().getErrorMessage() + ")");
    };

    if (! out.openedOk())
        failToCopy();

    char buffer[65536];
    // Room for the RIFF id, the size and the WAVE id, which is all readWavHeader needs to set
    // isRiffWave.
    char head[12];
    size_t headBytes = 0;

    for (;;)
    {
        const auto n = ::read (fd, buffer, sizeof buffer);

        // A signal that interrupts the read is neither an error nor the end of the stream.
        if (n < 0 && errno == EINTR)
            continue;

        if (n < 0)
            fail (QuillaneHost::exitFailure, "cannot read " + shownName + ": " + juce::String (std::strerror (errno)));

        // A stream that ends before 12 bytes leaves the loop unchecked. The constructor refuses it
        // later, as empty or as not a WAV file.
        if (n == 0)
            break;

        // Short reads are normal on a pipe, so the check waits until it has the 12 bytes.
        if (headBytes < sizeof head)
        {
            // If the first read brings 5 bytes and the next 100, this takes 5 and then 7, and head
            // is never overrun.
            const auto taken = juce::jmin (sizeof head - headBytes, (size_t) n);
            std::memcpy (head + headBytes, buffer, taken);
            headBytes += taken;
            juce::MemoryInputStream headStream (head, headBytes, false);

            if (headBytes == sizeof head && ! readWavHeader (headStream).isRiffWave)
                fail (QuillaneHost::exitFailure, "cannot read " + shownName + ": it is not a WAV file");
        }

        // The whole buffer is written, including the bytes copied into head, so the temporary file
        // starts at the first byte of the stream.
        if (! out.write (buffer, (size_t) n))
            failToCopy();
    }

    // The stream buffers its writes, so a full disk may show only here. Without the status check
    // after it, a truncated copy would pass as complete.
    out.flush();

    if (! out.getStatus().wasOk())
        failToCopy();
}

/** Waits for a named pipe, opened without blocking, to hold data or to be closed by its writer,
    then makes it blocking. Opening it blocking would wait for a writer in silence; a user who
    forgot to start one is told after a second what the program is waiting for. */
void waitForWriter (int fd, const juce::String& shownName, std::ostream& messages)
{
    // poll reports a hang-up without being asked, so a writer that closes the pipe without sending
    // anything ends the wait as well.
    pollfd waiting { fd, POLLIN, 0 };

    if (::poll (&waiting, 1, 1000) == 0)
    {
        messages << "quillane-host: waiting for something to write into " << shownName << std::endl;

        while (::poll (&waiting, 1, -1) < 0 && errno == EINTR) {}
    }

    ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) & ~O_NONBLOCK);
}

/** Closes a descriptor that this code opened when it goes out of scope. */
struct ScopedDescriptor
{
    ~ScopedDescriptor() { if (owned) ::close (fd); }

    int fd = -1;
    // False for standard input, which this code did not open and must leave open.
    bool owned = false;
};
} // namespace

//==============================================================================
WavInput::WavInput (const juce::String& path, const juce::File& workingDirectory, std::ostream& messages)
{
    // Only the exact text "-" means standard input; a file of that name can still be reached as
    // "./-".
    const bool fromStdin = path == "-";
    juce::File file;
    bool isStream = fromStdin;
    bool isNamedPipe = false;

    if (fromStdin)
    {
        shownName = "standard input";

        if (isatty (STDIN_FILENO) != 0)
            fail (QuillaneHost::exitUsage, "standard input is a terminal: pipe a WAV file into it, "
                                           "e.g. quillane-host render - OUT.wav < IN.wav");
    }
    else
    {
        shownName = "'" + path + "'";
        file = workingDirectory.getChildFile (path);
        struct stat info {};

        if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
            fail (QuillaneHost::exitFailure, "cannot read " + shownName + ": "
                                               + (errno == ENOENT ? juce::String ("no such file") : juce::String (std::strerror (errno))));

        if (S_ISDIR (info.st_mode))
            fail (QuillaneHost::exitFailure, "cannot read " + shownName + ": it is a directory");

        // Devices and sockets count as streams too. The checks below need a length and a way to
        // seek, which only a regular file is sure to offer.
        isStream = ! S_ISREG (info.st_mode);
        isNamedPipe = S_ISFIFO (info.st_mode);
    }

    // Uses shownName, so it must not be called before the branches above have set it.
    auto failHere = [this] (int code, const juce::String& reason) { fail (code, "cannot read " + shownName + ": " + reason); };

    if (isStream)
    {
        // A member, because libsndfile goes on reading from this file after the constructor. It is
        // declared before handle in the class, so it is destroyed after it and the file is closed
        // before it is deleted.
        spool = std::make_unique<juce::TemporaryFile> (".wav");
        ScopedDescriptor input { STDIN_FILENO, false };

        if (! fromStdin)
        {
            // Without O_NONBLOCK, opening a named pipe would block until a writer appears, and
            // waitForWriter could not print its note.
            input.fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | (isNamedPipe ? O_NONBLOCK : 0));
            input.owned = input.fd >= 0;

            if (input.fd < 0)
                failHere (QuillaneHost::exitFailure, std::strerror (errno));

            if (isNamedPipe)
                waitForWriter (input.fd, shownName, messages);
        }

        spoolStream (input.fd, spool->getFile(), shownName);
        // From here on the copy is handled like a regular file, while messages still name the
        // original input.
        file = spool->getFile();
    }

    //==============================================================================
    WavHeader header;
    juce::int64 fileBytes = 0;
    {
        juce::FileInputStream in (file);

        if (! in.openedOk())
            failHere (QuillaneHost::exitFailure, in.getStatus().getErrorMessage());

        fileBytes = in.getTotalLength();

        if (fileBytes == 0)
            failHere (QuillaneHost::exitFailure, "it is empty");

        header = readWavHeader (in);
    }

    if (! header.isRiffWave)
    {
        const auto other = describeOtherFormat (file);
        failHere (QuillaneHost::exitFailure, other.isEmpty() ? juce::String ("it is not a WAV file")
                                                             : "it is not a WAV file but " + other + " audio");
    }

    // Tested before hasData, so a file with neither chunk is reported as lacking its format.
    if (! header.hasFormat)
        failHere (QuillaneHost::exitFailure, "malformed WAV: it has no format chunk before its data");

    if (! header.hasData)
        failHere (QuillaneHost::exitFailure, "malformed WAV: it has no data chunk");

    if (header.channels == 0)
        failHere (QuillaneHost::exitFailure, "it declares 0 channels");

    if (header.channels > 2)
        failHere (QuillaneHost::exitFailure, "it has " + juce::String (header.channels)
                                               + " channels; only mono and stereo files are supported");

    // The limits in the text are written out and do not follow minRate and maxRate when those
    // change.
    if (header.sampleRate < QuillaneHost::minRate || header.sampleRate > QuillaneHost::maxRate)
        failHere (QuillaneHost::exitFailure, "it declares an unusable sample rate of " + juce::String (header.sampleRate)
                                               + " Hz (1000 to 768000 Hz can be rendered)");

    // Other format tags may pack samples into blocks, where bits per sample does not give the
    // frame size, so the next two checks apply to these two only.
    const bool plainSamples = header.formatTag == wavePcm || header.formatTag == waveIeeeFloat;

    if (plainSamples)
    {
        if (header.bitsPerSample == 0 || header.bitsPerSample > 64)
            failHere (QuillaneHost::exitFailure, "malformed WAV: it declares " + juce::String (header.bitsPerSample)
                                                   + " bits per sample");

        // Samples take whole bytes, rounded up: stereo at 24 bits gives 2 * 3 = 6, and mono at 12
        // bits gives 2.
        const int expectedAlign = header.channels * ((header.bitsPerSample + 7) / 8);

        if (header.blockAlign != expectedAlign)
            failHere (QuillaneHost::exitFailure, "malformed WAV: it declares frames of " + juce::String (header.blockAlign)
                                                   + " bytes, but " + juce::String (header.channels) + " channels of "
                                                   + juce::String (header.bitsPerSample) + " bits take "
                                                   + juce::String (expectedAlign));
    }

    // A file that ends before its data chunk does is cut short (or its header is wrong);
    // a pipe's writer may simply not have known the length.
    const auto availableBytes = (juce::uint64) juce::jmax ((juce::int64) 0, fileBytes - header.dataOffset);

    // With 4-byte frames, 4000 declared bytes and 2000 present, the message says 1000 frames
    // against 500. The blockAlign test keeps the divisions from dividing by zero for tags that
    // skipped the alignment check.
    if (! isStream && header.declaredDataBytes > availableBytes && header.blockAlign > 0)
        failHere (QuillaneHost::exitFailure, "malformed WAV: its data chunk declares "
                                               + juce::String ((juce::int64) (header.declaredDataBytes / header.blockAlign))
                                               + " frames but the file holds "
                                               + juce::String ((juce::int64) (availableBytes / header.blockAlign)));

    //==============================================================================
    SF_INFO info {};
    SNDFILE* opened = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);

    if (opened == nullptr)
    {
        if (! plainSamples)
            failHere (QuillaneHost::exitFailure, unsupportedEncoding ("format tag 0x" + juce::String::toHexString (header.formatTag)
                                                                                          .paddedLeft ('0', 4)));

        // libsndfile names a sample size it has no reader for only as an internal error.
        const bool isFloat = header.formatTag == waveIeeeFloat;
        // Says whether the size is one libsndfile reads, not whether this host supports it: 64-bit
        // float passes here and is left to isSupportedEncoding.
        const bool sizeRead = isFloat ? header.bitsPerSample == 32 || header.bitsPerSample == 64 : header.bitsPerSample <= 32;

        if (! sizeRead)
            failHere (QuillaneHost::exitFailure, unsupportedEncoding (juce::String (header.bitsPerSample) + "-bit "
                                                                        + (isFloat ? "float" : "PCM")));

        // With a null handle this gives the error of the last failed sf_open, so no other open may
        // come between.
        failHere (QuillaneHost::exitFailure, sf_strerror (nullptr));
    }

    // Takes ownership before the remaining checks, so the file is closed if one of them fails.
    handle = std::make_unique<Handle> (opened);
    const int subtype = info.format & SF_FORMAT_SUBMASK;

    if (! isSupportedEncoding (subtype))
        failHere (QuillaneHost::exitFailure, unsupportedEncoding (encodingName (subtype)));

    // The header checks above hold for what libsndfile found, unless it read another chunk.
    if (info.channels < 1 || info.channels > 2 || info.samplerate < QuillaneHost::minRate
        || info.samplerate > QuillaneHost::maxRate)
        failHere (QuillaneHost::exitFailure, "malformed WAV: its format chunks disagree");

    // Taken from libsndfile rather than from the parsed header, because its view decides how read
    // delivers the samples.
    channels = info.channels;
    sampleRate = (double) info.samplerate;
    frames = juce::jmax ((sf_count_t) 0, info.frames);

    if (frames == 0)
        failHere (QuillaneHost::exitFailure, "it holds no audio (0 frames)");
}

WavInput::~WavInput() = default;

int WavInput::read (juce::AudioBuffer<float>& buffer, int numFrames)
{
    jassert (buffer.getNumChannels() >= channels && numFrames <= buffer.getNumSamples());

    // The scratch buffer only grows. Comparing frames is enough because the channel count never
    // changes after construction.
    if (numFrames > interleavedFrames)
    {
        interleaved.realloc ((size_t) numFrames * (size_t) channels);
        interleavedFrames = numFrames;
    }

    // Counts frames, not single samples, and converts integer PCM to floats of nominal range -1 to
    // 1.
    const auto got = (int) sf_readf_float (handle->file, interleaved.get(), numFrames);

    for (int ch = 0; ch < channels; ++ch)
    {
        float* dest = buffer.getWritePointer (ch);

        for (int i = 0; i < got; ++i)
        {
            // Frames are interleaved: in a stereo file, frame 3 of channel 1 is at 3 * 2 + 1 = 7.
            const float v = interleaved[(size_t) i * (size_t) channels + (size_t) ch];
            // Non-finite samples are counted but passed on unchanged; acting on the count is up to
            // the caller.
            nonFiniteSamples += std::isfinite (v) ? 0 : 1;
            dest[i] = v;
        }
    }

    // Samples in buffer past this count keep what they held before the call.
    return juce::jmax (0, got);
}
