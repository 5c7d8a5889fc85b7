#pragma once
#include <juce_audio_processors/juce_audio_processors.h>
#include <iosfwd>

//==============================================================================
/**
    The command-line host: `describe` prints what a host learns of the plug-in (the identity a
    scanning host receives, the parameters, tail, latency and spring settings), `presets` lists
    the presets folder as the presets menu numbers it, and `render` runs audio through a
    processor the way a host's audio thread does (prepareToPlay, then processBlock under the
    callback lock, block by block, the tail included).

    Every failure is one line on the error stream and a non-zero exit code; nothing is thrown out
    of run().
*/
class QuillaneHost
{
public:
    /** Exit codes of run(). */
    enum ExitCode
    {
        exitOk = 0,
        exitFailure = 1,   // unreadable or malformed input, a file that cannot be written
        exitUsage = 2      // unknown command or option, bad or out-of-range value
    };

    /** Runs one command line (without the program name). The rendered WAV goes to `out` only
        for OUT "-", which then is standard output. */
    static int run (const juce::StringArray& args, std::ostream& out, std::ostream& err);

    /** The usage text printed by --help. */
    static juce::String getUsage();

    /** Writes the built-in test signal: a short plucked burst followed by silence. */
    static void fillTestSignal (juce::AudioBuffer<float>& buffer, double sampleRate);

    /** Length of the built-in test signal in seconds (burst and silence, before the tail). */
    static constexpr double testSignalSeconds = 1.5;

    /** The tail ends once the output has been exactly zero for this long. It is longer than
        the longest predelay, so a sound still travelling through the predelay is never cut. */
    static constexpr double silenceToEndTailSeconds = 0.2;

    /** The sample rates a render accepts (those outside the plug-in's four pass through). */
    static constexpr double minRate = 1000.0;
    static constexpr double maxRate = 768000.0;

private:
    struct RenderOptions;

    static int describe (const juce::StringArray& args, std::ostream& out);
    static int listPresets (const juce::StringArray& args, std::ostream& out);
    static int render (const juce::StringArray& args, std::ostream& out, std::ostream& err);
    static RenderOptions parseRenderOptions (const juce::StringArray& args);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuillaneHost)
};
