/*
 * Runs an audio plug-in from the command line, either printing its identity or streaming audio
 * through an instance into a WAV file. run() strips the command word and hands the remaining
 * arguments to describe() or render(); the helpers below them report problems by throwing through
 * fail(), and run() turns that into one error line and an exit code. render() parses its options
 * first, then opens the input, applies state, preset and single parameters in that order, sets the
 * channel layout and prepares the processor. Only then does it loop over blocks, feeding silence
 * once the input has run out so that the tail is captured.
 */
#include "QuillaneHost.h"
#include "PluginIdentity.h"
#include "PresetFiles.h"
#include "QuillaneAudioProcessor.h"
#include "QuillaneIdentifiers.h"
#include "QuillaneStateXml.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <stdexcept>
#include <unistd.h>

/** Everything `render` was asked to do. */
struct QuillaneHost::RenderOptions
{
    juce::String inputPath;            // empty: the built-in test signal
    juce::String outputPath;
    double rate = 0.0;                 // 0: the input file's rate
    int blockSize = 512;
    bool mono = false;
    bool bypass = false;
    // Raw "ID=VALUE" texts in command-line order. They can be checked only once a processor exists
    // to look the IDs up in, and a repeated ID ends with its last value.
    juce::StringArray parameterSettings;
    juce::String presetName;
    juce::String stateInPath;
    juce::String stateOutPath;
};

namespace
{
constexpr double minRate = 1000.0;
constexpr double maxRate = 768000.0;
constexpr int maxBlockSize = 65536;
// Besides bounding what is read into memory, this limit keeps a chunk's size well inside the int
// that the state functions take.
constexpr juce::int64 maxStateBytes = 16 * 1024 * 1024;
constexpr double progressThresholdSeconds = 30.0;

//==============================================================================
/** Parses the whole text as one finite number; strtod alone would accept "12abc" as 12. */
bool parseNumber (const juce::String& text, double& result)
{
    const auto s = text.trim().toStdString();

    // For empty text strtod converts nothing and leaves end at the start, which is also the text's
    // end, so the check below would accept it as 0.
    if (s.empty())
        return false;

    // strtod sets errno on a range error but does not clear it on success, so a stale ERANGE would
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod (s.c_str(), &end);

    // Three separate traps: trailing text as in "12abc", overflow as in "1e999", and the words
    // "nan" and "inf", which strtod reads as valid numbers. On failure result keeps its old value.
    if (end != s.c_str() + s.size() || errno == ERANGE || ! std::isfinite (v))
        return false;

    result = v;
    return true;
}

/** A play head that reports the position of the block being rendered, as a playing host does. */
class RenderPlayHead : public juce::AudioPlayHead
{
public:
    // Derives the time from the sample count, so the two cannot disagree: sample 24000 at 48000 Hz
    // is 0.5 s. render() must set sampleRate before the first block and samplePosition before each
    // one.
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setTimeInSamples (samplePosition);
        info.setTimeInSeconds ((double) samplePosition / sampleRate);
        info.setIsPlaying (true);
        return info;
    }

    double sampleRate = 48000.0;
    juce::int64 samplePosition = 0;   // written and read on the rendering thread only
};

/** Shows how far a long render has come, on a terminal only, so logs and pipes stay clean. */
class ProgressBar
{
public:
    // Requiring a positive total here is what keeps update() from dividing by zero on an empty
    // render.
    ProgressBar (std::ostream& s, juce::int64 total, bool enabled)
        : stream (s), totalFrames (total), active (enabled && total > 0) {}

    void update (juce::int64 done)
    {
        if (! active)
            return;

        // Multiplying first, in 64 bits, keeps the fraction: 24000 of 96000 frames gives 25, and
        // then 10 of the 40 cells are filled.
        const int percent = (int) (100 * done / totalFrames);

        // Small blocks call this many times per percent; redrawing only on a change keeps terminal
        // output from slowing the render.
        if (percent == lastPercent)
            return;

        lastPercent = percent;
        const int filled = percent * width / 100;
        // The carriage return draws over the previous bar. Without a newline the stream might hold
        // the text back, hence the flush.
        stream << "\r[" << std::string ((size_t) filled, '#') << std::string ((size_t) (width - filled), ' ')
               << "] " << percent << "%" << std::flush;
    }

    // Moves off the bar's line, but only if one was drawn: lastPercent stays at -1 until the first
    // update.
    void finish()
    {
        if (active && lastPercent >= 0)
            stream << "\n" << std::flush;
    }

private:
    static constexpr int width = 40;
    std::ostream& stream;
    juce::int64 totalFrames;
    bool active;
    int lastPercent = -1;
};

/** A failure that ends the command with one line of text and an exit code. */
class HostFailure : public std::runtime_error
{
public:
    HostFailure (int exitCode, const juce::String& message)
        : std::runtime_error (message.toStdString()), code (exitCode) {}

    // The value run() returns, one of QuillaneHost::ExitCode.
    int code;
};

// Leaves by exception, so the destructors of open files and of the processor run on the way out.
// Being noreturn, it also lets callers use a pointer right after a null check that ends in fail().
[[noreturn]] void fail (int code, const juce::String& message)
{
    throw HostFailure (code, message);
}

// Parameters that are not ranged have no range to check a value against and are passed over. The
// ID must match exactly, case included. The result belongs to the processor, and is null if
// nothing matches.
juce::RangedAudioParameter* findParameter (juce::AudioProcessor& processor, const juce::String& id)
{
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (ranged->getParameterID() == id)
                return ranged;

    return nullptr;
}

// Applies the same filter as findParameter(), so the error message lists just the IDs that would
// have been accepted.
juce::String parameterIdList (juce::AudioProcessor& processor)
{
    juce::StringArray ids;

    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            ids.add (ranged->getParameterID());

    return ids.joinIntoString (", ");
}

/** Restores a state chunk saved by --state-out (or by a host) into the processor. */
void restoreStateFile (QuillaneAudioProcessor& processor, const juce::File& stateFile, const juce::String& shownName)
{
    if (! stateFile.existsAsFile())
        fail (QuillaneHost::exitFailure, "cannot read state '" + shownName + "': no such file");

    // Checked before loading, so an oversized file is refused without being read into memory.
    if (stateFile.getSize() > maxStateBytes)
        fail (QuillaneHost::exitFailure, "state '" + shownName + "' is too large to be a state chunk");

    juce::MemoryBlock chunk;

    if (! stateFile.loadFileAsData (chunk))
        fail (QuillaneHost::exitFailure, "cannot read state '" + shownName + "'");

    // The processor ignores a foreign chunk without a word, as hosts expect; here a user asked
    // for this file, so say so instead of rendering the defaults.
    const int size = (int) chunk.getSize();
    const auto xml = QuillaneStateXml::parseStateChunk (chunk.getData(), size);

    // The parsed XML serves only as this check and is then dropped; the processor gets the raw
    // chunk and parses it itself.
    if (xml == nullptr || ! xml->hasTagName (idTreeType.toString()))
        fail (QuillaneHost::exitFailure, "'" + shownName + "' is not a Quillane state chunk");

    processor.setStateInformation (chunk.getData(), size);
}

/** Loads a preset from the presets folder as the presets bar does. The name is looked up in the
    folder's listing rather than turned into a path, so no argument reaches a file outside it. */
void loadPresetByName (QuillaneAudioProcessor& processor, const juce::String& name)
{
    const auto folder = PresetFiles::getPresetsFolder (PresetFiles::getProductFolder().getFullPathName());
    const auto presets = PresetFiles::listPresetFiles (folder);
    // Counts from 1, with 0 meaning not found, and the loop stops at the first match. The third
    // file listed gives 3 and is read back as presets[2].
    int number = 0;

    for (int i = 0; i < presets.size() && number == 0; ++i)
        if (PresetFiles::getPresetName (presets[i]) == name)
            number = i + 1;

    if (number == 0)
        fail (QuillaneHost::exitFailure, "no preset named '" + name + "' in " + folder.getFullPathName());

    const auto xml = PresetFiles::readPresetFile (presets[number - 1]);

    if (xml == nullptr || ! xml->hasTagName (idTreeType.toString()))
        fail (QuillaneHost::exitFailure, "preset '" + name + "' is not a Quillane preset file");

    // A hand-edited "nan" or "inf" would reach its parameter unclipped, and an overlong exponent
    // overflows the framework's number parser.
    for (auto* child : xml->getChildIterator())
        if (child->hasAttribute ("value") && ! QuillaneStateXml::isReadableNumber (child->getStringAttribute ("value")))
            fail (QuillaneHost::exitFailure, "preset '" + name + "' holds a value that is not a number: "
                                               + child->getStringAttribute ("value"));

    QuillaneStateXml::removeUnreadableNumbers (*xml);
    // The hold covers both the tree swap and the preset number below, and is lifted once the two
    // agree.
    processor.setSpringsHeld (true);
    processor.parameters.replaceState (juce::ValueTree::fromXml (*xml));
    // Must follow replaceState(), which swaps the whole tree and would discard a number set
    // earlier. The null undo manager keeps this change out of any undo history.
    processor.parameters.state.setProperty (idCurrentPreset, number, nullptr);
    processor.setSpringsHeld (false);
}

/** Sets one parameter from "ID=VALUE", the value in the parameter's own units. */
void applyParameterSetting (juce::AudioProcessor& processor, const juce::String& setting)
{
    if (! setting.containsChar ('='))
        fail (QuillaneHost::exitUsage, "--param '" + setting + "' is not ID=VALUE");

    // Splits at the first '=', so "drive=40" gives "drive" and "40". A second '=' stays in the
    // value, which parseNumber() then rejects.
    const auto id = setting.upToFirstOccurrenceOf ("=", false, false).trim();
    const auto valueText = setting.fromFirstOccurrenceOf ("=", false, false);
    auto* parameter = findParameter (processor, id);

    if (parameter == nullptr)
        fail (QuillaneHost::exitUsage, "unknown parameter '" + id + "' (known: " + parameterIdList (processor) + ")");

    double value = 0;

    if (! parseNumber (valueText, value))
        fail (QuillaneHost::exitUsage, "--param " + id + ": '" + valueText + "' is not a number");

    const auto& range = parameter->getNormalisableRange();

    // Both ends are allowed. Anything beyond them is reported as an error rather than being
    // quietly pulled to the nearest limit.
    if (value < range.start || value > range.end)
        fail (QuillaneHost::exitUsage, "--param " + id + "=" + valueText + " is outside " + juce::String (range.start)
                                         + " to " + juce::String (range.end));

    // The host-facing setter takes a position from 0 to 1, not the parameter's units. In a linear
    // range of 0 to 100, a value of 40 would be passed as 0.4.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) value));
}
} // namespace

//==============================================================================
juce::String QuillaneHost::getUsage()
{
    return "usage: quillane-host describe [--stems mono,stereo,...]\n"
           "       quillane-host render IN.wav OUT.wav [options]\n"
           "       quillane-host render --test-signal OUT.wav [options]\n"
           "\n"
           "describe   prints what a scanning host receives: names, codes, version, category and the\n"
           "           configurations; --stems lists the stem formats the host supports (default\n"
           "           mono,stereo; known: " + [] {
               // Builds the list on each call from the plug-in's own table of stem formats, so the
               // help follows that table. The lambda returns a juce::String, which is what lets
               // the literals around it be joined with +.
               juce::StringArray names;
               for (const auto& f : PluginIdentity::getStemFormats())
                   names.add (f.name);
               return names.joinIntoString (",");
           }() + ")\n"
           "render     runs IN.wav through the plug-in block by block, as a host's audio thread does,\n"
           "           and writes OUT.wav (32-bit float) with the reverb tail appended. IN may be '-'\n"
           "           or --test-signal: a built-in plucked burst and silence (1.5 s, 48 kHz unless\n"
           "           --rate is given).\n"
           "  --rate R          run the plug-in at R Hz (default: the file's rate; the audio is not\n"
           "                    resampled). Rates other than 44100, 48000, 88200 and 96000 pass through.\n"
           "  --block N         block size, 1 to 65536 (default 512)\n"
           "  --mono            mono in, mono out (a stereo file is mixed down); default stereo\n"
           "  --param ID=VALUE  set a parameter in its own units, e.g. --param drive=40 (repeatable)\n"
           "  --preset NAME     load the preset of that name from the presets folder first\n"
           "  --state-in F      restore a state chunk saved with --state-out before anything else\n"
           "  --state-out F     save the plug-in's state chunk after the render\n"
           "  --bypass          process through the host's bypass (the input passes through)\n";
}

//==============================================================================
int QuillaneHost::run (const juce::StringArray& args, std::ostream& out, std::ostream& err)
{
    try
    {
        if (args.isEmpty())
        {
            err << getUsage();
            return exitUsage;
        }

        const auto command = args[0];
        // A copy without the command word, so describe() and render() can count their options from
        // index 0.
        juce::StringArray rest (args);
        rest.remove (0);

        if (command == "--help" || command == "-h" || command == "help")
        {
            out << getUsage();
            return exitOk;
        }

        if (command == "describe")
            return describe (rest, out);

        if (command == "render")
            return render (rest, out, err);

        // Thrown inside the try block, so it lands in the handler just below like any other usage
        // error.
        fail (exitUsage, "unknown command '" + command + "' (try --help)");
    }
    catch (const HostFailure& e)
    {
        // This handler has to come before the std::exception one: HostFailure derives from it, and
        // the wider handler would turn exit code 2 into 1.
        err << "quillane-host: error: " << e.what() << std::endl;
        return e.code;
    }
    catch (const std::exception& e)
    {
        err << "quillane-host: error: " << e.what() << std::endl;
        return exitFailure;
    }
    catch (...)
    {
        // Catches objects that are not standard exceptions, so that they too end as an exit code.
        err << "quillane-host: error: unexpected failure" << std::endl;
        return exitFailure;
    }
}

//==============================================================================
int QuillaneHost::describe (const juce::StringArray& args, std::ostream& out)
{
    auto hostStems = PluginIdentity::getDefaultHostStems();

    for (int i = 0; i < args.size(); ++i)
    {
        // Options are taken from left to right, so a bad option before --help is reported instead
        // of the help being shown.
        if (args[i] == "--help" || args[i] == "-h")
        {
            out << getUsage();
            return exitOk;
        }

        // One test covers two mistakes, an unknown option and a --stems with nothing after it; the
        // message is chosen by which it was.
        if (args[i] != "--stems" || i + 1 >= args.size())
            fail (exitUsage, args[i] == "--stems" ? "--stems needs a list such as mono,stereo"
                                                  : "unknown describe option '" + args[i] + "'");

        // Each --stems replaces the defaults and any earlier list: "--stems mono --stems stereo"
        // leaves stereo alone.
        hostStems.clear();

        for (const auto& name : juce::StringArray::fromTokens (args[++i], ",", {}))
        {
            // Lets stray commas pass, as in "mono,,stereo".
            if (name.trim().isEmpty())
                continue;

            const int index = PluginIdentity::findStemFormat (name);

            if (index < 0)
                fail (exitUsage, "unknown stem format '" + name.trim() + "' (try --help)");

            // Keeps the order of first mention and ignores repeats.
            hostStems.addIfNotAlreadyThere (index);
        }
    }

    // Passes a factory instead of an instance, so each call to it yields a fresh processor.
    const auto identity = PluginIdentity::describe ([] { return std::make_unique<QuillaneAudioProcessor>(); },
                                                    hostStems);
    out << identity.toText();
    return exitOk;
}

//==============================================================================
QuillaneHost::RenderOptions QuillaneHost::parseRenderOptions (const juce::StringArray& args)
{
    RenderOptions options;
    juce::StringArray positional;
    bool testSignal = false;

    // Takes the loop index by reference and moves it onto the value, so the loop does not then
    // read that value as an option. Whatever follows is taken as it stands, even text that starts
    // with "--".
    auto valueOf = [&args] (int& i) -> juce::String
    {
        if (i + 1 >= args.size())
            fail (exitUsage, args[i] + " needs a value");

        return args[++i];
    };

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];

        if (a == "--rate")
        {
            const auto text = valueOf (i);
            double v = 0;

            // v is compared only after a successful parse, as the conditions stop at the first
            // that holds. Both limits are allowed.
            if (! parseNumber (text, v) || v < minRate || v > maxRate)
                fail (exitUsage, "--rate '" + text + "' is not a rate from 1000 to 768000 Hz");

            options.rate = v;
        }
        else if (a == "--block")
        {
            const auto text = valueOf (i);
            double v = 0;

            // The floor test turns away 512.5, which the cast below would cut to 512, and the
            // upper limit keeps the value within an int. "5e2" is accepted as 500.
            if (! parseNumber (text, v) || v != std::floor (v) || v < 1 || v > maxBlockSize)
                fail (exitUsage, "--block '" + text + "' is not a whole number from 1 to 65536");

            options.blockSize = (int) v;
        }
        else if (a == "--mono")          options.mono = true;
        else if (a == "--bypass")        options.bypass = true;
        else if (a == "--test-signal")   testSignal = true;
        else if (a == "--param")         options.parameterSettings.add (valueOf (i));
        else if (a == "--preset")        options.presetName = valueOf (i);
        else if (a == "--state-in")      options.stateInPath = valueOf (i);
        else if (a == "--state-out")     options.stateOutPath = valueOf (i);
        else if (a.startsWith ("--"))    fail (exitUsage, "unknown render option '" + a + "' (try --help)");
        else                             positional.add (a);
    }

    // Gives both forms the same shape: "--test-signal out.wav" becomes "-" and "out.wav". Naming
    // an input file as well makes three entries, which the count below refuses.
    if (testSignal)
        positional.insert (0, "-");

    if (positional.size() != 2)
        fail (exitUsage, "render needs IN.wav (or - / --test-signal) and OUT.wav");

    // An empty path is how render() recognises the test signal.
    options.inputPath = positional[0] == "-" ? juce::String() : positional[0];
    options.outputPath = positional[1];

    if (options.outputPath.isEmpty() || options.outputPath == "-")
        fail (exitUsage, "render needs an output file name");

    return options;
}

//==============================================================================
void QuillaneHost::fillTestSignal (juce::AudioBuffer<float>& buffer, double sampleRate)
{
    // Whatever lies beyond the ringing part stays at zero, which provides the silence.
    buffer.clear();

    // A plucked string (Karplus-Strong at about 196 Hz) struck with a noise burst, let ring for a
    // quarter of a second and faded, then silence: a dry, spiky sound that shows the springs well.
    juce::Random random (0x5151);
    // The delay line's length sets the pitch: 48000 / 196 is 244.9, rounded to 245 samples. The
    // minimum of 2 keeps the modulo below valid at very low rates.
    const int period = juce::jmax (2, juce::roundToInt (sampleRate / 196.0));
    // A quarter second is 12000 frames at 48 kHz; a shorter buffer cuts it off so that no write
    // goes past the end.
    const int ringFrames = juce::jmin (buffer.getNumSamples(), (int) (0.25 * sampleRate));
    // At least one frame, since the fade divides by this.
    const int fadeFrames = juce::jmax (1, (int) (0.05 * sampleRate));
    std::vector<float> line ((size_t) period);

    // Noise between -1 and 1. The generator's seed is fixed, so the signal is the same on every
    // run at a given rate.
    for (auto& s : line)
        s = random.nextFloat() * 2.0f - 1.0f;

    float previous = 0.0f;

    for (int i = 0; i < ringFrames; ++i)
    {
        auto& slot = line[(size_t) (i % period)];
        const float current = slot;
        // The line is read and overwritten in place, one lap per period. Averaging neighbours
        // damps the high partials faster than the low ones, and 0.996 takes a little off every
        // lap. previous carries the value as read, not the averaged one.
        slot = 0.996f * 0.5f * (current + previous);
        previous = current;

        // Runs on smoothly from full level: at 48 kHz the fade starts at frame 9600 with 2400 /
        // 2400 = 1 and ends at frame 11999 with 1 / 2400.
        const float fade = i < ringFrames - fadeFrames ? 1.0f : (float) (ringFrames - i) / (float) fadeFrames;
        const float sample = 0.5f * current * fade;

        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            buffer.setSample (ch, i, sample);
    }
}

//==============================================================================
int QuillaneHost::render (const juce::StringArray& args, std::ostream& out, std::ostream& err)
{
    // Looks through all arguments before parsing, so help appears even beside options that would
    // be refused.
    if (args.contains ("--help") || args.contains ("-h"))
    {
        out << getUsage();
        return exitOk;
    }

    const auto options = parseRenderOptions (args);
    // Relative paths are resolved against this directory; absolute ones are taken as they are.
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto outFile = cwd.getChildFile (options.outputPath);

    //==============================================================================
    // The input: a WAV file read as a stream, or the test signal held in memory.
    juce::WavAudioFormat wav;
    // Staying null marks a test-signal run, which the code below relies on to choose its source.
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::AudioBuffer<float> testSignal;
    double fileRate = 48000.0;
    int fileChannels = 2;
    juce::int64 inputFrames = 0;

    if (options.inputPath.isNotEmpty())
    {
        const auto inFile = cwd.getChildFile (options.inputPath);

        // Has to be caught early, because finishing the render would replace the input with the
        // output.
        if (inFile == outFile)
            fail (exitUsage, "input and output are the same file");

        if (! inFile.existsAsFile())
            fail (exitFailure, "cannot read '" + options.inputPath + "': no such file");

        auto stream = std::make_unique<juce::FileInputStream> (inFile);

        if (! stream->openedOk())
            fail (exitFailure, "cannot read '" + options.inputPath + "': " + stream->getStatus().getErrorMessage());

        // The format takes over the stream here, and the true argument has it delete the stream if
        // no reader can be made. The open check therefore comes first, while the stream is still
        // held.
        reader.reset (wav.createReaderFor (stream.release(), true));

        if (reader == nullptr)
            fail (exitFailure, "cannot read '" + options.inputPath + "': not a WAV file");

        if (reader->numChannels < 1 || reader->numChannels > 2)
            fail (exitFailure, "'" + options.inputPath + "' has " + juce::String (reader->numChannels)
                                 + " channels; only mono and stereo files are supported");

        // Written as a negated range test so that a NaN rate, which fails every comparison, is
        // refused as well.
        if (! (reader->sampleRate >= minRate && reader->sampleRate <= maxRate))
            fail (exitFailure, "'" + options.inputPath + "' declares an unusable sample rate of "
                                 + juce::String (reader->sampleRate));

        // A header that claims more frames than the file can hold is malformed; rendering it
        // would invent silence for as long as the header says.
        const int bytesPerFrame = (int) reader->numChannels * juce::jmax (1, (int) reader->bitsPerSample / 8);

        // Compares against the whole file, header included, so the limit is slightly generous. For
        // 16-bit stereo a frame is 4 bytes, so a 4044-byte file allows up to 1011 frames.
        if (reader->lengthInSamples < 0 || reader->lengthInSamples > inFile.getSize() / bytesPerFrame)
            fail (exitFailure, "'" + options.inputPath + "' is malformed: its data chunk is longer than the file");

        fileRate = reader->sampleRate;
        fileChannels = (int) reader->numChannels;
        inputFrames = reader->lengthInSamples;
    }

    // Changing the rate does not resample: a 44100 Hz file run at 88200 Hz plays twice as fast.
    // For the test signal fileRate is still its 48000 default.
    const double rate = options.rate > 0 ? options.rate : fileRate;

    if (reader == nullptr)
    {
        // 1.5 s at 48 kHz gives 72000 frames, on two channels because fileChannels keeps its
        // initial value.
        testSignal.setSize (fileChannels, (int) std::ceil (testSignalSeconds * rate));
        fillTestSignal (testSignal, rate);
        inputFrames = testSignal.getNumSamples();
    }

    //==============================================================================
    // The processor, set up as a host sets up a new instance before it plays.
    auto processor = std::make_unique<QuillaneAudioProcessor>();
    const int channels = options.mono ? 1 : 2;

    // Later sources override earlier ones: a preset replaces the restored state, and --param
    // changes single values on top of either.
    if (options.stateInPath.isNotEmpty())
        restoreStateFile (*processor, cwd.getChildFile (options.stateInPath), options.stateInPath);

    if (options.presetName.isNotEmpty())
        loadPresetByName (*processor, options.presetName);

    for (const auto& setting : options.parameterSettings)
        applyParameterSetting (*processor, setting);

    // Input and output get the same layout, and it must be in place before prepareToPlay(), which
    // sets the processor up for it.
    const auto layoutSet = options.mono ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (layoutSet);
    layout.outputBuses.add (layoutSet);

    if (! processor->setBusesLayout (layout))
        fail (exitFailure, "the plug-in refused the " + juce::String (options.mono ? "mono" : "stereo") + " layout");

    RenderPlayHead playHead;
    playHead.sampleRate = rate;
    processor->setPlayHead (&playHead);
    // prepareToPlay() only receives these figures as arguments; this call stores them in the base
    // class, where getSampleRate() and getBlockSize() look.
    processor->setRateAndBufferSizeDetails (rate, options.blockSize);
    processor->prepareToPlay (rate, options.blockSize);

    //==============================================================================
    // The output, written to a temporary file that replaces OUT only once the render is complete.
    juce::TemporaryFile temp (outFile);
    // Declared after the temporary file and so destroyed before it, which closes the file before
    // its clean-up if the render fails.
    std::unique_ptr<juce::AudioFormatWriter> writer;
    {
        auto stream = temp.getFile().createOutputStream();

        if (stream == nullptr)
            fail (exitFailure, "cannot write '" + options.outputPath + "'");

        // Passes the stream without giving it up, because a failed call leaves it with the caller.
        // A depth of 32 bits makes JUCE write float samples.
        writer.reset (wav.createWriterFor (stream.get(), rate, (unsigned int) channels, 32, {}, 0));

        if (writer == nullptr)
            fail (exitFailure, "cannot write a WAV file at " + juce::String (rate) + " Hz");

        stream.release();   // the writer owns it now
    }

    // Asked for only now, with the parameters applied and the processor prepared. Rounding up
    // keeps a last partial frame: 2.5 s at 48 kHz is 120000 frames.
    const auto tailFrames = (juce::int64) std::ceil (processor->getTailLengthSeconds() * rate);
    const auto totalFrames = inputFrames + tailFrames;
    // The threshold is in seconds of audio, not of waiting: at 48 kHz the bar needs more than
    // 1440000 frames.
    ProgressBar progress (err, totalFrames, isatty (STDERR_FILENO) != 0 && totalFrames > progressThresholdSeconds * rate);

    juce::AudioBuffer<float> io (channels, options.blockSize);
    // Has the file's channel count, which can differ from the plug-in's; the loop converts between
    // the two.
    juce::AudioBuffer<float> fileBlock (juce::jmax (fileChannels, 1), options.blockSize);
    juce::MidiBuffer midi;

    for (juce::int64 pos = 0; pos < totalFrames;)
    {
        // The last block may be short: 1300 frames in blocks of 512 run as 512, 512 and 276.
        const int n = (int) juce::jmin ((juce::int64) options.blockSize, totalFrames - pos);
        // How much of this block the input still covers. With 1000 input frames and blocks of 512,
        // position 512 gives 488, and position 1024 gives -24, limited to 0.
        const int fromInput = (int) juce::jlimit ((juce::int64) 0, (juce::int64) n, inputFrames - pos);

        // Without this the tail, and the rest of a partly filled block, would repeat audio left
        // from the block before.
        fileBlock.clear();

        if (fromInput > 0)
        {
            // The narrowing of pos in the test-signal branch loses nothing: there is input left,
            // so pos lies below a length that is itself an int.
            if (reader != nullptr)
                reader->read (&fileBlock, 0, fromInput, pos, true, fileChannels > 1);
            else
                for (int ch = 0; ch < fileChannels; ++ch)
                    fileBlock.copyFrom (ch, 0, testSignal, ch, (int) pos, fromInput);
        }

        // Mono files feed both channels; stereo files are mixed down for a mono run.
        if (channels == 2)
        {
            io.copyFrom (0, 0, fileBlock, 0, 0, n);
            io.copyFrom (1, 0, fileBlock, fileChannels > 1 ? 1 : 0, 0, n);
        }
        else
        {
            io.copyFrom (0, 0, fileBlock, 0, 0, n);

            if (fileChannels > 1)
            {
                // Adds the right channel to the left and halves the sum, so 0.8 and 0.4 give 0.6
                // and two full-scale channels do not exceed full scale.
                io.addFrom (0, 0, fileBlock, 1, 0, n);
                io.applyGain (0, 0, n, 0.5f);
            }
        }

        {
            // A view onto io's memory, not a copy. The plug-in sees exactly n frames and works in
            // place, so its result is in io for the writer.
            juce::AudioBuffer<float> block (io.getArrayOfWritePointers(), channels, n);
            // Set before the call, since the processor may ask the play head for its position
            // while processing.
            playHead.samplePosition = pos;

            // Held only to the end of this inner scope, so the lock is free again before the file
            // is written.
            const juce::ScopedLock callbackLock (processor->getCallbackLock());

            if (options.bypass)
                processor->processBlockBypassed (block, midi);
            else
                processor->processBlock (block, midi);
        }

        // Drops events the processor may have added, which would otherwise be fed back in with the
        // next block.
        midi.clear();

        // Writes only n frames: after a short last block the rest of io still holds older audio.
        if (! writer->writeFromAudioSampleBuffer (io, 0, n))
            fail (exitFailure, "writing '" + options.outputPath + "' failed");

        pos += n;
        progress.update (pos);
    }

    progress.finish();
    processor->releaseResources();
    // The processor keeps just a raw pointer to this local object, so it is cleared before the
    // play head goes away.
    processor->setPlayHead (nullptr);
    // Destroying the writer completes the WAV header and closes the file, which must happen before
    // the file is moved into place.
    writer.reset();

    if (! temp.overwriteTargetFileWithTemporary())
        fail (exitFailure, "cannot write '" + options.outputPath + "'");

    // Comes after the audio file is in place, so a state that cannot be saved gives exit code 1
    // but leaves the finished WAV.
    if (options.stateOutPath.isNotEmpty())
    {
        juce::MemoryBlock chunk;
        processor->getStateInformation (chunk);

        if (! cwd.getChildFile (options.stateOutPath).replaceWithData (chunk.getData(), chunk.getSize()))
            fail (exitFailure, "cannot write state '" + options.stateOutPath + "'");
    }

    return exitOk;
}
