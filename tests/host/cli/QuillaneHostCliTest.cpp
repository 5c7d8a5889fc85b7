#include <gtest/gtest.h>
#include "HostingTestSupport.h"
#include "QuillaneAudioProcessor.h"
#include <cmath>

namespace
{
//==============================================================================
/** A temporary HOME with the input files the render tests feed to quillane-host. */
class QuillaneHostCli : public ::testing::Test
{
protected:
    hosting::ProcessResult host (juce::StringArray args)
    {
        args.insert (0, QUILLANE_HOST_EXE);
        return hosting::runProcess (args);
    }

    juce::String path (const juce::String& name) const { return home.file (name).getFullPathName(); }

    juce::File writeInput (const juce::String& name, int channels, double rate, double seconds = 0.5)
    {
        const auto file = home.file (name);
        EXPECT_TRUE (hosting::writeWav (file, hosting::makeBurst (channels, rate, 0.1, seconds), rate));
        return file;
    }

    hosting::ScopedTempHome home;
};

void expectSameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int numSamples)
{
    ASSERT_EQ (a.getNumChannels(), b.getNumChannels());
    ASSERT_GE (a.getNumSamples(), numSamples);
    ASSERT_GE (b.getNumSamples(), numSamples);

    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < numSamples; ++i)
            ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << "channel " << ch << " sample " << i;
}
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

    const auto stereoOnly = host ({ "describe", "--stems", "stereo,5.1" });
    ASSERT_EQ (stereoOnly.exitCode, 0) << stereoOnly.output;
    EXPECT_TRUE (stereoOnly.output.contains ("configurations      1"));
    EXPECT_FALSE (stereoOnly.output.contains ("mono -> mono"));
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
    EXPECT_EQ (out.samples.getNumSamples(), 48000 * 3 / 2 + (int) std::ceil (QuillaneAudioProcessor::tailLengthSeconds * 48000));   // 1.5 s signal + the tail
    EXPECT_TRUE (hosting::allFinite (out.samples));
    EXPECT_GT (out.samples.getMagnitude (0, 48000 / 4), 0.01f);
    // The pluck has died away by 0.25 s; what sounds after that is the springs.
    EXPECT_GT (out.samples.getMagnitude (48000 / 2, 48000 / 2), 1.0e-3f);

    // The same command gives the same file.
    ASSERT_EQ (host ({ "render", "-", path ("again.wav") }).exitCode, 0);
    expectSameSamples (out.samples, hosting::readWav (home.file ("again.wav")).samples, out.samples.getNumSamples());
}

TEST_F (QuillaneHostCli, FileRateAndLayoutAreHonoured)
{
    writeInput ("mono44.wav", 1, 44100.0);
    writeInput ("stereo48.wav", 2, 48000.0);

    const struct { const char* in; int inputFrames; juce::StringArray extra; int channels; double rate; } cases[] {
        { "mono44.wav",   22050, {},                    2, 44100.0 },   // a mono file feeds both channels
        { "mono44.wav",   22050, { "--mono" },          1, 44100.0 },
        { "stereo48.wav", 24000, { "--mono" },          1, 48000.0 },   // mixed down
        { "stereo48.wav", 24000, { "--rate", "96000" }, 2, 96000.0 },   // same samples, told another rate
        { "stereo48.wav", 24000, { "--block", "37" },   2, 48000.0 },
    };

    for (const auto& c : cases)
    {
        juce::StringArray args { "render", path (c.in), path ("out.wav") };
        args.addArray (c.extra);
        const auto result = host (args);
        ASSERT_EQ (result.exitCode, 0) << c.in << " " << c.extra.joinIntoString (" ") << ": " << result.output;

        const auto out = hosting::readWav (home.file ("out.wav"));
        EXPECT_EQ (out.samples.getNumChannels(), c.channels) << c.in;
        EXPECT_EQ (out.sampleRate, c.rate) << c.in;
        EXPECT_EQ (out.samples.getNumSamples(), c.inputFrames + (int) std::ceil (QuillaneAudioProcessor::tailLengthSeconds * c.rate)) << c.in;   // plus the tail
        EXPECT_TRUE (hosting::allFinite (out.samples)) << c.in;
    }
}

TEST_F (QuillaneHostCli, BypassAndUnsupportedRatesPassTheInputThrough)
{
    const auto in = writeInput ("in.wav", 2, 48000.0);
    const auto input = hosting::readWav (in);

    for (const juce::StringArray extra : { juce::StringArray { "--bypass" }, juce::StringArray { "--rate", "22050" } })
    {
        juce::StringArray args { "render", path ("in.wav"), path ("out.wav") };
        args.addArray (extra);
        const auto result = host (args);
        ASSERT_EQ (result.exitCode, 0) << result.output;

        const auto out = hosting::readWav (home.file ("out.wav"));
        SCOPED_TRACE (extra.joinIntoString (" ").toStdString());
        expectSameSamples (input.samples, out.samples, input.samples.getNumSamples());
        EXPECT_EQ (out.samples.getMagnitude (input.samples.getNumSamples(),
                                             out.samples.getNumSamples() - input.samples.getNumSamples()), 0.0f);
    }
}

TEST_F (QuillaneHostCli, StateChunkRoundTripsThroughRenders)
{
    ASSERT_EQ (host ({ "render", "-", path ("a.wav"), "--param", "drive=40", "--param", "balance=-0.5",
                       "--state-out", path ("a.state") }).exitCode, 0);
    ASSERT_EQ (host ({ "render", "-", path ("b.wav"), "--state-in", path ("a.state"),
                       "--state-out", path ("b.state") }).exitCode, 0);

    juce::MemoryBlock a, b;
    ASSERT_TRUE (home.file ("a.state").loadFileAsData (a));
    ASSERT_TRUE (home.file ("b.state").loadFileAsData (b));
    EXPECT_EQ (a, b);
    ASSERT_GT (a.getSize(), 9u);
    EXPECT_TRUE (juce::String::fromUTF8 ((const char*) a.getData() + 8, (int) a.getSize() - 9).contains ("\"drive\" value=\"40"));
    EXPECT_TRUE (juce::String::fromUTF8 ((const char*) a.getData() + 8, (int) a.getSize() - 9).contains ("\"balance\" value=\"-0.5"));
}

TEST_F (QuillaneHostCli, PresetsAreFoundByNameInTheListingOnly)
{
    ASSERT_EQ (host ({ "render", "-", path ("plain.wav") }).exitCode, 0);   // writes the factory presets

    const auto presets = home.folder.getChildFile (".config/Brackenfold/Quillane/Presets");
    const auto files = presets.findChildFiles (juce::File::findFiles, false, "*.bfpreset");
    ASSERT_FALSE (files.isEmpty());

    const auto name = files[0].getFileNameWithoutExtension();
    const auto loaded = host ({ "render", "-", path ("preset.wav"), "--preset", name });
    ASSERT_EQ (loaded.exitCode, 0) << loaded.output;
    EXPECT_NE (hosting::readWav (home.file ("preset.wav")).samples.getMagnitude (0, 0, 48000),
               hosting::readWav (home.file ("plain.wav")).samples.getMagnitude (0, 0, 48000)) << name;

    // A hand-edited value that is not a number is refused rather than handed to the parameter.
    ASSERT_TRUE (presets.getChildFile ("Broken.bfpreset")
                     .replaceWithText (files[0].loadFileAsString().replace ("id=\"drive\" value=\"", "id=\"drive\" value=\"nan")));
    const auto broken = host ({ "render", "-", path ("x.wav"), "--preset", "Broken" });
    EXPECT_EQ (broken.exitCode, 1) << broken.output;
    EXPECT_TRUE (broken.output.contains ("not a number")) << broken.output;

    // A preset-looking file outside the folder is never reached through the name.
    ASSERT_TRUE (home.file ("Outside.bfpreset").replaceWithText (files[0].loadFileAsString()));

    for (auto* hostile : { "../../../../Outside", "Nope", "/etc/passwd", "Outside" })
    {
        const auto result = host ({ "render", "-", path ("x.wav"), "--preset", hostile });
        EXPECT_EQ (result.exitCode, 1) << hostile << ": " << result.output;
        EXPECT_TRUE (result.output.contains ("no preset named")) << hostile << ": " << result.output;
        EXPECT_FALSE (home.file ("x.wav").exists()) << hostile;
    }
}

TEST_F (QuillaneHostCli, BadInputGivesOneLineAndNonZeroExitWithoutOutput)
{
    writeInput ("ok.wav", 2, 48000.0);
    writeInput ("quad.wav", 4, 48000.0);
    ASSERT_TRUE (home.file ("text.wav").replaceWithText ("this is not audio"));
    ASSERT_TRUE (home.file ("garbage.state").replaceWithText ("VC2!junk"));

    // A chunk whose text is not UTF-8 and ends inside a multi-byte sequence.
    {
        const char text[] = "<APVTSQuillanepluginin echotime1=\"\xff\xfe\"/>\xe2\x82";
        juce::MemoryOutputStream chunk;
        chunk.write ("VC2!", 4);
        chunk.writeInt ((int) sizeof (text) - 1);
        chunk.write (text, sizeof (text) - 1);
        ASSERT_TRUE (home.file ("notutf8.state").replaceWithData (chunk.getData(), chunk.getDataSize()));
    }

    // A WAV whose data chunk claims far more than the file holds.
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (home.file ("ok.wav").loadFileAsData (bytes));
        bytes.setSize (bytes.getSize() / 4);
        ASSERT_TRUE (home.file ("cut.wav").replaceWithData (bytes.getData(), bytes.getSize()));
    }

    const auto ok = path ("ok.wav");
    const auto out = path ("out.wav");

    const struct { juce::StringArray args; int exitCode; const char* message; } cases[] {
        { { "render", path ("missing.wav"), out },                        1, "no such file" },
        { { "render", path ("text.wav"), out },                           1, "not a WAV file" },
        { { "render", path ("quad.wav"), out },                           1, "4 channels" },
        { { "render", path ("cut.wav"), out },                            1, "malformed" },
        { { "render", ok, out, "--state-in", path ("garbage.state") },    1, "not a Quillane state chunk" },
        { { "render", ok, out, "--state-in", path ("none.state") },       1, "no such file" },
        { { "render", ok, out, "--state-in", path ("notutf8.state") },    1, "not a Quillane state chunk" },
        { { "render", ok, out, "--param", "sparkle=3" },                  2, "unknown parameter 'sparkle'" },
        { { "render", ok, out, "--param", "drive=101" },                  2, "outside 0 to 100" },
        { { "render", ok, out, "--param", "predelay=0.5" },               2, "outside 1 to 100" },
        { { "render", ok, out, "--param", "drive=4x" },                   2, "not a number" },
        { { "render", ok, out, "--param", "drive=nan" },                  2, "not a number" },
        { { "render", ok, out, "--param", "drive" },                      2, "ID=VALUE" },
        { { "render", ok, out, "--block", "0" },                          2, "--block" },
        { { "render", ok, out, "--block", "1.5" },                        2, "--block" },
        { { "render", ok, out, "--rate", "fast" },                        2, "--rate" },
        { { "render", ok, out, "--rate" },                                2, "needs a value" },
        { { "render", ok, out, "--loud" },                                2, "unknown render option" },
        { { "render", ok },                                               2, "render needs" },
        { { "render", ok, ok },                                           2, "same file" },
        { { "describe", "--stems", "mono,octo" },                         2, "unknown stem format 'octo'" },
        { { "mix" },                                                      2, "unknown command" },
        { { "render", ok, path ("no/such/folder/out.wav") },              1, "cannot write" },
    };

    for (const auto& c : cases)
    {
        const auto result = host (c.args);
        const auto label = c.args.joinIntoString (" ").toStdString();
        EXPECT_FALSE (result.timedOut) << label;
        EXPECT_EQ (result.exitCode, c.exitCode) << label << "\n" << result.output;
        EXPECT_TRUE (result.output.startsWith ("quillane-host: error: ")) << label << "\n" << result.output;
        EXPECT_TRUE (result.output.contains (c.message)) << label << "\n" << result.output;
        EXPECT_EQ (result.output.trimEnd().indexOfChar ('\n'), -1) << label << "\n" << result.output;
        EXPECT_FALSE (home.file ("out.wav").exists()) << label;
    }
}

TEST_F (QuillaneHostCli, LongRenderShowsProgressOnATerminalOnly)
{
    writeInput ("long.wav", 1, 8000.0, 31.0);   // a low rate keeps the render quick; it passes through
    const auto command = juce::String (QUILLANE_HOST_EXE).quoted() + " render " + path ("long.wav").quoted()
                         + " " + path ("out.wav").quoted() + " --mono";

    // script(1) gives the program a terminal of its own.
    const auto onTerminal = hosting::runProcess ({ "script", "-qec", command, "/dev/null" });
    ASSERT_EQ (onTerminal.exitCode, 0) << onTerminal.output;
    EXPECT_TRUE (onTerminal.output.contains ("] 100%")) << onTerminal.output;

    const auto piped = host ({ "render", path ("long.wav"), path ("out.wav"), "--mono" });
    ASSERT_EQ (piped.exitCode, 0) << piped.output;
    EXPECT_FALSE (piped.output.contains ("%")) << piped.output;
}
