/*
 * Runs the built LV2 bundle in separate host programs: lv2info for its metadata, then jalv on a
 * JACK server for its sound. Both tests work in a temporary home. The first finds the bundle
 * through LV2_PATH, while the second hands the bundle's parent folder to a script. The results
 * come back as process output, a Turtle file and a recorded WAV.
 */
#include <gtest/gtest.h>
#include "HostingTestSupport.h"

namespace
{
const juce::File lv2Bundle = juce::File (QUILLANE_LV2_LIBRARY).getParentDirectory();

/** LV2_PATH with the built bundle and the LV2 core bundle, which names the plug-in classes. */
struct ScopedLv2Path
{
    // LV2 search paths list folders that contain bundles, so the entry is the bundle's parent and
    // not the bundle itself.
    ScopedLv2Path()  { setenv ("LV2_PATH", (lv2Bundle.getParentDirectory().getFullPathName() + ":/usr/lib/lv2").toRawUTF8(), 1); }
    ~ScopedLv2Path() { unsetenv ("LV2_PATH"); }
};

/** The objects of one predicate in a Turtle block written by lv2info: "pred a , b , c ;". */
juce::StringArray objectsOf (const juce::String& turtle, const juce::String& predicate)
{
    // Plain text search, not a Turtle parser: the first occurrence of the predicate counts, and no
    // object may contain a comma or semicolon. For example "pred <urn:a> , <urn:b> ;" gives urn:a
    // and urn:b.
    const auto start = turtle.indexOf (predicate);

    if (start < 0)
        return {};

    const auto list = turtle.substring (start + predicate.length()).upToFirstOccurrenceOf (";", false, false);
    juce::StringArray items;

    for (auto item : juce::StringArray::fromTokens (list, ",", {}))
        if ((item = item.trim().trimCharactersAtStart ("<").trimCharactersAtEnd (">")).isNotEmpty())
            items.add (item);

    return items;
}
} // namespace

//==============================================================================
TEST (Lv2Host, Lv2InfoShowsTheIdentityAndFifteenParameters)
{
    hosting::ScopedTempHome home;
    ScopedLv2Path lv2Path;
    const auto description = home.file ("description.ttl");

    const auto info = hosting::runProcess ({ "lv2info", QUILLANE_LV2_URI }, 30000);
    ASSERT_EQ (info.exitCode, 0) << info.output;
    // The second run writes the description as Turtle to a file, which objectsOf can search; the
    // first run's readable listing serves the identity checks.
    ASSERT_EQ (hosting::runProcess ({ "lv2info", "-p", description.getFullPathName(), QUILLANE_LV2_URI }, 30000).exitCode, 0);

    EXPECT_TRUE (info.output.contains ("Name:              Quillane\n")) << info.output;
    EXPECT_TRUE (info.output.contains ("Class:             Reverb Plugin\n")) << info.output;
    EXPECT_TRUE (info.output.contains ("Author:            Brackenfold\n")) << info.output;
    EXPECT_FALSE (info.output.contains ("midi")) << info.output;

    const auto turtle = description.loadFileAsString();
    const auto writable = objectsOf (turtle, "<http://lv2plug.in/ns/ext/patch#writable>");
    EXPECT_EQ (writable.size(), 15) << turtle;

    // The count of 15 alone would accept a renamed parameter, so the full identifiers are compared
    // too: the plug-in's URI, a colon and the id, as in URI:drive.
    for (auto* id : { "inputlevel", "springlevel", "balance", "damping", "tone", "boing", "drive", "predelay",
                      "band0", "band1", "band2", "band3", "band4", "band5", "band6" })
        EXPECT_TRUE (writable.contains (juce::String (QUILLANE_LV2_URI) + ":" + id)) << id;

    // LV2 carries the version as minor and micro numbers plus the release text.
    const auto dsp = lv2Bundle.getChildFile ("dsp.ttl").loadFileAsString();
    EXPECT_TRUE (dsp.contains ("doap:revision \"3.1.7\"")) << dsp;
    EXPECT_TRUE (dsp.contains ("lv2:minorVersion 1 ;"));
    EXPECT_TRUE (dsp.contains ("lv2:microVersion 7 ;"));
    EXPECT_TRUE (dsp.contains ("foaf:name \"Brackenfold\""));
}

TEST (Lv2Host, JalvOnJackPlaysTheSpringsTailAfterTheInput)
{
    hosting::ScopedTempHome home;
    constexpr double rate = 48000.0;   // the rate of the script's JACK server
    const auto in = home.file ("in.wav");
    const auto capture = home.file ("capture.wav");
    const auto burst = hosting::makeBurst (2, rate, 0.2, 0.5);
    ASSERT_TRUE (hosting::writeWav (in, burst, rate, 16));

    const auto run = hosting::runProcess ({ "bash", QUILLANE_RUN_JALV, lv2Bundle.getParentDirectory().getFullPathName(),
                                            QUILLANE_LV2_URI, in.getFullPathName(), capture.getFullPathName(), "3" },
                                          120000);
    // Checked before the exit code, so that a hang is reported as a hang.
    ASSERT_FALSE (run.timedOut) << run.output;
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto recorded = hosting::readWav (capture);
    ASSERT_TRUE (recorded.ok);
    EXPECT_EQ (recorded.sampleRate, rate);
    ASSERT_EQ (recorded.samples.getNumChannels(), 2);
    EXPECT_TRUE (hosting::allFinite (recorded.samples));
    EXPECT_GT (recorded.samples.getMagnitude (0, recorded.samples.getNumSamples()), 0.01f);

    // The dry burst stops sounding after 0.2 s; the springs must go on well past it.
    constexpr float threshold = 1.0e-4f;   // -80 dB
    const auto inputSpan = hosting::soundingSpan (burst, threshold);
    const auto outputSpan = hosting::soundingSpan (recorded.samples, threshold);
    // A negative start would mean that nothing crossed the threshold, and the span would have no
    // usable length.
    ASSERT_GE (outputSpan.first, 0);

    // Lengths are compared, not positions, because playback may begin at any point in the capture.
    // With about 0.2 s of sounding input, the output has to sound for more than about 0.7 s.
    const double inputSeconds = (inputSpan.second - inputSpan.first) / rate;
    const double outputSeconds = (outputSpan.second - outputSpan.first) / rate;
    EXPECT_GT (outputSeconds, inputSeconds + 0.5) << "input sounds " << inputSeconds << " s, output " << outputSeconds << " s";
}
