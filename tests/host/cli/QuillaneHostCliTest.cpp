/*
 * Runs the quillane-host program as a child process and judges it from outside, by its exit code,
 * its printed output and the files it leaves. Every test gets a fresh fixture with its own
 * temporary HOME, writes its inputs there, starts the program through host() or, for pipes and
 * redirections, through shell(), and then reads the results back. Hand-built WAV bytes supply
 * headers that an ordinary writer would not produce, and raw chunk parsing checks what comes out.
 * Expected values come from reference renders, from literals, or from a processor created inside
 * the test itself.
 */
#include <gtest/gtest.h>
#include "HostingTestSupport.h"
#include "PresetFiles.h"
#include "QuillaneAudioProcessor.h"
#include "QuillaneStateXml.h"

#include <cmath>
#include <limits>

namespace
{
// At 48000 Hz this is 9600 frames. Several tests compare the count of trailing silent frames with
// it exactly, so it has to equal the figure the program uses; the help text is also expected to
// mention 200 ms.
constexpr double silenceToEndTail = 0.2;   // seconds of exact silence that end the tail

//==============================================================================
/** The fields of a WAV header, to build good and broken files byte by byte. */
struct WavFields
{
    // Tests fill these fields by position, as in { 1, 2, 48000, 16 }, so changing their order
    // changes the meaning of every such list without a compile error. The defaults describe mono
    // 32-bit float at 48000 Hz, which is why an empty {} already gives a valid header.
    juce::uint16 formatTag = 3;
    juce::uint16 channels = 1;
    juce::uint32 sampleRate = 48000;
    juce::uint16 bitsPerSample = 32;
    // Only a negative value asks for the computed size. Zero is taken literally, which is how a
    // header declaring frames of 0 bytes is made.
    int blockAlign = -1;                    // -1: what channels and bits take
    bool extensible = false;                // WAVE_FORMAT_EXTENSIBLE, formatTag being its sub-format
    // Wider than the 32-bit field it ends up in, so that large sizes such as 0xfffffff0 stay
    // positive and the negative range is left for "not given".
    juce::int64 declaredDataBytes = -1;     // -1: the bytes that follow
};

// Works from the inside out, because each chunk's length stands in front of its contents: the
// format fields go into one stream, which is measured and placed in the body, and the body is
// measured in turn for the RIFF header. Nothing is validated, so contradictory fields reach the
// file exactly as given.
juce::MemoryBlock makeWav (const WavFields& fields, const juce::MemoryBlock& data)
{
    // Bits are rounded up to whole bytes: 2 channels of 16 bits give 2 * ((16 + 7) / 8) = 4. With
    // 0 channels the result is 0, so the file that declares no channels passes 4 itself to keep
    // that its only oddity.
    const int align = fields.blockAlign >= 0 ? fields.blockAlign : fields.channels * ((fields.bitsPerSample + 7) / 8);
    juce::MemoryOutputStream fmt;
    fmt.writeShort ((short) (fields.extensible ? 0xfffe : fields.formatTag));
    fmt.writeShort ((short) fields.channels);
    fmt.writeInt ((int) fields.sampleRate);
    // Multiplied as unsigned, so an extreme rate or frame size wraps around instead of overflowing
    // a signed int. A stereo float file at 48000 Hz gets 48000 * 8 = 384000 bytes per second.
    fmt.writeInt ((int) (fields.sampleRate * (juce::uint32) align));
    fmt.writeShort ((short) align);
    fmt.writeShort ((short) fields.bitsPerSample);
    // The extension size is written for plain formats too, so their format chunk is 2 + 2 + 4 + 4
    // + 2 + 2 + 2 = 18 bytes long; the extensible form has 22 more, 40 in all.
    fmt.writeShort (fields.extensible ? 22 : 0);

    if (fields.extensible)
    {
        // Follows the two-byte format tag to complete the 16-byte sub-format field. Together with
        // the 2 and 4 bytes written first, that is 2 + 4 + 2 + 14 = 22, the extension size
        // announced above; the two must change together.
        const juce::uint8 guidTail[] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
        fmt.writeShort ((short) fields.bitsPerSample);
        fmt.writeInt (fields.channels == 1 ? 4 : 3);
        fmt.writeShort ((short) fields.formatTag);
        fmt.write (guidTail, sizeof guidTail);
    }

    juce::MemoryOutputStream body;
    body.write ("WAVE", 4);
    body.write ("fmt ", 4);
    body.writeInt ((int) fmt.getDataSize());
    body << fmt.getMemoryBlock();
    body.write ("data", 4);
    // Only this field can be made to lie. The RIFF length further down is measured from the bytes
    // really present. Casting to int keeps the low 32 bits, so 0xfffffff0 is stored unchanged.
    body.writeInt ((int) (fields.declaredDataBytes >= 0 ? fields.declaredDataBytes : (juce::int64) data.getSize()));
    body << data;

    juce::MemoryOutputStream file;
    file.write ("RIFF", 4);
    file.writeInt ((int) body.getDataSize());
    file << body.getMemoryBlock();
    return file.getMemoryBlock();
}

// Returns bare sample data without any frame structure; the header it is combined with decides
// that. Four values are four frames in a mono file but two in a stereo one.
juce::MemoryBlock floatSamples (std::initializer_list<float> samples)
{
    juce::MemoryOutputStream out;

    for (auto s : samples)
        out.writeFloat (s);

    return out.getMemoryBlock();
}

/** What a written WAV's chunks say, to check the layout other tools expect. */
struct WavLayout
{
    // -1 stays in place when a chunk or field is absent, so a missing chunk fails an equality
    // check instead of passing as zero.
    int fmtBytes = -1, formatTag = -1, extensionBytes = -1, channels = -1, bits = -1;
    juce::int64 factFrames = -1, dataBytes = -1;
};

// Walks the chunks in whatever order they come, without the framework's WAV reader, so the tests
// see the header fields themselves and not a reader's interpretation of them. The stream refers to
// the caller's bytes without copying them.
WavLayout readLayout (const juce::MemoryBlock& bytes)
{
    WavLayout layout;
    juce::MemoryInputStream in (bytes, false);
    // Steps over the four letters of RIFF, the four-byte length and the four letters of WAVE, to
    // the first chunk header.
    in.skipNextBytes (12);

    while (in.getNumBytesRemaining() >= 8)
    {
        char id[5] = {};
        in.read (id, 4);
        const auto size = (juce::uint32) in.readInt();
        // Worked out before the payload is touched, so it doesn't matter how much of the chunk
        // gets read below. Chunks start on even offsets: a 17-byte payload is followed by one pad
        // byte, and the next header is 18 bytes on.
        const auto next = in.getPosition() + size + (size & 1);

        if (juce::String (id) == "fmt ")
        {
            layout.fmtBytes = (int) size;
            // The cast keeps tags above 0x7fff positive; as a signed short, 0xfffe would come back
            // as -2.
            layout.formatTag = (juce::uint16) in.readShort();
            layout.channels = in.readShort();
            // Passes over the sample rate and the bytes per second, four bytes each. The value
            // read and dropped on the next line is the frame size.
            in.skipNextBytes (8);
            in.readShort();
            layout.bits = in.readShort();
            // A 16-byte format chunk has no extension field. Reading one anyway would pick up the
            // first bytes of the following chunk, so such a file reports -1, distinct from an
            // extension that is there but empty.
            layout.extensionBytes = size >= 18 ? in.readShort() : -1;
        }
        else if (juce::String (id) == "fact")
            layout.factFrames = (juce::uint32) in.readInt();
        else if (juce::String (id) == "data")
            layout.dataBytes = size;

        // A declared size that runs past the end leaves the stream at its end, which stops the
        // loop.
        in.setPosition (next);
    }

    return layout;
}

/** Frames at the end that are exactly zero in every channel. */
int trailingSilentFrames (const juce::AudioBuffer<float>& b)
{
    int frames = 0;

    // The count goes up only after a whole frame has proved silent, so the frame that stops the
    // search is left out: a mono ending of 0.5, 0, 0 gives 2. A buffer that is silent throughout
    // gives its full length. NaN differs from zero and therefore counts as sound.
    for (int i = b.getNumSamples() - 1; i >= 0; --i, ++frames)
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            if (b.getSample (ch, i) != 0.0f)
                return frames;

    return frames;
}

// Compares only the first numSamples frames; either buffer may be longer. The comparison is exact,
// and it stops at the first difference so that one mismatch doesn't print thousands of lines. A
// failed ASSERT leaves this helper only, and the calling test carries on.
void expectSameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int numSamples)
{
    ASSERT_EQ (a.getNumChannels(), b.getNumChannels());
    ASSERT_GE (a.getNumSamples(), numSamples);
    ASSERT_GE (b.getNumSamples(), numSamples);

    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < numSamples; ++i)
            ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << "channel " << ch << " sample " << i;
}

// Both files must have been read before their samples mean anything, hence the fatal check first.
// Equal lengths are demanded here because expectSameSamples alone would accept a longer file with
// the same beginning.
void expectSameAudio (const hosting::Audio& a, const hosting::Audio& b)
{
    ASSERT_TRUE (a.ok && b.ok);
    EXPECT_EQ (a.sampleRate, b.sampleRate);
    ASSERT_EQ (a.samples.getNumSamples(), b.samples.getNumSamples());
    expectSameSamples (a.samples, b.samples, a.samples.getNumSamples());
}

// Inside single quotes the shell leaves everything alone except the closing quote. Each quote in
// the text therefore ends the quoted part, adds an escaped quote and opens a new part: it's
// becomes 'it'\''s'.
juce::String shellQuoted (const juce::String& s)
{
    return "'" + s.replace ("'", "'\\''") + "'";
}

//==============================================================================
/** A temporary HOME with the input files the render tests feed to quillane-host. */
class QuillaneHostCli : public ::testing::Test
{
protected:
    // The arguments go to the program as a list, with no shell to split or expand them. They are
    // taken by value, so putting the program's path in front doesn't change the caller's list,
    // which some tests print afterwards.
    hosting::ProcessResult host (juce::StringArray args)
    {
        args.insert (0, QUILLANE_HOST_EXE);
        return hosting::runProcess (args);
    }

    /** Runs a shell command line in which $HOST is quillane-host and $TMPDIR a folder of its own. */
    hosting::ProcessResult shell (const juce::String& script)
    {
        // Made on demand, and harmless when it already exists. Having a TMPDIR that nothing else
        // uses lets a test detect leftover temporary copies just by counting its entries.
        tmp.createDirectory();
        // TMPDIR is exported because the program must inherit it, whereas HOST is only expanded by
        // the shell. If the change of folder fails, exit 9 keeps the script from running, and
        // writing files, somewhere else.
        return hosting::runProcess ({ "sh", "-c", "HOST=" + shellQuoted (QUILLANE_HOST_EXE) + "; export TMPDIR="
                                                      + shellQuoted (tmp.getFullPathName()) + "; cd "
                                                      + shellQuoted (home.folder.getFullPathName()) + " || exit 9; " + script });
    }

    juce::String path (const juce::String& name) const { return home.file (name).getFullPathName(); }

    // The sound fills the first 0.1 s and the rest is silence. With the default length at 48000 Hz
    // that is 24000 frames, the last 19200 of them silent, which is more than the silence that
    // ends a tail.
    juce::File writeInput (const juce::String& name, int channels, double rate, double seconds = 0.5)
    {
        const auto file = home.file (name);
        EXPECT_TRUE (hosting::writeWav (file, hosting::makeBurst (channels, rate, 0.1, seconds), rate));
        return file;
    }

    // Needs at least one byte: replaceWithData deletes the file when given none, so an empty input
    // file has to be made with create() instead.
    juce::File writeBytes (const juce::String& name, const juce::MemoryBlock& bytes)
    {
        const auto file = home.file (name);
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        return file;
    }

    // Must stay declared before tmp. Members are initialised in order of declaration, and the path
    // of tmp is obtained from home.
    hosting::ScopedTempHome home;
    const juce::File tmp { home.file ("tmp") };
};
} // namespace

//==============================================================================
TEST_F (QuillaneHostCli, DescribeOffersMonoAndStereoOrWhatTheHostSupports)
{
    const auto standard = host ({ "describe" });
    ASSERT_EQ (standard.exitCode, 0) << standard.output;
    EXPECT_TRUE (standard.output.contains ("configurations      2"));
    EXPECT_TRUE (standard.output.contains ("mono -> mono, native 'jcbb'"));
    EXPECT_TRUE (standard.output.contains ("stereo -> stereo, native 'jccc'"));
    EXPECT_TRUE (standard.output.contains ("8 (reverb)"));

    // The program is told of a host that handles stereo and 5.1. Only the stereo layout is common
    // to both sides, so one configuration remains and the mono one disappears.
    const auto stereoOnly = host ({ "describe", "--stems", "stereo,5.1" });
    ASSERT_EQ (stereoOnly.exitCode, 0) << stereoOnly.output;
    EXPECT_TRUE (stereoOnly.output.contains ("configurations      1"));
    EXPECT_FALSE (stereoOnly.output.contains ("mono -> mono"));
}

TEST_F (QuillaneHostCli, DescribeShowsWhatAHostLearnsAsTextAndJson)
{
    const auto json = host ({ "describe", "--json", "--stems", "stereo" });
    ASSERT_EQ (json.exitCode, 0) << json.output;
    const auto root = juce::JSON::parse (json.output);
    ASSERT_TRUE (root.isObject()) << json.output;

    // The identity block is all there, the host's stems taken into account.
    EXPECT_EQ (root["effectId"].toString(), "com.Brackenfold.Quillane");
    // These identity values are literals and not read from the processor, so a new version number
    // or code in the plug-in has to be repeated here.
    EXPECT_EQ (root["version"].toString(), "3.1.7");
    EXPECT_EQ (root["productCode"].toString(), "bf4f");
    EXPECT_EQ (root["bypassParameter"]["name"].toString(), "Master Bypass");
    ASSERT_EQ (root["configurations"].size(), 1);
    EXPECT_EQ (root["configurations"][0]["nativePlugInId"].toString(), "jccc");

    // Parameters, tail and latency are what a host reads from an instance; the spring settings
    // start where a new instance starts.
    QuillaneAudioProcessor processor;
    const auto& parameters = processor.getParameters();
    // Fatal on a mismatch, since the loop below uses one index for both lists and its messages
    // would mean little once they were out of step.
    ASSERT_EQ (root["parameters"].size(), parameters.size());

    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto& p = *dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        const auto& entry = root["parameters"][i];
        const auto& range = p.getNormalisableRange();
        SCOPED_TRACE (p.getParameterID().toStdString());
        EXPECT_EQ ((int) entry["index"], i);
        EXPECT_EQ (entry["id"].toString(), p.getParameterID());
        EXPECT_EQ (entry["name"].toString(), p.getName (100));
        // JSON numbers are read as doubles while the ranges are floats. Narrowing to float before
        // comparing undoes the widening, so the values can be required to match exactly, without a
        // tolerance.
        EXPECT_EQ ((float) (double) entry["minimum"], range.start);
        EXPECT_EQ ((float) (double) entry["maximum"], range.end);
        // The processor keeps its default on the 0 to 1 scale and the listing shows it in the
        // parameter's own units, so it is converted first.
        EXPECT_EQ ((float) (double) entry["default"], p.convertFrom0to1 (p.getDefaultValue()));
        EXPECT_EQ ((float) (double) entry["step"], range.interval);
        EXPECT_EQ (entry["unit"].toString(), p.getLabel());
    }

    EXPECT_EQ ((double) root["tailSeconds"], processor.getTailLengthSeconds());
    EXPECT_EQ ((int) root["latencySamples"], processor.getLatencySamples());

    // The spring settings are properties of the state tree and not parameters, so there is no
    // range object to ask; the limits are written out here. Their start values do come from a new
    // processor, in the loop below.
    const struct { const char* id; float minimum, maximum; const char* unit; } springs[] {
        { "echotime1", 0, 1, "" }, { "echotime2", 0, 1, "" }, { "cutoff1", 3, 6, "kHz" },
        { "cutoff2", 3, 6, "kHz" }, { "spread1on", 0, 1, "" }, { "spread2on", 0, 1, "" },
    };
    ASSERT_EQ (root["springSettings"].size(), 6);

    for (int i = 0; i < 6; ++i)
    {
        const auto& entry = root["springSettings"][i];
        SCOPED_TRACE (springs[i].id);
        EXPECT_EQ (entry["id"].toString(), springs[i].id);
        EXPECT_EQ ((float) (double) entry["minimum"], springs[i].minimum);
        EXPECT_EQ ((float) (double) entry["maximum"], springs[i].maximum);
        EXPECT_EQ (entry["unit"].toString(), springs[i].unit);
        EXPECT_EQ ((float) (double) entry["start"], (float) (double) processor.parameters.state.getProperty (juce::Identifier (springs[i].id)));
    }

    // The text form carries the same rows after the identity block.
    const auto text = host ({ "describe" });
    ASSERT_EQ (text.exitCode, 0) << text.output;
    const auto lines = juce::StringArray::fromLines (text.output);
    // Finds the first line that has the key as its first or second word and returns it with the
    // column padding reduced to single spaces. Parameter rows begin with an index, so "predelay"
    // is the second word there, while "cutoff2" comes first in its row. A line that mentions the
    // key further on is passed over, and no match gives an empty string.
    auto row = [&lines] (const juce::String& key)
    {
        for (const auto& line : lines)
        {
            auto tokens = juce::StringArray::fromTokens (line, false);
            tokens.removeEmptyStrings();

            if (tokens.indexOf (key) >= 0 && tokens.indexOf (key) <= 1)
                return tokens.joinIntoString (" ");
        }

        return juce::String();
    };

    EXPECT_LT (text.output.indexOf ("configurations"), text.output.indexOf ("parameter list"));
    // The columns are index, id, name, minimum, maximum, default, step and unit, with a dash where
    // there is no unit. Indices count from 0, so the eighth parameter shows 7.
    EXPECT_EQ (row ("predelay"), "7 predelay Predelay 1 100 1 0.01 -");
    EXPECT_EQ (row ("band0"), "8 band0 Band0 -20 10 -5 0.01 -");
    // A spring setting has no index, name or step in its row, only minimum, maximum, start and
    // unit.
    EXPECT_EQ (row ("cutoff2"), "cutoff2 3 6 5.1 kHz");
    EXPECT_EQ (row ("spread1on"), "spread1on 0 1 0 switch: 0 off, 1 on");
    EXPECT_EQ (row ("tail"), "tail length " + juce::String (processor.getTailLengthSeconds()) + " s");
    EXPECT_EQ (row ("latency"), "latency 0 samples");
}

TEST_F (QuillaneHostCli, TestSignalRendersWithTheReverbTail)
{
    const auto result = host ({ "render", "--test-signal", path ("out.wav") });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_TRUE (result.output.isEmpty()) << result.output;   // not a terminal: no progress bar

    const auto out = hosting::readWav (home.file ("out.wav"));
    ASSERT_TRUE (out.ok);
    EXPECT_EQ (out.sampleRate, 48000.0);
    EXPECT_EQ (out.samples.getNumChannels(), 2);
    EXPECT_TRUE (hosting::allFinite (out.samples));
    EXPECT_GT (out.samples.getMagnitude (0, 48000 / 4), 0.01f);
    // The pluck has died away by 0.25 s; what sounds after that is the springs.
    EXPECT_GT (out.samples.getMagnitude (48000 / 2, 48000 / 2), 1.0e-3f);

    // The tail runs until the output has been silent a while, never past the tail the plug-in reports.
    const int signalFrames = 48000 * 3 / 2;
    const int tailFrames = (int) std::ceil (QuillaneAudioProcessor().getTailLengthSeconds() * 48000);
    ASSERT_GT (out.samples.getNumSamples(), signalFrames);
    ASSERT_LE (out.samples.getNumSamples(), signalFrames + tailFrames);

    // An output shorter than the limit can only have ended on silence, so it must close with
    // exactly 9600 silent frames. One that reached the limit may have been cut while still
    // sounding, so nothing is asked of its ending.
    if (out.samples.getNumSamples() < signalFrames + tailFrames)
        EXPECT_EQ (trailingSilentFrames (out.samples), (int) std::ceil (silenceToEndTail * 48000));

    // The same command gives the same file.
    ASSERT_EQ (host ({ "render", "--test-signal", path ("again.wav") }).exitCode, 0);
    expectSameAudio (out, hosting::readWav (home.file ("again.wav")));
}

TEST_F (QuillaneHostCli, FileRateAndLayoutAreHonoured)
{
    writeInput ("mono44.wav", 1, 44100.0);
    writeInput ("stereo48.wav", 2, 48000.0);

    // The expected length is the input plus one second at the output rate: 22050 + 44100 = 66150
    // frames for the mono file. With --rate 96000 the 24000 input frames stay as they are and the
    // second adds 96000, which shows that nothing was resampled. A block of 37 does not divide
    // 24000, so the last block is a short one.
    const struct { const char* in; int inputFrames; juce::StringArray extra; int channels; double rate; } cases[] {
        { "mono44.wav",   22050, {},                    2, 44100.0 },   // a mono file feeds both channels
        { "mono44.wav",   22050, { "--mono" },          1, 44100.0 },
        { "stereo48.wav", 24000, { "--mono" },          1, 48000.0 },   // mixed down
        { "stereo48.wav", 24000, { "--rate", "96000" }, 2, 96000.0 },   // same samples, told another rate
        { "stereo48.wav", 24000, { "--block", "37" },   2, 48000.0 },
    };

    for (const auto& c : cases)
    {
        // The springs ring far longer than a second, so the tail is the whole second asked for.
        juce::StringArray args { "render", path (c.in), path ("out.wav"), "--tail", "1" };
        args.addArray (c.extra);
        const auto result = host (args);
        ASSERT_EQ (result.exitCode, 0) << c.in << " " << c.extra.joinIntoString (" ") << ": " << result.output;

        const auto out = hosting::readWav (home.file ("out.wav"));
        EXPECT_EQ (out.samples.getNumChannels(), c.channels) << c.in;
        EXPECT_EQ (out.sampleRate, c.rate) << c.in;
        EXPECT_EQ (out.samples.getNumSamples(), c.inputFrames + (int) c.rate) << c.in;
        EXPECT_TRUE (hosting::allFinite (out.samples)) << c.in;
    }
}

TEST_F (QuillaneHostCli, BypassAndUnsupportedRatesPassTheInputThrough)
{
    const auto in = writeInput ("in.wav", 2, 48000.0);
    const auto input = hosting::readWav (in);

    // Both options must leave the samples untouched. The input's 19200 silent frames also cover
    // the silence needed to stop at either rate, 9600 frames at 48000 Hz and 4410 at 22050 Hz, so
    // the output may not be longer than the input.
    for (const juce::StringArray extra : { juce::StringArray { "--bypass" }, juce::StringArray { "--rate", "22050" } })
    {
        juce::StringArray args { "render", path ("in.wav"), path ("out.wav") };
        args.addArray (extra);
        const auto result = host (args);
        ASSERT_EQ (result.exitCode, 0) << result.output;

        // The input ends in 0.4 s of silence that came out silent: nothing is left to append.
        const auto out = hosting::readWav (home.file ("out.wav"));
        SCOPED_TRACE (extra.joinIntoString (" ").toStdString());
        EXPECT_EQ (out.samples.getNumSamples(), input.samples.getNumSamples());
        expectSameSamples (input.samples, out.samples, input.samples.getNumSamples());
    }
}

TEST_F (QuillaneHostCli, TailEndsAtSilenceOrAtItsLongestAllowed)
{
    // A burst that sounds up to its last sample, and a click at the very last sample.
    const double rate = 48000.0;
    ASSERT_TRUE (hosting::writeWav (home.file ("burst.wav"), hosting::makeBurst (2, rate, 0.25, 0.25), rate));
    juce::AudioBuffer<float> click (2, 4800);
    click.clear();
    click.setSample (0, 4799, 1.0f);
    click.setSample (1, 4799, 1.0f);
    ASSERT_TRUE (hosting::writeWav (home.file ("click.wav"), click, rate));

    const int silence = (int) std::ceil (silenceToEndTail * rate);
    // Serves as the limit in the cases that give no --tail, where the length reported by the
    // plug-in applies.
    const int reported = (int) std::ceil (QuillaneAudioProcessor().getTailLengthSeconds() * rate);
    enum Ending { atSilence, atLimit };

    // maxTail is the longest tail a case permits, in frames: --tail 0.3 allows 0.3 * 48000 =
    // 14400. The ending says whether silence or that limit must be what stopped the render. In the
    // dry cases the total is exactly 12000 + 9600 = 21600 frames, whatever the block size.
    const struct { const char* label; const char* in; juce::StringArray extra; int inputFrames, maxTail; Ending ending; } cases[] {
        // Without the springs the output falls silent with the input: the tail is the silence
        // alone, to the frame, wherever the blocks fall.
        { "dry only",          "burst.wav", { "--param", "springlevel=0" },                  12000, reported, atSilence },
        { "dry only, blocks",  "burst.wav", { "--param", "springlevel=0", "--block", "37" }, 12000, reported, atSilence },
        // Heavy damping rings out well within 30 s.
        { "rings out",         "burst.wav", { "--param", "damping=100", "--tail", "30" },    12000, 30 * 48000, atSilence },
        { "cut at the limit",  "burst.wav", { "--tail", "0.3" },                     12000, 14400, atLimit },
        { "no tail",           "burst.wav", { "--tail", "0" },                       12000, 0, atLimit },
        // The click is still inside the longest predelay when the input ends, with nothing of
        // it in the output yet: the tail must wait for it.
        { "inside predelay",   "click.wav", { "--param", "inputlevel=0", "--param", "predelay=100", "--tail", "0.5" },
                                                                                      4800, 24000, atLimit },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        juce::StringArray args { "render", path (c.in), path ("out.wav") };
        args.addArray (c.extra);
        const auto result = host (args);
        ASSERT_EQ (result.exitCode, 0) << result.output;

        const auto out = hosting::readWav (home.file ("out.wav"));
        ASSERT_TRUE (out.ok);
        const int frames = out.samples.getNumSamples();
        EXPECT_GE (frames, c.inputFrames);
        EXPECT_LE (frames, c.inputFrames + c.maxTail);

        if (c.ending == atLimit)
        {
            EXPECT_EQ (frames, c.inputFrames + c.maxTail);
            // Had there been 9600 silent frames already, the render should have stopped before the
            // limit, so fewer must be present.
            EXPECT_LT (trailingSilentFrames (out.samples), silence);
        }
        else
        {
            // Strictly below the limit, so that an output which merely ran out of allowed time
            // cannot pass for one that fell silent.
            EXPECT_LT (frames, c.inputFrames + c.maxTail);
            EXPECT_EQ (trailingSilentFrames (out.samples), silence);
        }

        // The dry cases pin the length to the frame. With the springs sounding, only a tail of
        // more than a second is required, which shows that the render didn't stop on the input's
        // end alone.
        if (juce::String (c.label).startsWith ("dry only"))
            EXPECT_EQ (frames, c.inputFrames + silence);
        else if (c.ending == atSilence)
            EXPECT_GT (frames, c.inputFrames + 48000);
    }
}

TEST_F (QuillaneHostCli, StateChunkRoundTripsThroughRenders)
{
    ASSERT_EQ (host ({ "render", "--test-signal", path ("a.wav"), "--param", "drive=40", "--param", "balance=-0.5",
                       "--state-out", path ("a.state") }).exitCode, 0);
    // The second render gets its settings from the saved state alone, with no --param. Byte-equal
    // chunks then show that nothing was lost or altered on the way in and out again.
    ASSERT_EQ (host ({ "render", "--test-signal", path ("b.wav"), "--state-in", path ("a.state"),
                       "--state-out", path ("b.state") }).exitCode, 0);

    juce::MemoryBlock a, b;
    ASSERT_TRUE (home.file ("a.state").loadFileAsData (a));
    ASSERT_TRUE (home.file ("b.state").loadFileAsData (b));
    EXPECT_EQ (a, b);
    // Guards the subtraction below. The chunk has 8 bytes in front of its XML text, a four-byte
    // tag and a four-byte length, and one closing byte after it, 9 that are not text.
    ASSERT_GT (a.getSize(), 9u);
    // The closing quote of the value is left out of the search on purpose: both 40 and 40.0 are
    // matched.
    EXPECT_TRUE (juce::String::fromUTF8 ((const char*) a.getData() + 8, (int) a.getSize() - 9).contains ("\"drive\" value=\"40"));
    EXPECT_TRUE (juce::String::fromUTF8 ((const char*) a.getData() + 8, (int) a.getSize() - 9).contains ("\"balance\" value=\"-0.5"));
}

TEST_F (QuillaneHostCli, SpringSettingsAreSetAsTheEditorSetsThem)
{
    writeInput ("in.wav", 2, 48000.0, 0.3);
    // Uses EXPECT because a function that returns a value cannot contain ASSERT. The --tail is the
    // same in all these renders, so their outputs can be compared frame by frame.
    auto render = [this] (const juce::String& out, juce::StringArray extra)
    {
        juce::StringArray args { "render", path ("in.wav"), path (out), "--tail", "0.3" };
        args.addArray (extra);
        const auto result = host (args);
        EXPECT_EQ (result.exitCode, 0) << extra.joinIntoString (" ") << ": " << result.output;
        return hosting::readWav (home.file (out));
    };

    const auto plain = render ("plain.wav", {});

    // The start values, written as the editor writes them, change nothing: no redesign, no fade.
    expectSameAudio (plain, render ("same.wav", { "--set", "echotime1=0.8", "--set", "echotime2=0.7",
                                                  "--set", "cutoff1=5.5", "--set", "cutoff2=5.1",
                                                  "--set", "spread1on=0", "--set", "spread2on=0" }));

    // Each value differs from its setting's start value and is given alone, so a setting that had
    // no effect cannot hide behind another.
    for (const auto* setting : { "echotime1=0.2", "echotime2=1", "cutoff1=3", "cutoff2=6", "spread1on=1", "spread2on=1" })
    {
        SCOPED_TRACE (setting);
        const auto changed = render ("changed.wav", { "--set", setting });
        ASSERT_EQ (changed.samples.getNumSamples(), plain.samples.getNumSamples());
        int differences = 0;

        // Counts differing samples in the first channel and does not stop at one. There are at
        // most 28800 frames, 0.3 s of input and 0.3 s of tail, and more than 1000 must differ, so
        // a brief disturbance is not enough.
        for (int i = 0; i < plain.samples.getNumSamples(); ++i)
            differences += changed.samples.getSample (0, i) != plain.samples.getSample (0, i) ? 1 : 0;

        EXPECT_GT (differences, 1000);
    }

    // Stored as the editor stores them: widened single precision, and the switches as integers.
    ASSERT_EQ (host ({ "render", path ("in.wav"), path ("x.wav"), "--tail", "0", "--set", "echotime1=0.2",
                       "--set", "spread2on=1", "--state-out", path ("x.state") }).exitCode, 0);
    juce::MemoryBlock chunk;
    ASSERT_TRUE (home.file ("x.state").loadFileAsData (chunk));
    const auto xml = juce::String::fromUTF8 ((const char*) chunk.getData() + 8, (int) chunk.getSize() - 9);
    // 0.2 has no exact float. Stored as a float and widened to double it prints as
    // 0.2000000029802322, while a value kept in double precision all along would print as 0.2.
    EXPECT_TRUE (xml.contains ("echotime1=\"0.2000000029802322\"")) << xml;
    EXPECT_TRUE (xml.contains ("spread2on=\"1\"")) << xml;
}

TEST_F (QuillaneHostCli, PresetsAreListedAsTheMenuShowsThemAndFoundByName)
{
    // Listing in a fresh HOME finds the factory presets, as the plug-in writes them on load.
    const auto listed = host ({ "presets" });
    ASSERT_EQ (listed.exitCode, 0) << listed.output;
    // Looked up only after the program has run, because the folder doesn't exist in a fresh HOME
    // until then. More than one preset is required since the second one is used by name below.
    const auto presets = home.folder.getChildFile (".config/Brackenfold/Quillane/Presets");
    const auto files = PresetFiles::listPresetFiles (presets);
    ASSERT_GT (files.size(), 1);

    juce::StringArray expected { "presets folder      " + presets.getFullPathName() };

    for (int i = 0; i < files.size(); ++i)
        expected.add (juce::String (i + 1).paddedLeft (' ', 4) + "  " + PresetFiles::getPresetName (files[i]));

    // Compared as whole lines, so order, numbering and spacing all count: the first preset must
    // read as "   1  " followed by its name. Trimming the end removes the last line break, which
    // could otherwise add an empty line to the list.
    EXPECT_EQ (juce::StringArray::fromLines (listed.output.trimEnd()), expected);

    const auto name = PresetFiles::getPresetName (files[1]);
    ASSERT_EQ (host ({ "render", "--test-signal", path ("plain.wav") }).exitCode, 0);
    const auto loaded = host ({ "render", "--test-signal", path ("preset.wav"), "--preset", name });
    ASSERT_EQ (loaded.exitCode, 0) << loaded.output;
    // A different peak in the first 48000 frames shows that the preset reached the sound and was
    // not just accepted by name. The 72000-frame test signal guarantees that many frames in both
    // files.
    EXPECT_NE (hosting::readWav (home.file ("preset.wav")).samples.getMagnitude (0, 0, 48000),
               hosting::readWav (home.file ("plain.wav")).samples.getMagnitude (0, 0, 48000)) << name;

    // A name that is nearly right is answered with the right one first.
    const auto typo = host ({ "render", "--test-signal", path ("x.wav"), "--preset", name.toLowerCase().dropLastCharacters (1) });
    EXPECT_EQ (typo.exitCode, 1) << typo.output;
    EXPECT_TRUE (typo.output.contains ("; closest: '" + name + "'")) << typo.output;
    EXPECT_EQ (typo.output.trimEnd().indexOfChar ('\n'), -1) << typo.output;

    // A hand-edited value that is not a number is refused rather than handed to the parameter.
    ASSERT_TRUE (presets.getChildFile ("Broken.bfpreset")
                     .replaceWithText (files[0].loadFileAsString().replace ("id=\"drive\" value=\"", "id=\"drive\" value=\"nan")));
    const auto broken = host ({ "render", "--test-signal", path ("x.wav"), "--preset", "Broken" });
    EXPECT_EQ (broken.exitCode, 1) << broken.output;
    EXPECT_TRUE (broken.output.contains ("not a number")) << broken.output;

    // A tree that lacks a parameter is refused as the presets menu refuses it, so no state saved
    // afterwards holds a parameter without its value.
    auto partial = juce::parseXML (files[0]);
    ASSERT_NE (partial, nullptr);
    partial->removeChildElement (partial->getChildByAttribute ("id", "predelay"), true);
    ASSERT_TRUE (partial->writeTo (presets.getChildFile ("Partial.bfpreset")));
    // --state-out is given so that the refusal can be seen to come before anything is saved: the
    // state file must not exist afterwards.
    const auto lacking = host ({ "render", "--test-signal", path ("x.wav"), "--preset", "Partial",
                                 "--state-out", path ("partial.state") });
    EXPECT_EQ (lacking.exitCode, 1) << lacking.output;
    EXPECT_TRUE (lacking.output.contains ("not a whole Quillane preset")) << lacking.output;
    EXPECT_FALSE (home.file ("partial.state").exists());

    // A preset-looking file outside the folder is never reached through the name.
    ASSERT_TRUE (home.file ("Outside.bfpreset").replaceWithText (files[0].loadFileAsString()));

    // From the presets folder, four steps up lead back to HOME, so the first name would point
    // exactly at the file written above if it were joined as a path. The same answer is expected
    // for all four names.
    for (auto* hostile : { "../../../../Outside", "Nope", "/etc/passwd", "Outside" })
    {
        const auto result = host ({ "render", "--test-signal", path ("x.wav"), "--preset", hostile });
        EXPECT_EQ (result.exitCode, 1) << hostile << ": " << result.output;
        EXPECT_TRUE (result.output.contains ("no preset named")) << hostile << ": " << result.output;
        EXPECT_FALSE (home.file ("x.wav").exists()) << hostile;
    }
}

TEST_F (QuillaneHostCli, WavsArePipedThroughStandardInputAndOutput)
{
    // sox carries samples as 32-bit integers inside, so the WAV it pipes in holds 16-bit ones,
    // which it passes on unchanged.
    ASSERT_TRUE (hosting::writeWav (home.file ("in.wav"), hosting::makeBurst (2, 48000.0, 0.1, 0.3), 48000.0));
    ASSERT_TRUE (hosting::writeWav (home.file ("in16.wav"), hosting::makeBurst (2, 48000.0, 0.1, 0.3), 48000.0, 16));
    ASSERT_EQ (host ({ "render", path ("in.wav"), path ("file.wav"), "--tail", "0.5" }).exitCode, 0);
    ASSERT_EQ (host ({ "render", path ("in16.wav"), path ("file16.wav"), "--tail", "0.5" }).exitCode, 0);
    // One named pipe serves all the cases that need one. It has to survive them, which the case
    // writing into it checks with test -p.
    ASSERT_EQ (shell ("mkfifo fifo").exitCode, 0);

    // Who waits on a named pipe for the other end is told so; the other end starts only once
    // the note is there.
    const juce::String waitForNote = "until grep -q waiting err.txt; do sleep 0.05; done; ";

    // Opening a named pipe blocks until its other end is opened, so one side always runs in the
    // background. Those scripts keep the program's exit code in s, or wait for its process,
    // because a plain wait would hide it. A pipeline reports only its last command, so there a
    // failure shows in err.txt or in the audio.
    const struct { const char* label; juce::String script; const char* reference; float tolerance; const char* messages; } cases[] {
        { "pipes",             "cat in.wav | $HOST render - - --tail 0.5 2>err.txt | cat > out.wav", "file.wav", 0.0f, "" },
        { "redirections",      "$HOST render - - --tail 0.5 < in.wav > out.wav 2>err.txt", "file.wav", 0.0f, "" },
        { "named pipe",        "cat in.wav > fifo & $HOST render fifo out.wav --tail 0.5 2>err.txt; s=$?; wait; exit $s",
                               "file.wav", 0.0f, "" },
        { "named pipe, late",  ": > err.txt; $HOST render fifo out.wav --tail 0.5 2>err.txt & h=$!; " + waitForNote
                                   + "cat in.wav > fifo; wait $h",
                               "file.wav", 0.0f, "quillane-host: waiting for something to write into 'fifo'\n" },
        // Written into, not replaced by a file.
        { "named pipe out",    "cat fifo > out.wav & $HOST render in.wav fifo --tail 0.5 2>err.txt; s=$?; wait; test -p fifo && exit $s",
                               "file.wav", 0.0f, "" },
        { "named pipe out, late", ": > err.txt; $HOST render in.wav fifo --tail 0.5 2>err.txt & h=$!; " + waitForNote
                                      + "cat fifo > out.wav; wait $h",
                               "file.wav", 0.0f, "quillane-host: waiting for something to read from 'fifo'\n" },
        // sox writes a stream with the lengths unset, and reading the result back it must not
        // warn; what it writes out again has passed through its 32-bit integers (a float step).
        { "sox on both sides", "sox in16.wav -t wav - | $HOST render - - --tail 0.5 2>err.txt | sox -t wav - -t wav out.wav 2>>err.txt",
                               "file16.wav", 1.0e-7f, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // Removed before each case, so audio left by an earlier one cannot satisfy the comparison.
        home.file ("out.wav").deleteFile();
        const auto result = shell (c.script);
        ASSERT_EQ (result.exitCode, 0) << result.output;
        EXPECT_EQ (home.file ("err.txt").loadFileAsString(), c.messages);
        const auto piped = hosting::readWav (home.file ("out.wav"));
        const auto reference = hosting::readWav (home.file (c.reference));
        ASSERT_TRUE (piped.ok && reference.ok);
        ASSERT_EQ (piped.samples.getNumSamples(), reference.samples.getNumSamples());
        EXPECT_EQ (piped.sampleRate, reference.sampleRate);

        // A tolerance of 0 means bit for bit; only the sox case is allowed a small difference.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < piped.samples.getNumSamples(); ++i)
                ASSERT_NEAR (piped.samples.getSample (ch, i), reference.samples.getSample (ch, i), c.tolerance) << ch << " " << i;

        EXPECT_EQ (tmp.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);   // no copies left behind
    }

    // A reader that stops early is a failure, said once, and leaves no copy behind.
    const auto closed = shell ("$HOST render in.wav - --tail 0.5 | head -c 100 > head.out");
    EXPECT_EQ (closed.output, "quillane-host: error: cannot write to standard output: Broken pipe\n");
    EXPECT_EQ (tmp.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (QuillaneHostCli, OutputIsAStandardFloatWavThatToolsReadWithoutWarnings)
{
    writeInput ("in.wav", 1, 44100.0, 0.2);
    ASSERT_EQ (host ({ "render", path ("in.wav"), path ("out.wav"), "--tail", "0.1" }).exitCode, 0);

    juce::MemoryBlock bytes;
    ASSERT_TRUE (home.file ("out.wav").loadFileAsData (bytes));
    const auto layout = readLayout (bytes);
    EXPECT_EQ (layout.fmtBytes, 18);          // the format chunk with its (empty) extension
    EXPECT_EQ (layout.formatTag, 3);          // IEEE float
    EXPECT_EQ (layout.extensionBytes, 0);
    EXPECT_EQ (layout.channels, 2);
    EXPECT_EQ (layout.bits, 32);
    // 0.2 s of input and 0.1 s of tail at 44100 Hz are 8820 + 4410 = 13230 frames. Each takes 8
    // bytes, two channels of four bytes, so the data chunk should hold 105840.
    EXPECT_EQ (layout.factFrames, (44100 * 3) / 10);
    EXPECT_EQ (layout.dataBytes, layout.factFrames * 8);

    // grep lets through only lines that speak of warnings or failures, and soxi then prints the
    // frame count. The whole output equals that bare number only if there was nothing to complain
    // about.
    const auto sox = shell ("sox out.wav -n stat 2>&1 | grep -i -e warn -e fail; soxi -s out.wav");
    EXPECT_EQ (sox.output.trim(), juce::String (layout.factFrames)) << sox.output;

    const auto juce = hosting::readWav (home.file ("out.wav"));
    ASSERT_TRUE (juce.ok);
    EXPECT_EQ (juce.samples.getNumSamples(), layout.factFrames);
}

TEST_F (QuillaneHostCli, SupportedEncodingsAreReadAsTheFrameworkReadsThem)
{
    // Eight samples of a stereo ramp in every encoding read; bypassed renders give them back.
    juce::AudioBuffer<float> ramp (2, 8);

    for (int i = 0; i < 8; ++i)
    {
        // Both channels stay inside -1 to 1, so no encoding clips them: the first climbs from -0.9
        // to 0.71, the second falls from 0.7 to -0.63. Since they run in opposite directions,
        // swapped channels would be noticed.
        ramp.setSample (0, i, -0.9f + 0.23f * (float) i);
        ramp.setSample (1, i, 0.7f - 0.19f * (float) i);
    }

    for (int bits : { 8, 16, 24, 32 })   // the framework writes 32 bits as float
        ASSERT_TRUE (hosting::writeWav (home.file ("juce" + juce::String (bits) + ".wav"), ramp, 48000.0, bits));

    juce::MemoryOutputStream pcm32, pcm16;

    for (int i = 0; i < 8; ++i)
        for (int ch = 0; ch < 2; ++ch)
        {
            // The scaling is done in double precision; in single precision 2147483647 would be
            // rounded up to a value that no longer fits an int. The inner loop runs over the
            // channels because WAV data is stored frame by frame.
            pcm32.writeInt ((int) std::lround (ramp.getSample (ch, i) * 2147483647.0));
            pcm16.writeShort ((short) std::lround (ramp.getSample (ch, i) * 32767.0));
        }

    writeBytes ("pcm32.wav", makeWav ({ 1, 2, 48000, 32 }, pcm32.getMemoryBlock()));
    writeBytes ("extensible16.wav", makeWav ({ 1, 2, 48000, 16, -1, true }, pcm16.getMemoryBlock()));

    for (const auto* name : { "juce8.wav", "juce16.wav", "juce24.wav", "juce32.wav", "pcm32.wav", "extensible16.wav" })
    {
        SCOPED_TRACE (name);
        const auto result = host ({ "render", path (name), path ("out.wav"), "--bypass", "--tail", "0" });
        ASSERT_EQ (result.exitCode, 0) << result.output;
        EXPECT_EQ (result.output, "");
        // The reference is the framework's own reading of the same input file and not the ramp, so
        // the rounding of the 8-bit and 16-bit encodings affects both sides equally and the match
        // can be exact.
        expectSameAudio (hosting::readWav (home.file (name)), hosting::readWav (home.file ("out.wav")));
    }
}

TEST_F (QuillaneHostCli, NonFiniteSamplesRenderWithOneWarningThatCountsThem)
{
    const float inf = std::numeric_limits<float>::infinity();
    // Five mono samples, three of them not finite: one NaN and two infinities. The whole output is
    // compared with the one warning, so a second line or another count fails.
    writeBytes ("nan.wav", makeWav ({}, floatSamples ({ 0.5f, std::nanf (""), inf, -inf, 0.25f })));

    const auto result = host ({ "render", path ("nan.wav"), path ("out.wav"), "--tail", "0.1" });
    EXPECT_EQ (result.exitCode, 0) << result.output;
    EXPECT_EQ (result.output, "quillane-host: warning: '" + path ("nan.wav")
                                  + "' holds 3 samples that are NaN or infinite; they were rendered as a host would pass them on\n");
    // Only readability is asked for; the samples themselves may be non-finite after such an input.
    EXPECT_TRUE (hosting::readWav (home.file ("out.wav")).ok);
}

TEST_F (QuillaneHostCli, BadInputGivesOneLineAndNonZeroExitWithoutOutput)
{
    writeInput ("ok.wav", 2, 48000.0);
    writeInput ("quad.wav", 4, 48000.0);
    ASSERT_TRUE (home.file ("text.wav").replaceWithText ("this is not audio"));
    ASSERT_TRUE (home.file ("garbage.state").replaceWithText ("VC2!junk"));
    ASSERT_TRUE (home.file ("folder.wav").createDirectory());
    ASSERT_TRUE (home.file ("empty.wav").create());

    // A chunk whose text is not UTF-8 and ends inside a multi-byte sequence.
    {
        const char text[] = "<APVTSQuillanepluginin echotime1=\"\xff\xfe\"/>\xe2\x82";
        juce::MemoryOutputStream chunk;
        chunk.write ("VC2!", 4);
        // The size leaves out the string's terminating zero, which isn't written either, so the
        // text really stops after two bytes of a three-byte sequence.
        chunk.writeInt ((int) sizeof (text) - 1);
        chunk.write (text, sizeof (text) - 1);
        ASSERT_TRUE (home.file ("notutf8.state").replaceWithData (chunk.getData(), chunk.getDataSize()));
    }

    // A chunk the reader takes but the processor refuses: its tree, once completed with the
    // parameters, would save a state too large to read back.
    {
        juce::XmlElement crowded ("APVTSQuillanepluginin");

        // Ten below the reader's limit, so the chunk as written stays within the permitted number
        // of attributes.
        for (int i = 0; i < QuillaneStateXml::maxAttributes - 10; ++i)
            crowded.setAttribute ("a" + juce::String (i), 1);

        juce::MemoryBlock chunk;
        juce::AudioProcessor::copyXmlToBinary (crowded, chunk);
        ASSERT_TRUE (home.file ("crowded.state").replaceWithData (chunk.getData(), chunk.getSize()));
    }

    // A WAV whose data chunk claims far more than the file holds.
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (home.file ("ok.wav").loadFileAsData (bytes));
        // Keeps the first quarter of the file, header included. The header still declares all
        // 24000 frames, which is the figure the error message must quote.
        bytes.setSize (bytes.getSize() / 4);
        ASSERT_TRUE (home.file ("cut.wav").replaceWithData (bytes.getData(), bytes.getSize()));
    }

    // Valid files in encodings that are not read, and headers with absurd fields.
    const auto frames = floatSamples ({ 0.1f, 0.2f, 0.3f, 0.4f });
    // All of these share the same 16 bytes of data; only the header differs, so each refusal can
    // be traced to its declared fields.
    writeBytes ("double.wav",    makeWav ({ 3, 1, 48000, 64 }, frames));
    writeBytes ("alaw.wav",      makeWav ({ 6, 1, 48000, 8 }, frames));
    writeBytes ("mulaw.wav",     makeWav ({ 7, 2, 48000, 8 }, frames));
    writeBytes ("half.wav",      makeWav ({ 3, 2, 48000, 16 }, frames));
    writeBytes ("pcm64.wav",     makeWav ({ 1, 1, 48000, 64 }, frames));
    // The frame size of 4 is given explicitly here and for the 999-bit file, so that the channel
    // count or the bit depth is the one field that is wrong.
    writeBytes ("nochannels.wav", makeWav ({ 3, 0, 48000, 32, 4 }, frames));
    writeBytes ("rate0.wav",     makeWav ({ 3, 1, 0, 32 }, frames));
    writeBytes ("bits.wav",      makeWav ({ 3, 1, 48000, 999, 4 }, frames));
    writeBytes ("align.wav",     makeWav ({ 3, 2, 48000, 32, 0 }, frames));
    // At 4 bytes a frame, the declared 4294967280 bytes come to 1073741820 frames, while the four
    // real samples make 4. Both numbers appear in the expected message.
    writeBytes ("huge.wav",      makeWav ({ 3, 1, 48000, 32, -1, false, 0xfffffff0 }, frames));
    writeBytes ("noframes.wav",  makeWav ({}, {}));
    ASSERT_EQ (shell ("sox -n -r 48000 aiff.aiff synth 0.01 sine 440").exitCode, 0);

    const auto ok = path ("ok.wav");
    const auto out = path ("out.wav");
    const juce::String unsupported = "; supported: 8/16/24/32-bit PCM, 32-bit float";

    // Exit code 1 stands for a file, state or output that cannot be used, and 2 for a command line
    // that is wrong in itself. The message is only a fragment that the single error line must
    // contain, so the rest of its wording is free.
    const struct { juce::StringArray args; int exitCode; juce::String message; } cases[] {
        { { "render", path ("missing.wav"), out },                        1, "no such file" },
        { { "render", path ("folder.wav"), out },                         1, "'" + path ("folder.wav") + "': it is a directory" },
        { { "render", path ("text.wav"), out },                           1, "not a WAV file" },
        { { "render", path ("aiff.aiff"), out },                          1, "not a WAV file but AIFF" },
        { { "render", path ("empty.wav"), out },                          1, "it is empty" },
        { { "render", path ("noframes.wav"), out },                       1, "holds no audio (0 frames)" },
        { { "render", path ("quad.wav"), out },                           1, "4 channels" },
        { { "render", path ("nochannels.wav"), out },                     1, "declares 0 channels" },
        { { "render", path ("rate0.wav"), out },                          1, "unusable sample rate of 0 Hz" },
        { { "render", path ("bits.wav"), out },                           1, "malformed WAV: it declares 999 bits per sample" },
        { { "render", path ("align.wav"), out },                          1, "frames of 0 bytes, but 2 channels of 32 bits take 8" },
        { { "render", path ("cut.wav"), out },                            1, "malformed WAV: its data chunk declares 24000 frames but the file holds" },
        { { "render", path ("huge.wav"), out },                           1, "declares 1073741820 frames but the file holds 4" },
        { { "render", path ("double.wav"), out },                         1, "unsupported WAV encoding (64-bit float)" + unsupported },
        { { "render", path ("alaw.wav"), out },                           1, "unsupported WAV encoding (A-law)" + unsupported },
        { { "render", path ("mulaw.wav"), out },                          1, juce::String::fromUTF8 ("unsupported WAV encoding (\xc2\xb5-law)") + unsupported },
        { { "render", path ("half.wav"), out },                           1, "unsupported WAV encoding (16-bit float)" + unsupported },
        { { "render", path ("pcm64.wav"), out },                          1, "unsupported WAV encoding (64-bit PCM)" + unsupported },
        { { "render", ok, out, "--state-in", path ("garbage.state") },    1, "not a Quillane state chunk" },
        { { "render", ok, out, "--state-in", path ("none.state") },       1, "no such file" },
        { { "render", ok, out, "--state-in", path ("notutf8.state") },    1, "not a Quillane state chunk" },
        { { "render", ok, out, "--state-in", path ("crowded.state") },    1, "not a Quillane state chunk" },
        { { "render", ok, out, "--state-in", path ("folder.wav") },       1, "it is a directory" },
        { { "render", ok, out, "--state-in", "/dev/zero" },               1, "'/dev/zero' is too large to be a state chunk" },
        { { "render", ok, out, "--param", "sparkle=3" },                  2, "unknown parameter 'sparkle'" },
        { { "render", ok, out, "--param", "drive=101" },                  2, "outside 0 to 100" },
        { { "render", ok, out, "--param", "predelay=0.5" },               2, "outside 1 to 100" },
        { { "render", ok, out, "--param", "drive=4x" },                   2, "not a number" },
        { { "render", ok, out, "--param", "drive=nan" },                  2, "not a number" },
        { { "render", ok, out, "--param", "drive" },                      2, "ID=VALUE" },
        { { "render", ok, out, "--param", "cutoff1=4" },                  2, "'cutoff1' is a spring setting: use --set" },
        { { "render", ok, out, "--set", "echotime3=0.5" },
              2, "unknown spring setting 'echotime3' (known: echotime1, echotime2, cutoff1, cutoff2, spread1on, spread2on)" },
        { { "render", ok, out, "--set", "drive=4" },                      2, "'drive' is a parameter: use --param" },
        { { "render", ok, out, "--set", "cutoff1=2.99" },                 2, "--set cutoff1=2.99 is outside 3 to 6 kHz" },
        { { "render", ok, out, "--set", "echotime2=1.01" },               2, "--set echotime2=1.01 is outside 0 to 1" },
        { { "render", ok, out, "--set", "spread1on=0.5" },                2, "a spread switch is 0 (off) or 1 (on)" },
        { { "render", ok, out, "--set", "spread2on=on" },                 2, "not a number" },
        { { "render", ok, out, "--set", "echotime1" },                    2, "ID=VALUE" },
        { { "render", ok, out, "--block", "0" },                          2, "--block" },
        { { "render", ok, out, "--block", "1.5" },                        2, "--block" },
        { { "render", ok, out, "--rate", "fast" },                        2, "--rate" },
        { { "render", ok, out, "--rate", "44100.5" },                     2, "whole number" },
        { { "render", ok, out, "--rate" },                                2, "needs a value" },
        { { "render", ok, out, "--tail", "-1" },                          2, "--tail '-1' is not a length from 0 to 3600 seconds" },
        { { "render", ok, out, "--tail", "inf" },                         2, "--tail" },
        { { "render", ok, out, "--loud" },                                2, "unknown render option" },
        { { "render", ok },                                               2, "render needs" },
        { { "render", ok, ok },                                           2, "same file" },
        { { "render", ok, path ("folder.wav") },                          1, "cannot write '" + path ("folder.wav") + "': it is a directory" },
        { { "describe", "--stems", "mono,octo" },                         2, "unknown stem format 'octo'" },
        { { "presets", "--all" },                                         2, "presets takes no options" },
        { { "mix" },                                                      2, "unknown command" },
        { { "render", ok, path ("no/such/folder/out.wav") },              1, "cannot write '" + path ("no/such/folder/out.wav") + "': No such file or directory" },
    };

    // A program that hangs would otherwise look like one more wrong exit code, so the timeout is
    // checked separately; endless inputs such as /dev/zero make that a real possibility. Trailing
    // white space is trimmed before looking for a line break, since the message ends with one.
    auto expectOneLineError = [] (const hosting::ProcessResult& result, int exitCode, const juce::String& message,
                                  const std::string& label)
    {
        EXPECT_FALSE (result.timedOut) << label;
        EXPECT_EQ (result.exitCode, exitCode) << label << "\n" << result.output;
        EXPECT_TRUE (result.output.startsWith ("quillane-host: error: ")) << label << "\n" << result.output;
        EXPECT_TRUE (result.output.contains (message)) << label << "\n" << result.output;
        EXPECT_EQ (result.output.trimEnd().indexOfChar ('\n'), -1) << label << "\n" << result.output;
    };

    for (const auto& c : cases)
    {
        const auto label = c.args.joinIntoString (" ").toStdString();
        expectOneLineError (host (c.args), c.exitCode, c.message, label);
        // No case here may produce the output file. Nothing removes it between cases, so if one
        // did, every later case would report it too, and the first label printed is the one to
        // look at.
        EXPECT_FALSE (home.file ("out.wav").exists()) << label;
    }

    // Empty names (which only a shell passes on), standard input that holds nothing or no WAV,
    // an endless device, standard streams the caller closed, and a full disk behind standard output.
    const struct { const char* script; int exitCode; const char* message; } shellCases[] {
        { "$HOST render '' out.wav",                           2, "empty file name" },
        { "$HOST render ok.wav ''",                            2, "empty file name" },
        { "$HOST render --test-signal ''",                     2, "empty file name" },
        { "$HOST render ok.wav out.wav --state-out ''",        2, "--state-out was given an empty name" },
        { "$HOST render - out.wav < empty.wav",                1, "cannot read standard input: it is empty" },
        { "$HOST render - - < text.wav > out.wav",             1, "cannot read standard input: it is not a WAV file" },
        { "$HOST render /dev/zero out.wav",                    1, "'/dev/zero': it is not a WAV file" },
        { "$HOST render - out.wav <&-",                        1, "cannot read standard input: it is empty" },
        { "$HOST render ok.wav - --tail 0 >&-",                1, "cannot write to standard output: Bad file descriptor" },
        { "$HOST describe > /dev/full",                        1, "cannot write to standard output: No space left on device" },
        { "$HOST render --test-signal out.wav --set \"$(printf 'cut\\300\\200off1=4')\"", 2, "argument 5 is not valid UTF-8" },
    };

    for (const auto& c : shellCases)
    {
        expectOneLineError (shell (c.script), c.exitCode, c.message, c.script);
        // A file that doesn't exist also has size 0, so one check covers both the case where the
        // shell created it and those where nobody did. Deleting it afterwards gives the next
        // script a clean start.
        EXPECT_EQ (home.file ("out.wav").getSize(), 0) << c.script;   // the shell may have made it, empty
        home.file ("out.wav").deleteFile();
    }
}

TEST_F (QuillaneHostCli, LongRenderShowsProgressOnATerminalOnly)
{
    writeInput ("long.wav", 1, 8000.0, 31.0);   // a low rate keeps the render quick; it passes through
    // script takes the command as one string and passes it to a shell, so the paths are quoted
    // here, unlike the separate arguments given to host().
    const auto command = juce::String (QUILLANE_HOST_EXE).quoted() + " render " + path ("long.wav").quoted()
                         + " " + path ("out.wav").quoted() + " --mono";

    // script(1) gives the program a terminal of its own.
    const auto onTerminal = hosting::runProcess ({ "script", "-qec", command, "/dev/null" });
    ASSERT_EQ (onTerminal.exitCode, 0) << onTerminal.output;
    EXPECT_TRUE (onTerminal.output.contains ("] 100%")) << onTerminal.output;

    // The same render without a terminal. No percent sign may appear at all, so that logs and
    // pipes are not filled with progress updates.
    const auto piped = host ({ "render", path ("long.wav"), path ("out.wav"), "--mono" });
    ASSERT_EQ (piped.exitCode, 0) << piped.output;
    EXPECT_FALSE (piped.output.contains ("%")) << piped.output;
}

TEST_F (QuillaneHostCli, HelpNamesEveryOptionAndSpringSetting)
{
    const auto help = host ({ "--help" });
    ASSERT_EQ (help.exitCode, 0);

    // Matched as plain text with upper and lower case distinguished, and checked with EXPECT so
    // that one run names every missing word. An option or spring setting added to the program
    // should be added here as well, as nothing else compares the help with the options that exist.
    for (const auto* word : { "describe", "--json", "--stems", "presets", "render", "--test-signal", "--rate", "--block",
                              "--mono", "--param", "--set", "--preset", "--state-in", "--state-out", "--tail", "--bypass",
                              "echotime1", "echotime2", "cutoff1", "cutoff2", "spread1on", "spread2on", "inputlevel",
                              "band0 to band6", "standard input", "standard output", "progress bar", "exit codes",
                              "44100, 48000", "passes the audio", "200 ms" })
        EXPECT_TRUE (help.output.contains (word)) << word;
}
