/*
 * Runs the plug-in from the command line, with no host around it. QuillaneHost::run picks a
 * command from the first argument and hands the rest to describe, listPresets or render, which
 * print to the stream they are given and return an exit code. An error found on the way is thrown
 * by fail as a HostFailure and becomes one line and a code back in run. In render, the options are
 * parsed first, then the input is opened, the processor is loaded with its settings and prepared,
 * and blocks pass through it into a temporary WAV. That file reaches its destination once it is
 * complete, and the state chunk is written last.
 */
#include "QuillaneHost.h"
#include "HostFailure.h"
#include "PluginEditorPresets.h"
#include "PluginIdentity.h"
#include "PresetFiles.h"
#include "QuillaneAudioProcessor.h"
#include "QuillaneIdentifiers.h"
#include "QuillaneStateXml.h"
#include "WavFloatWriter.h"
#include "WavInput.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

/** Everything `render` was asked to do. */
struct QuillaneHost::RenderOptions
{
    juce::String inputPath;            // "-": standard input; empty: the built-in test signal
    juce::String outputPath;           // "-": standard output
    double rate = 0.0;                 // 0: the input's rate
    int blockSize = 512;
    bool mono = false;
    bool bypass = false;
    // Both lists keep the raw ID=VALUE texts in the order given. They are checked later, because
    // the ranges of parameters come from a processor. A repeated id is applied again, so its last
    // value wins.
    juce::StringArray parameterSettings;
    juce::StringArray springSettings;
    juce::String presetName;
    juce::String stateInPath;
    juce::String stateOutPath;
    // The sign is the marker, so that an explicit 0, meaning no tail, stays distinct from no
    // --tail at all.
    double tailSeconds = -1.0;         // below 0: the tail the plug-in reports
};

namespace
{
// The usage text and the error message of --block spell this limit out as plain digits, so a
// change here has to be made there too.
constexpr int maxBlockSize = 65536;
// Bounds --tail and also the tail length taken from the plug-in. Its 3600 is repeated as text in
// the usage and in the error message.
constexpr double maxTailSeconds = 3600.0;
// 16777216 bytes. Being far below the range of int, the cap also makes it sound to narrow the
// chunk size to int in restoreStateFile.
constexpr juce::int64 maxStateBytes = 16 * 1024 * 1024;
// Compared with the input plus the longest possible tail, not with the input alone: 28 s of input
// with 3 s of tail counts as 31 s and gets a bar.
constexpr double progressThresholdSeconds = 30.0;
constexpr double describeRate = 48000.0;
constexpr int describeBlockSize = 512;
constexpr int closestPresetCount = 3;

//==============================================================================
/** Parses the whole text as one finite number; strtod alone would accept "12abc" as 12. */
bool parseNumber (const juce::String& text, double& result)
{
    // Surrounding blanks are dropped first, because the test below wants the number to end exactly
    // where the text ends.
    const auto s = text.trim().toStdString();

    // For empty text strtod consumes nothing and leaves end at the start, which is also the end,
    // so without this check an empty value would pass as 0.
    if (s.empty())
        return false;

    // strtod sets errno on a range error but does not reset it on success; a value left from an
    // earlier call would reject a good number.
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod (s.c_str(), &end);

    // Each test stops something the others let through: "12abc" leaves end at the a, "1e999" is
    // out of range, and "inf" and "nan" are spellings strtod accepts.
    if (end != s.c_str() + s.size() || errno == ERANGE || ! std::isfinite (v))
        return false;

    // The caller's variable is written on success only, so a failed parse leaves it as it was.
    result = v;
    return true;
}

/** The shortest text that reads back as the same single-precision value. */
juce::String floatText (float v)
{
    return juce::String (v);
}

/** A single-precision value as JSON shows it: the double of its shortest text, so 0.01f
    appears as 0.01. */
juce::var floatJson (float v)
{
    // Widening the float directly would print the error of single precision, 0.00999999977 and so
    // on for 0.01f. Going through the text gives the double nearest to 0.01.
    return floatText (v).getDoubleValue();
}

/** A play head that reports the position of the block being rendered, as a playing host does. */
class RenderPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        // A fresh PositionInfo has its fields unset, so tempo, bars and the like are reported as
        // unknown. Seconds follow from the sample position: 24000 at 48000 Hz is 0.5 s.
        PositionInfo info;
        info.setTimeInSamples (samplePosition);
        info.setTimeInSeconds ((double) samplePosition / sampleRate);
        info.setIsPlaying (true);
        return info;
    }

    // Divides the position in getPosition, so it must not be zero. render puts the rate of the run
    // here before the processor sees the play head.
    double sampleRate = 48000.0;
    juce::int64 samplePosition = 0;   // written and read on the rendering thread only
};

/** Shows how far a long render has come, on a terminal only, so logs and pipes stay clean. */
class ProgressBar
{
public:
    // A total of 0 switches the bar off, which is what protects the division in update.
    ProgressBar (std::ostream& s, juce::int64 total, bool enabled)
        : stream (s), totalFrames (total), active (enabled && total > 0) {}

    void update (juce::int64 done)
    {
        if (! active)
            return;

        // The product is formed in 64 bits before the division, so long renders neither overflow
        // nor round down to 0. 450 of 1000 frames give 45 percent, and 45 * 40 / 100 fills 18 of
        // the 40 places.
        const int percent = (int) (100 * juce::jmin (done, totalFrames) / totalFrames);

        // Called once a block, this redraws when the whole percentage changes, so small blocks do
        // not flood the terminal.
        if (percent == lastPercent)
            return;

        lastPercent = percent;
        const int filled = percent * width / 100;
        // The carriage return goes back to the start of the line and the new bar covers the old
        // one. Nothing has to be erased, because the frame count passed in grows and the text does
        // not get shorter.
        stream << "\r[" << std::string ((size_t) filled, '#') << std::string ((size_t) (width - filled), ' ')
               << "] " << percent << "%" << std::flush;
    }

    void finish()
    {
        // A tail that fell silent early stops short of the total, which is an upper bound, so the
        // bar is taken to 100 percent here. The newline then gives later messages a line of their
        // own.
        update (totalFrames);

        if (active && lastPercent >= 0)
            stream << "\n" << std::flush;
    }

private:
    static constexpr int width = 40;
    std::ostream& stream;
    juce::int64 totalFrames;
    bool active;
    // Differs from every real percentage, so that 0 percent is drawn as well.
    int lastPercent = -1;
};

//==============================================================================
/** A state property that the editor sets and that redesigns the springs when it changes. */
struct SpringSetting
{
    // Held by reference, so the identifier has to outlive the table.
    const juce::Identifier& id;
    float minimum;
    float maximum;
    const char* unit;
    bool isSwitch;      // 0 off, 1 on, stored as an int; the others as widened single precision
};

// The table behind --set, the spring settings of describe and the list of known ids in errors;
// they print in its order. A new row needs a larger array size here and in the return type, and a
// change to the usage text, which says six and names them.
const std::array<SpringSetting, 6>& getSpringSettings()
{
    // Built on first use, after the shared identifiers exist.
    static const std::array<SpringSetting, 6> settings { {
        { idEchoTime1, 0.0f, 1.0f, "", false },
        { idEchoTime2, 0.0f, 1.0f, "", false },
        { idCutoff1,   3.0f, 6.0f, "kHz", false },
        { idCutoff2,   3.0f, 6.0f, "kHz", false },
        { idSpread1On, 0.0f, 1.0f, "", true },
        { idSpread2On, 0.0f, 1.0f, "", true },
    } };

    return settings;
}

juce::String springSettingIdList()
{
    juce::StringArray ids;

    for (const auto& s : getSpringSettings())
        ids.add (s.id.toString());

    return ids.joinIntoString (", ");
}

const SpringSetting* findSpringSetting (const juce::String& id)
{
    // The match is exact, including case. The pointer returned leads into a static table, so it
    // stays valid while the program runs.
    for (const auto& s : getSpringSettings())
        if (s.id.toString() == id)
            return &s;

    return nullptr;
}

/** The value a processor's tree holds for a spring setting, read as the spring design reads it. */
float springSettingValue (QuillaneAudioProcessor& processor, const SpringSetting& setting)
{
    // A property the tree lacks comes back as a void var, which converts to 0. Narrowing the
    // stored double to float gives back precisely the value that applySpringSetting widened.
    const auto value = processor.parameters.state.getProperty (setting.id);
    return setting.isSwitch ? (float) (int) value : (float) (double) value;
}

//==============================================================================
juce::RangedAudioParameter* findParameter (juce::AudioProcessor& processor, const juce::String& id)
{
    // The base class of the listed parameters has no id, so each is cast to the ranged kind, which
    // has one. Parameters of other kinds are passed over and cannot be set from the command line.
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (ranged->getParameterID() == id)
                return ranged;

    return nullptr;
}

juce::String parameterIdList (juce::AudioProcessor& processor)
{
    juce::StringArray ids;

    // Filters by the same cast as findParameter, so an error message lists just the ids that would
    // have been accepted.
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            ids.add (ranged->getParameterID());

    return ids.joinIntoString (", ");
}

/** Splits "ID=VALUE" of an option into its id and its number. */
void parseSetting (const juce::String& option, const juce::String& setting, juce::String& id, juce::String& valueText)
{
    if (! setting.containsChar ('='))
        fail (QuillaneHost::exitUsage, option + " '" + setting + "' is not ID=VALUE");

    // The first equals sign splits the text: "drive=40" gives "drive" and "40", while "a=b=c"
    // gives "a" and "b=c", which later fails as a number. An empty id, as in "=5", is left for the
    // caller's look-up to refuse. The value keeps its blanks so that messages quote what was
    // typed; parseNumber trims its own copy.
    id = setting.upToFirstOccurrenceOf ("=", false, false).trim();
    valueText = setting.fromFirstOccurrenceOf ("=", false, false);
}

double parseSettingValue (const juce::String& option, const juce::String& id, const juce::String& valueText)
{
    double value = 0;

    if (! parseNumber (valueText, value))
        fail (QuillaneHost::exitUsage, option + " " + id + ": '" + valueText + "' is not a number");

    return value;
}

/** Sets one parameter from "ID=VALUE", the value in the parameter's own units. */
void applyParameterSetting (juce::AudioProcessor& processor, const juce::String& setting)
{
    juce::String id, valueText;
    parseSetting ("--param", setting, id, valueText);
    auto* parameter = findParameter (processor, id);

    // The id is checked before the value, so a misspelt name is reported even if its number is bad
    // too. An id that belongs to --set earns a pointer to that option; applySpringSetting gives
    // the reverse hint.
    if (parameter == nullptr)
        fail (QuillaneHost::exitUsage, "unknown parameter '" + id + "' (known: " + parameterIdList (processor) + ")"
                                         + (findSpringSetting (id) != nullptr ? "; '" + id + "' is a spring setting: use --set"
                                                                              : juce::String()));

    const double value = parseSettingValue ("--param", id, valueText);
    const auto& range = parameter->getNormalisableRange();

    // Without this test an out-of-range value would be pulled silently to the nearest end by the
    // conversion below.
    if (value < range.start || value > range.end)
        fail (QuillaneHost::exitUsage, "--param " + id + "=" + valueText + " is outside " + floatText (range.start)
                                         + " to " + floatText (range.end));

    // The parameter takes its value as a fraction of its range: 40 on a linear range of 0 to 100
    // is passed as 0.4. The notifying call tells the parameter's listeners, which a plain setValue
    // would not do.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) value));
}

/** Sets one spring setting from "ID=VALUE" the way the editor's spring views, cutoff dials and
    spread switches do: a property of the tree, then a request to redesign the springs. */
void applySpringSetting (QuillaneAudioProcessor& processor, const juce::String& setting)
{
    juce::String id, valueText;
    parseSetting ("--set", setting, id, valueText);
    const auto* spring = findSpringSetting (id);

    if (spring == nullptr)
        fail (QuillaneHost::exitUsage, "unknown spring setting '" + id + "' (known: " + springSettingIdList() + ")"
                                         + (findParameter (processor, id) != nullptr ? "; '" + id + "' is a parameter: use --param"
                                                                                     : juce::String()));

    const double value = parseSettingValue ("--set", id, valueText);

    // Needed besides the range test below, because 0.5 lies between 0 and 1 but is no state of a
    // switch.
    if (spring->isSwitch && value != 0.0 && value != 1.0)
        fail (QuillaneHost::exitUsage, "--set " + id + "=" + valueText + ": a spread switch is 0 (off) or 1 (on)");

    if (value < spring->minimum || value > spring->maximum)
        fail (QuillaneHost::exitUsage, "--set " + id + "=" + valueText + " is outside " + floatText (spring->minimum)
                                         + " to " + floatText (spring->maximum)
                                         + (juce::String (spring->unit).isEmpty() ? juce::String() : " " + juce::String (spring->unit)));

    auto& state = processor.parameters.state;

    // The stored type matters, since springSettingValue reads a switch through int and the others
    // through double. The cast to float first rounds to single precision, so 4.2 is stored as the
    // double of 4.2f. The null argument means that no undo step is recorded.
    if (spring->isSwitch)
        state.setProperty (spring->id, (int) value, nullptr);
    else
        state.setProperty (spring->id, (double) (float) value, nullptr);

    // Comes after the property is set, so that a redesign that reads the tree finds the new value.
    processor.requestSpringRebuild();
}

//==============================================================================
/** Restores a state chunk saved by --state-out (or by a host) into the processor. */
void restoreStateFile (QuillaneAudioProcessor& processor, const juce::File& stateFile, const juce::String& shownName)
{
    // Tested before existsAsFile, which is false for a directory too and would lead to the
    // misleading message that there is no such file.
    if (stateFile.isDirectory())
        fail (QuillaneHost::exitFailure, "cannot read state '" + shownName + "': it is a directory");

    if (! stateFile.existsAsFile())
        fail (QuillaneHost::exitFailure, "cannot read state '" + shownName + "': no such file");

    // Read up to one byte past the cap rather than to the size the file claims: a device or a
    // pipe claims none and may never end.
    juce::FileInputStream in (stateFile);

    if (! in.openedOk())
        fail (QuillaneHost::exitFailure, "cannot read state '" + shownName + "': " + in.getStatus().getErrorMessage());

    juce::MemoryBlock chunk;
    in.readIntoMemoryBlock (chunk, maxStateBytes + 1);

    // The extra byte asked for above tells the two cases apart: a file of exactly 16 MiB passes,
    // and a longer one yields 16777217 bytes and is refused without being read further.
    if ((juce::int64) chunk.getSize() > maxStateBytes)
        fail (QuillaneHost::exitFailure, "state '" + shownName + "' is too large to be a state chunk");

    // The processor ignores a chunk it refuses without a word, as hosts expect; here a user asked
    // for this file, so say so instead of rendering the defaults.
    const int size = (int) chunk.getSize();

    if (! processor.readStateChunk (chunk.getData(), size).isValid())
        fail (QuillaneHost::exitFailure, "'" + shownName + "' is not a Quillane state chunk");

    // The tree read for the check above is thrown away, and the same bytes are handed over through
    // the entry point a host uses.
    processor.setStateInformation (chunk.getData(), size);
}

/** Edit distance between two names, ignoring case, for suggesting presets. */
int nameDistance (const juce::String& a, const juce::String& b)
{
    const auto x = a.toLowerCase();
    const auto y = b.toLowerCase();
    // One row of the Levenshtein table is enough. Before the loops, row[j] is the cost of making
    // the first j letters of y out of nothing, which is j insertions.
    std::vector<int> row ((size_t) y.length() + 1);

    for (size_t j = 0; j < row.size(); ++j)
        row[j] = (int) j;

    for (int i = 1; i <= x.length(); ++i)
    {
        // Keeps the value up and to the left, which the writes to the row would otherwise destroy.
        // The new row[0] is the cost of deleting i letters.
        int diagonal = row[0];
        row[0] = i;

        for (int j = 1; j <= y.length(); ++j)
        {
            const int above = row[(size_t) j];
            const int substitution = diagonal + (x[i - 1] == y[j - 1] ? 0 : 1);
            // The cheapest of a deletion, an insertion and a substitution. For "ab" and "b" the
            // row goes from 0 1 to 1 1 after the a, then to 2 1 after the b, where the match costs
            // nothing on top of the diagonal 1; the distance is 1.
            row[(size_t) j] = juce::jmin (above + 1, row[(size_t) j - 1] + 1, substitution);
            diagonal = above;
        }
    }

    // The row has at least one entry, so this holds for empty names too: an empty y leaves row[0],
    // the length of x.
    return row.back();
}

/** The listed names closest to the one asked for, closest first. */
juce::StringArray closestNames (const juce::StringArray& names, const juce::String& wanted, int count)
{
    std::vector<std::pair<int, int>> ranked;   // distance, index in the listing

    for (int i = 0; i < names.size(); ++i)
        ranked.emplace_back (nameDistance (names[i], wanted), i);

    // Pairs compare by distance and then by index, so names equally far away keep their order in
    // the listing, although std::sort by itself promises no such thing.
    std::sort (ranked.begin(), ranked.end());
    juce::StringArray result;

    // A listing shorter than count is returned whole, and an empty one gives an empty result,
    // which loadPresetByName turns into its message about a folder without presets.
    for (size_t i = 0; i < ranked.size() && result.size() < count; ++i)
        result.add (names[ranked[i].second]);

    return result;
}

juce::File getPresetsFolder()
{
    return PresetFiles::getPresetsFolder (PresetFiles::getProductFolder().getFullPathName());
}

/** Loads a preset from the presets folder as the presets bar does. The name is looked up in the
    folder's listing rather than turned into a path, so no argument reaches a file outside it. */
void loadPresetByName (QuillaneAudioProcessor& processor, const juce::String& name)
{
    const auto folder = getPresetsFolder();
    const auto presets = PresetFiles::listPresetFiles (folder);
    // Built in step with presets, so that an index into one is an index into the other.
    juce::StringArray names;

    for (const auto& f : presets)
        names.add (PresetFiles::getPresetName (f));

    // indexOf gives -1 for a name that is not there, hence 0 here. Otherwise this is the number
    // counted from 1 that the presets command prints, so the file itself is at number - 1. The
    // match is exact, and the first of two equal names wins.
    const int number = names.indexOf (name) + 1;

    if (number == 0)
    {
        const auto closest = closestNames (names, name, closestPresetCount);
        fail (QuillaneHost::exitFailure, "no preset named '" + name + "' in " + folder.getFullPathName()
                                           + (closest.isEmpty() ? juce::String (", which holds no presets")
                                                                : "; closest: '" + closest.joinIntoString ("', '")
                                                                    + "' (quillane-host presets lists them all)"));
    }

    const auto tree = PluginEditorPresets::readPresetTree (presets[number - 1], processor);

    if (! tree.isValid())
    {
        // Refused as the presets menu refuses it; the reason is looked for only to name it.
        const auto xml = PresetFiles::readPresetFile (presets[number - 1]);

        // From here on every path ends in fail. The causes are tried from coarse to fine: an
        // unreadable file or foreign root tag, then the first child whose value is not a number,
        // and what remains is reported as an incomplete preset.
        if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (idTreeType.toString()))
            fail (QuillaneHost::exitFailure, "preset '" + name + "' is not a Quillane preset file");

        for (auto* child : xml->getChildIterator())
            if (child->hasAttribute ("value") && ! QuillaneStateXml::isReadableNumber (child->getStringAttribute ("value")))
                fail (QuillaneHost::exitFailure, "preset '" + name + "' holds a value that is not a number: "
                                                   + child->getStringAttribute ("value"));

        fail (QuillaneHost::exitFailure, "preset '" + name + "' is not a whole Quillane preset: it lacks a "
                                           "parameter or a spring setting, or has no room for its notes");
    }

    // The tree is replaced and its preset number written between this call and its counterpart. A
    // step that can throw must not be put between them, because it would skip the second call.
    processor.setSpringsHeld (true);
    processor.parameters.replaceState (tree);
    // Has to follow replaceState, which swaps in the preset's own tree; a number written before it
    // would go away with the old one.
    processor.parameters.state.setProperty (idCurrentPreset, number, nullptr);
    processor.setSpringsHeld (false);
}

//==============================================================================
/** What describe adds to the identity: what a host learns from a prepared instance. */
struct InstanceFacts
{
    struct Parameter
    {
        int index;
        juce::String id, name, unit;
        float minimum, maximum, defaultValue, step;
    };

    struct Spring
    {
        juce::String id, unit;
        float minimum, maximum, start;
        bool isSwitch;
    };

    // Texts and numbers are copied in, with nothing pointing into the processor, because that
    // processor is gone once readInstanceFacts returns.
    std::vector<Parameter> parameters;
    std::vector<Spring> springs;
    double tailSeconds = 0.0;
    int latencySamples = 0;
};

InstanceFacts readInstanceFacts()
{
    QuillaneAudioProcessor processor;
    InstanceFacts facts;
    const auto& all = processor.getParameters();

    for (int i = 0; i < all.size(); ++i)
    {
        // The index stored is the position in the whole parameter list. A parameter that is not of
        // the ranged kind is skipped but still counted, so the printed indices agree with the
        // processor's own numbering.
        if (auto* p = dynamic_cast<juce::RangedAudioParameter*> (all[i]))
        {
            const auto& range = p->getNormalisableRange();
            // The default is kept as a fraction from 0 to 1 and is converted to the parameter's
            // units here; on a linear range of 0 to 100, 0.5 becomes 50. An interval of 0 means
            // that the range has no steps.
            facts.parameters.push_back ({ i, p->getParameterID(), p->getName (1024), p->getLabel(),
                                          range.start, range.end, p->convertFrom0to1 (p->getDefaultValue()),
                                          range.interval });
        }
    }

    // The processor is fresh and nothing has been set on it, which is what makes these the start
    // values.
    for (const auto& s : getSpringSettings())
        facts.springs.push_back ({ s.id.toString(), s.unit, s.minimum, s.maximum, springSettingValue (processor, s), s.isSwitch });

    // A host asks for latency and tail once the instance is prepared.
    processor.setRateAndBufferSizeDetails (describeRate, describeBlockSize);
    processor.prepareToPlay (describeRate, describeBlockSize);
    // Both figures are read before releaseResources and belong to the rate and block size prepared
    // above; other settings may give others.
    facts.tailSeconds = processor.getTailLengthSeconds();
    facts.latencySamples = processor.getLatencySamples();
    processor.releaseResources();
    return facts;
}

juce::String factsToText (const InstanceFacts& facts)
{
    juce::String text;
    // Pads but does not cut, so a text wider than its column pushes the rest of its row to the
    // right. The widths in the heading and in the rows below have to be changed together.
    auto cell = [] (const juce::String& s, int width) { return s.paddedRight (' ', width); };
    auto unitText = [] (const juce::String& unit) { return unit.isEmpty() ? juce::String ("-") : unit; };

    text << "parameter list      as the host lists them; render --param ID=VALUE sets one\n";
    text << "  " << cell ("index", 7) << cell ("id", 13) << cell ("name", 14) << cell ("minimum", 9) << cell ("maximum", 9)
         << cell ("default", 9) << cell ("step", 6) << "unit\n";

    for (const auto& p : facts.parameters)
        text << "  " << cell (juce::String (p.index), 7) << cell (p.id, 13) << cell (p.name, 14)
             << cell (floatText (p.minimum), 9) << cell (floatText (p.maximum), 9) << cell (floatText (p.defaultValue), 9)
             << cell (floatText (p.step), 6) << unitText (p.unit) << "\n";

    // The labels in the first column are 20 characters wide, the same as the two list headings
    // with their typed blanks, so that the values line up.
    text << cell ("tail length", 20) << juce::String (facts.tailSeconds) << " s\n";
    text << cell ("latency", 20) << juce::String (facts.latencySamples) << " samples\n";
    text << "spring settings     state properties, not parameters; render --set ID=VALUE sets one\n";
    text << "  " << cell ("id", 13) << cell ("minimum", 9) << cell ("maximum", 9) << cell ("start", 9) << "unit\n";

    for (const auto& s : facts.springs)
        text << "  " << cell (s.id, 13) << cell (floatText (s.minimum), 9) << cell (floatText (s.maximum), 9)
             << cell (floatText (s.start), 9) << (s.isSwitch ? juce::String ("switch: 0 off, 1 on") : unitText (s.unit)) << "\n";

    return text;
}

juce::var identityToJson (const PluginIdentity& identity)
{
    // The var counts references to the new object and deletes it with the last one, so no object
    // made here needs freeing by hand.
    auto object = [] { return juce::var (new juce::DynamicObject()); };
    auto strings = [] (const juce::StringArray& a)
    {
        juce::Array<juce::var> list;

        for (const auto& s : a)
            list.add (s);

        return juce::var (list);
    };

    auto root = object();
    // A borrowed pointer, valid while root holds the object.
    auto* r = root.getDynamicObject();
    // Unsigned, so that the shift brings in zeros. The version is packed with one byte each for
    // the two lower parts: 0x010203 reads as 1.2.3.
    const auto v = (juce::uint32) identity.packageVersion;

    r->setProperty ("effectId", identity.effectId);
    r->setProperty ("manufacturer", identity.manufacturer);
    r->setProperty ("packageNames", strings (identity.packageNames));
    r->setProperty ("effectNames", strings (identity.effectNames));
    r->setProperty ("version", juce::String (v >> 16) + "." + juce::String ((v >> 8) & 0xff) + "." + juce::String (v & 0xff));
    // The cast is there because var holds signed integers and has no unsigned kind.
    r->setProperty ("packageVersion", (int) identity.packageVersion);
    r->setProperty ("category", (int) identity.category);
    r->setProperty ("categoryName", identity.category == PluginIdentity::reverbCategory ? "reverb" : "");
    r->setProperty ("manufacturerCode", PluginIdentity::fourCharCodeToString (identity.manufacturerCode));
    r->setProperty ("productCode", PluginIdentity::fourCharCodeToString (identity.productCode));
    r->setProperty ("wantsMidiInput", identity.wantsMidiInput);
    r->setProperty ("producesMidiOutput", identity.producesMidiOutput);
    r->setProperty ("meters", identity.numMeters);
    r->setProperty ("inputBuses", identity.numInputBuses);
    r->setProperty ("outputBuses", identity.numOutputBuses);
    r->setProperty ("parameterNames", strings (identity.parameterNames));

    auto bypass = object();
    bypass.getDynamicObject()->setProperty ("name", identity.bypassParameterName);
    bypass.getDynamicObject()->setProperty ("id", identity.bypassParameterId);
    r->setProperty ("bypassParameter", bypass);

    juce::Array<juce::var> configurations;
    // The configurations name their stems by position in this table; the JSON shows the names in
    // place of the positions.
    const auto& formats = PluginIdentity::getStemFormats();

    for (const auto& c : identity.configurations)
    {
        auto configuration = object();
        auto* o = configuration.getDynamicObject();
        o->setProperty ("input", formats[(size_t) c.inputStem].name);
        o->setProperty ("output", formats[(size_t) c.outputStem].name);
        o->setProperty ("nativePlugInId", PluginIdentity::fourCharCodeToString (c.nativePlugInId));
        o->setProperty ("audioSuitePlugInId", PluginIdentity::fourCharCodeToString (c.audioSuitePlugInId));

        juce::Array<juce::var> properties;

        for (const auto& p : c.properties)
        {
            auto property = object();
            property.getDynamicObject()->setProperty ("id", p.id);
            property.getDynamicObject()->setProperty ("name", p.name);
            property.getDynamicObject()->setProperty ("value", (int) p.value);
            properties.add (property);
        }

        o->setProperty ("properties", properties);
        configurations.add (configuration);
    }

    r->setProperty ("configurations", configurations);
    return root;
}

void addFactsToJson (juce::var& root, const InstanceFacts& facts)
{
    // Adds to the object that identityToJson made, so root must hold one. A property of the same
    // name would be overwritten, so new keys must differ from the keys used there.
    auto* r = root.getDynamicObject();
    juce::Array<juce::var> parameters, springs;

    for (const auto& p : facts.parameters)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("index", p.index);
        o->setProperty ("id", p.id);
        o->setProperty ("name", p.name);
        o->setProperty ("minimum", floatJson (p.minimum));
        o->setProperty ("maximum", floatJson (p.maximum));
        o->setProperty ("default", floatJson (p.defaultValue));
        o->setProperty ("step", floatJson (p.step));
        o->setProperty ("unit", p.unit);
        // From here the var owns the object that o points to.
        parameters.add (juce::var (o));
    }

    for (const auto& s : facts.springs)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("id", s.id);
        o->setProperty ("minimum", floatJson (s.minimum));
        o->setProperty ("maximum", floatJson (s.maximum));
        o->setProperty ("start", floatJson (s.start));
        o->setProperty ("unit", s.unit);
        o->setProperty ("switch", s.isSwitch);
        springs.add (juce::var (o));
    }

    r->setProperty ("parameters", parameters);
    // Already a double, so it needs no detour through floatJson.
    r->setProperty ("tailSeconds", facts.tailSeconds);
    r->setProperty ("latencySamples", facts.latencySamples);
    r->setProperty ("springSettings", springs);
}

//==============================================================================
/** Flushes a stream and fails when it did not take everything written to it. The stream keeps no
    reason for a failure; the system's, from the write that failed, says "Broken pipe" for a
    reader that stopped early and "No space left on device" for a full disk, so errno is cleared
    before the writing starts. */
void finishWriting (std::ostream& out, const juce::String& shownName)
{
    // Buffered bytes may meet a full disk only when they are flushed, so the test has to come
    // after that. A stream that failed earlier is caught here too. An errno of 0 would read as
    // success, hence the plain wording for that case.
    if (! out.flush())
        fail (QuillaneHost::exitFailure, "cannot write to " + shownName + ": "
                                           + (errno != 0 ? juce::String (std::strerror (errno)) : juce::String ("write failed")));
}

/** Copies the finished WAV to a stream: standard output, a pipe or a device. */
void copyToStream (const juce::File& file, std::ostream& out, const juce::String& shownName)
{
    juce::FileInputStream in (file);
    char buffer[65536];

    if (! in.openedOk())
        fail (QuillaneHost::exitFailure, "cannot write to " + shownName + ": " + in.getStatus().getErrorMessage());

    errno = 0;

    while (! in.isExhausted())
    {
        const int n = in.read (buffer, (int) sizeof buffer);

        // A refused write leaves the stream in a failed state, which finishWriting finds after the
        // loop and reports with its reason.
        if (n <= 0 || ! out.write (buffer, n))
            break;
    }

    finishWriting (out, shownName);
}

/** True when the path names something that is written to rather than replaced: a named pipe,
    a device, a socket. Renaming a finished file over it would put a plain file in its place. */
bool isStreamTarget (const juce::File& file)
{
    struct stat info {};
    // stat follows links, so a link to a pipe counts as a pipe. A path that does not exist yet
    // makes stat fail and counts as a plain file to be created.
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && ! S_ISREG (info.st_mode) && ! S_ISDIR (info.st_mode);
}

/** Opens a stream target for writing. Opening a named pipe waits for a reader: the user is told
    so rather than left facing a silent program. */
std::ofstream openStreamTarget (const juce::File& file, const juce::String& shownName, std::ostream& err)
{
    const auto path = file.getFullPathName();
    struct stat info {};
    // Stays at -1 unless the path is a named pipe that has a reader, so that nothing is closed
    // later that was not opened.
    int probe = -1;

    if (::stat (path.toRawUTF8(), &info) == 0 && S_ISFIFO (info.st_mode))
    {
        // Only a pipe without a reader refuses this open. The probe is held until the stream is
        // open, so a reader that is already there never sees the pipe closed in between.
        probe = ::open (path.toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);

        // endl flushes, so the note is visible before the open below starts to wait.
        if (probe < 0 && errno == ENXIO)
            err << "quillane-host: waiting for something to read from " << shownName << std::endl;
    }

    std::ofstream target (path.toStdString(), std::ios::binary);

    if (probe >= 0)
        ::close (probe);

    // The stream may have failed to open; that is left for the caller to notice.
    return target;
}
} // namespace

//==============================================================================
juce::String QuillaneHost::getUsage()
{
    // Taken from the table that --stems is matched against, so the help names just the formats
    // that are known.
    juce::StringArray stems;

    for (const auto& f : PluginIdentity::getStemFormats())
        stems.add (f.name);

    // Two lists because they are printed on two lines of the help.
    const juce::StringArray parameterIds { paramIdInputLevel, paramIdSpringLevel, paramIdBalance, paramIdDamping, paramIdTone };
    const juce::StringArray moreParameterIds { paramIdBoing, paramIdDrive, paramIdPredelay };

    // The stem names, the encodings and the length of silence that ends a tail are filled in from
    // their sources. The limits of --rate, --block and --tail and the ids of the spring settings
    // are typed text and have to be kept in step by hand.
    return "usage: quillane-host describe [--json] [--stems mono,stereo,...]\n"
           "       quillane-host presets\n"
           "       quillane-host render IN.wav OUT.wav [options]\n"
           "       quillane-host render --test-signal OUT.wav [options]\n"
           "       quillane-host --help\n"
           "\n"
           "describe   prints what a host learns of the plug-in: the names, codes, version, category\n"
           "           and configurations a scanning host receives, then every parameter (index, id,\n"
           "           name, range, default, step, unit), the tail length, the latency and the six\n"
           "           spring settings with their ranges and start values.\n"
           "  --json           the same as one JSON object, for scripts\n"
           "  --stems LIST     the stem formats the host supports (default mono,stereo; known:\n"
           "                   " + stems.joinIntoString (",") + ")\n"
           "presets    lists the presets folder as the presets menu shows it: number and name, one\n"
           "           a line. The folder is filled with the factory presets when it holds none, as\n"
           "           the plug-in does.\n"
           "render     runs the audio through the plug-in block by block, as a host's audio thread\n"
           "           does, and writes OUT as a 32-bit float WAV file with the reverb tail appended.\n"
           "           IN is a mono or stereo WAV file (" + juce::String (WavInput::supportedEncodings) + "),\n"
           "           '-' for standard input, or --test-signal for the built-in plucked burst and\n"
           "           silence (1.5 s, 48 kHz unless --rate is given). OUT '-' writes the WAV to\n"
           "           standard output; messages and the progress bar always go to standard error.\n"
           "  --rate R          run the plug-in at R Hz, a whole number from 1000 to 768000 (default:\n"
           "                    the input's rate). The audio is never resampled. At 44100, 48000,\n"
           "                    88200 and 96000 Hz the reverb runs; any other rate passes the audio\n"
           "                    through untouched, as the plug-in does in a host.\n"
           "  --block N         block size, 1 to 65536 (default 512)\n"
           "  --mono            mono in, mono out (a stereo input is mixed down); default stereo\n"
           "  --param ID=VALUE  set a parameter in its own units, e.g. --param drive=40 (repeatable).\n"
           "                    Ids: " + parameterIds.joinIntoString (", ") + ",\n"
           "                    " + moreParameterIds.joinIntoString (", ") + ", band0 to band6;\n"
           "                    describe shows their ranges.\n"
           "  --set ID=VALUE    set a spring setting as the editor does (repeatable): echotime1,\n"
           "                    echotime2 (0 to 1), cutoff1, cutoff2 (3 to 6 kHz), spread1on,\n"
           "                    spread2on (0 off, 1 on)\n"
           "  --preset NAME     load the preset of that name from the presets folder (see presets)\n"
           "  --state-in F      restore a state chunk saved with --state-out\n"
           "  --state-out F     save the plug-in's state chunk after the render\n"
           "  --tail S          append at most S seconds of tail, 0 to 3600 (0: none; default: the\n"
           "                    tail length the plug-in reports, see describe). It ends sooner, once\n"
           "                    input and output have been exactly zero for "
               + juce::String (juce::roundToInt (silenceToEndTailSeconds * 1000)) + " ms.\n"
           "  --bypass          process through the host's bypass (the input passes through)\n"
           "           Settings apply in this order: --state-in, --preset, --param, --set.\n"
           "           A progress bar is drawn on standard error when it is a terminal and the\n"
           "           render is longer than 30 s. A WAV read from a pipe may leave its length\n"
           "           fields unset, as writers that cannot seek do; a file must hold what it\n"
           "           declares. A named pipe as IN or OUT waits for its other end, with a note\n"
           "           that says so. Samples that are NaN or infinite are rendered as a host would\n"
           "           pass them on, with one warning that counts them.\n"
           "\n"
           "exit codes: 0 done (warnings included), 1 unreadable or malformed input or an output\n"
           "            that cannot be written, 2 bad command line. Every error is one line on\n"
           "            standard error.\n";
}

//==============================================================================
int QuillaneHost::run (const juce::StringArray& args, std::ostream& out, std::ostream& err)
{
    try
    {
        // A call without arguments is a mistake, so the help goes to the error stream with the
        // usage code; a request for help prints to the output and succeeds.
        if (args.isEmpty())
        {
            err << getUsage();
            return exitUsage;
        }

        const auto command = args[0];
        juce::StringArray rest (args);
        rest.remove (0);
        // finishWriting names the system's reason from errno, so a value left from before the
        // command must not linger.
        errno = 0;
        int code = exitOk;

        if (command == "--help" || command == "-h" || command == "help")
            out << getUsage();
        else if (command == "describe")
            code = describe (rest, out);
        else if (command == "presets")
            code = listPresets (rest, out);
        else if (command == "render")
            code = render (rest, out, err);
        else
            fail (exitUsage, "unknown command '" + command + "' (try --help)");

        // What was printed is the command's result: a full disk or a closed reader is a failure.
        finishWriting (out, "standard output");
        return code;
    }
    catch (const HostFailure& e)
    {
        // HostFailure is itself a std::exception, so its handler has to stand first or the exit
        // code it carries would be lost.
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
        // Without this last handler, a thrown object of another type would end the program through
        // std::terminate, with neither the message nor the code.
        err << "quillane-host: error: unexpected failure" << std::endl;
        return exitFailure;
    }
}

//==============================================================================
int QuillaneHost::describe (const juce::StringArray& args, std::ostream& out)
{
    auto hostStems = PluginIdentity::getDefaultHostStems();
    bool json = false;

    for (int i = 0; i < args.size(); ++i)
    {
        // Arguments are read from left to right, so a request for help counts unless a faulty
        // option stands before it.
        if (args[i] == "--help" || args[i] == "-h")
        {
            out << getUsage();
            return exitOk;
        }

        if (args[i] == "--json")
        {
            json = true;
            continue;
        }

        // One test covers both errors, an unknown option and --stems as the last argument; the
        // message is chosen afterwards.
        if (args[i] != "--stems" || i + 1 >= args.size())
            fail (exitUsage, args[i] == "--stems" ? "--stems needs a list such as mono,stereo"
                                                  : "unknown describe option '" + args[i] + "'");

        // The list replaces the default instead of adding to it, and a second --stems replaces the
        // first.
        hostStems.clear();

        // The range expression is evaluated once, so i moves on by one argument however many names
        // the list holds.
        for (const auto& name : juce::StringArray::fromTokens (args[++i], ",", {}))
        {
            if (name.trim().isEmpty())
                continue;

            const int index = PluginIdentity::findStemFormat (name);

            if (index < 0)
                fail (exitUsage, "unknown stem format '" + name.trim() + "' (try --help)");

            // The duplicate check makes "mono,mono" count as one stem format.
            hostStems.addIfNotAlreadyThere (index);
        }
    }

    const auto identity = PluginIdentity::describe ([] { return std::make_unique<QuillaneAudioProcessor>(); },
                                                    hostStems);
    // The identity and the facts are both gathered before anything is printed, so a failure in
    // either leaves the output empty instead of half written.
    const auto facts = readInstanceFacts();

    if (json)
    {
        auto root = identityToJson (identity);
        addFactsToJson (root, facts);
        out << juce::JSON::toString (root) << "\n";
    }
    else
    {
        out << identity.toText() << factsToText (facts);
    }

    return exitOk;
}

//==============================================================================
int QuillaneHost::listPresets (const juce::StringArray& args, std::ostream& out)
{
    // Looked for among all the arguments first, so help is shown even next to an option that would
    // be refused.
    if (args.contains ("--help") || args.contains ("-h"))
    {
        out << getUsage();
        return exitOk;
    }

    if (! args.isEmpty())
        fail (exitUsage, "presets takes no options (try --help)");

    // The plug-in, once loaded, fills a presets folder that holds no presets with the factory
    // ones; the menu a user sees therefore always comes after that.
    { QuillaneAudioProcessor processor; }

    const auto folder = getPresetsFolder();
    const auto presets = PresetFiles::listPresetFiles (folder);

    out << juce::String ("presets folder").paddedRight (' ', 20) << folder.getFullPathName() << "\n";

    if (presets.isEmpty())
        out << "  (no presets)\n";

    // The printed number is the position in the listing counted from 1, which loadPresetByName
    // works out in the same way and stores in the tree.
    for (int i = 0; i < presets.size(); ++i)
        out << juce::String (i + 1).paddedLeft (' ', 4) << "  " << PresetFiles::getPresetName (presets[i]) << "\n";

    return exitOk;
}

//==============================================================================
QuillaneHost::RenderOptions QuillaneHost::parseRenderOptions (const juce::StringArray& args)
{
    RenderOptions options;
    juce::StringArray positional;
    bool testSignal = false;

    // Moves the loop's index onto the value, so that the loop does not read it again as an option.
    // The next argument is taken as it stands, even when it starts with dashes.
    auto valueOf = [&args] (int& i) -> juce::String
    {
        if (i + 1 >= args.size())
            fail (exitUsage, args[i] + " needs a value");

        return args[++i];
    };

    auto nameOf = [&args, &valueOf] (int& i)
    {
        const auto value = valueOf (i);

        // render takes an empty text to mean that the option was not given, so an empty name would
        // otherwise be ignored without a word. By now i is on the value, which is why the option's
        // own name is at i - 1.
        if (value.isEmpty())
            fail (exitUsage, args[i - 1] + " was given an empty name");

        return value;
    };

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];

        if (a == "--rate")
        {
            const auto text = valueOf (i);
            double v = 0;

            // The value is judged, not its spelling, so "48e3" passes as 48000 and 44100.5 does
            // not. It must be whole because the WAV writer is given the rate as an int.
            if (! parseNumber (text, v) || v != std::floor (v) || v < minRate || v > maxRate)
                fail (exitUsage, "--rate '" + text + "' is not a whole number of Hz from 1000 to 768000");

            options.rate = v;
        }
        else if (a == "--block")
        {
            const auto text = valueOf (i);
            double v = 0;

            // The range is checked on the double, before the cast below, as converting a double
            // that does not fit an int is undefined.
            if (! parseNumber (text, v) || v != std::floor (v) || v < 1 || v > maxBlockSize)
                fail (exitUsage, "--block '" + text + "' is not a whole number from 1 to 65536");

            options.blockSize = (int) v;
        }
        else if (a == "--tail")
        {
            const auto text = valueOf (i);
            double v = 0;

            if (! parseNumber (text, v) || v < 0 || v > maxTailSeconds)
                fail (exitUsage, "--tail '" + text + "' is not a length from 0 to 3600 seconds");

            options.tailSeconds = v;
        }
        else if (a == "--mono")          options.mono = true;
        else if (a == "--bypass")        options.bypass = true;
        else if (a == "--test-signal")   testSignal = true;
        else if (a == "--param")         options.parameterSettings.add (valueOf (i));
        else if (a == "--set")           options.springSettings.add (valueOf (i));
        else if (a == "--preset")        options.presetName = nameOf (i);
        else if (a == "--state-in")      options.stateInPath = nameOf (i);
        else if (a == "--state-out")     options.stateOutPath = nameOf (i);
        else if (a.startsWith ("--"))    fail (exitUsage, "unknown render option '" + a + "' (try --help)");
        else                             positional.add (a);
    }

    // With the test signal, OUT is the sole file name, so it is found at expected - 1 in both
    // forms. A lone dash does not start with two dashes and has been collected as a file name.
    const int expected = testSignal ? 1 : 2;

    if (positional.size() != expected)
        fail (exitUsage, testSignal ? "render --test-signal needs OUT.wav (or - for standard output)"
                                    : "render needs IN.wav and OUT.wav (either may be - for standard input or output)");

    // An empty input name would be taken by render as a request for the test signal.
    for (const auto& p : positional)
        if (p.isEmpty())
            fail (exitUsage, "render was given an empty file name (use - for standard input or output)");

    options.inputPath = testSignal ? juce::String() : positional[0];
    options.outputPath = positional[expected - 1];

    return options;
}

//==============================================================================
void QuillaneHost::fillTestSignal (juce::AudioBuffer<float>& buffer, double sampleRate)
{
    // Frames after the ring are not written again, so this is what makes the rest of the signal
    // silent.
    buffer.clear();

    // A plucked string (Karplus-Strong at about 196 Hz) struck with a noise burst, let ring for a
    // quarter of a second and faded, then silence: a dry, spiky sound that shows the springs well.
    juce::Random random (0x5151);
    // The delay line's length sets the pitch: 48000 / 196 is 244.9, so 245 frames and about 195.9
    // Hz.
    const int period = juce::jmax (2, juce::roundToInt (sampleRate / 196.0));
    // At 48000 Hz the ring lasts 12000 frames and the fade 2400, so fading starts at frame 9600.
    // The minimum keeps the ring inside a shorter buffer, and the lower bound of 1 for the fade
    // prevents a division by zero.
    const int ringFrames = juce::jmin (buffer.getNumSamples(), (int) (0.25 * sampleRate));
    const int fadeFrames = juce::jmax (1, (int) (0.05 * sampleRate));
    std::vector<float> line ((size_t) period);

    // Stretches the generator's range of 0 to 1 to -1 to 1. The seed is fixed, so every run gets
    // the same burst.
    for (auto& s : line)
        s = random.nextFloat() * 2.0f - 1.0f;

    float previous = 0.0f;

    for (int i = 0; i < ringFrames; ++i)
    {
        // The line is used as a ring: the slot holds what was stored one period ago, is played,
        // and is then replaced by the mean of itself and its neighbour, scaled by 0.996. Averaging
        // dulls the sound with each pass and the factor makes it die away. previous keeps the
        // neighbour as it was before its own replacement.
        auto& slot = line[(size_t) (i % period)];
        const float current = slot;
        slot = 0.996f * 0.5f * (current + previous);
        previous = current;

        // Falls in a straight line from 1 at the first frame of the fade to 1 / fadeFrames at the
        // last frame of the ring, so the silence after it starts without a jump.
        const float fade = i < ringFrames - fadeFrames ? 1.0f : (float) (ringFrames - i) / (float) fadeFrames;
        const float sample = 0.5f * current * fade;

        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            buffer.setSample (ch, i, sample);
    }
}

//==============================================================================
int QuillaneHost::render (const juce::StringArray& args, std::ostream& out, std::ostream& err)
{
    if (args.contains ("--help") || args.contains ("-h"))
    {
        out << getUsage();
        return exitOk;
    }

    // Parsed in full before a file is opened or a processor built, so a bad command line costs no
    // work.
    const auto options = parseRenderOptions (args);
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const bool toStdout = options.outputPath == "-";
    const auto outFile = toStdout ? juce::File() : cwd.getChildFile (options.outputPath);

    // Checked now instead of at the end, so that a long render is not lost to an impossible
    // target.
    if (! toStdout && outFile.isDirectory())
        fail (exitFailure, "cannot write '" + options.outputPath + "': it is a directory");

    //==============================================================================
    // The input: a WAV read as a stream, or the test signal held in memory.
    std::unique_ptr<WavInput> input;
    juce::AudioBuffer<float> testSignal;
    // These values serve the test signal; an input file overwrites them.
    double inputRate = 48000.0;
    int inputChannels = 2;
    juce::int64 inputFrames = 0;

    if (options.inputPath.isNotEmpty())
    {
        // The names are resolved against the working directory before they are compared, so
        // "a.wav" and "./a.wav" are recognised as one file. A dash on either side is no file and
        // is left out.
        if (options.inputPath != "-" && ! toStdout && cwd.getChildFile (options.inputPath) == outFile)
            fail (exitUsage, "input and output are the same file");

        input = std::make_unique<WavInput> (options.inputPath, cwd, err);
        inputRate = input->getSampleRate();
        inputChannels = input->getNumChannels();
        inputFrames = input->getNumFrames();
    }

    // A different rate changes what the plug-in and the writer are told, not the number of frames:
    // 480000 frames from a 48000 Hz file last 10 s, and with --rate 96000 they last 5 s.
    const double rate = options.rate > 0 ? options.rate : inputRate;

    if (input == nullptr)
    {
        // Made only once the rate is settled, since its length depends on it: 1.5 s at 48000 Hz
        // are 72000 frames.
        testSignal.setSize (inputChannels, (int) std::ceil (testSignalSeconds * rate));
        fillTestSignal (testSignal, rate);
        inputFrames = testSignal.getNumSamples();
    }

    //==============================================================================
    // The processor, set up as a host sets up a new instance before it plays.
    auto processor = std::make_unique<QuillaneAudioProcessor>();
    // The width of the plug-in and of the output. It may be smaller or larger than inputChannels,
    // and the loop below converts between the two.
    const int channels = options.mono ? 1 : 2;

    if (options.stateInPath.isNotEmpty())
        restoreStateFile (*processor, cwd.getChildFile (options.stateInPath), options.stateInPath);

    // A preset replaces the whole tree, so single settings applied before it would be lost.
    if (options.presetName.isNotEmpty())
        loadPresetByName (*processor, options.presetName);

    for (const auto& setting : options.parameterSettings)
        applyParameterSetting (*processor, setting);

    for (const auto& setting : options.springSettings)
        applySpringSetting (*processor, setting);

    const auto layoutSet = options.mono ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (layoutSet);
    layout.outputBuses.add (layoutSet);

    // The layout has to be settled before prepareToPlay, where a processor sizes its work by its
    // channels.
    if (! processor->setBusesLayout (layout))
        fail (exitFailure, "the plug-in refused the " + juce::String (options.mono ? "mono" : "stereo") + " layout");

    RenderPlayHead playHead;
    playHead.sampleRate = rate;
    processor->setPlayHead (&playHead);
    // Tells the processor its rate and block size, which prepareToPlay does not record by itself.
    processor->setRateAndBufferSizeDetails (rate, options.blockSize);
    processor->prepareToPlay (rate, options.blockSize);

    //==============================================================================
    // The output, written to a temporary file that replaces OUT (or goes to standard output)
    // only once the render is complete.
    const bool toStream = toStdout || isStreamTarget (outFile);
    const auto shownOutput = toStdout ? juce::String ("standard output") : "'" + options.outputPath + "'";
    // For a plain file the temporary one is made beside the target, so that it can take its place
    // by a rename. For a stream it goes to the system's temporary folder. It is deleted when temp
    // is destroyed, so a failed render leaves no partial file.
    auto temp = toStream ? std::make_unique<juce::TemporaryFile> (".wav") : std::make_unique<juce::TemporaryFile> (outFile);
    WavFloatWriter writer (temp->getFile(), (int) rate, channels);

    if (! writer.isOpen())
        fail (exitFailure, "cannot write " + shownOutput + ": " + writer.getErrorMessage());

    // A tail length the plug-in reports wrongly (negative, not finite, absurd) is held to the
    // range --tail accepts.
    const double reportedTail = processor->getTailLengthSeconds();
    // Any --tail given is used, 0 included. Otherwise a report of -1 becomes 0, 5000 becomes 3600,
    // and an infinite one becomes 0.
    const double tailSeconds = options.tailSeconds >= 0 ? options.tailSeconds
                                                         : (std::isfinite (reportedTail) ? juce::jlimit (0.0, maxTailSeconds, reportedTail) : 0.0);
    const auto maxTailFrames = (juce::int64) std::ceil (tailSeconds * rate);
    const auto silenceFrames = (juce::int64) std::ceil (silenceToEndTailSeconds * rate);
    // An upper bound, as silence may end the tail sooner. The progress bar is measured against it.
    const auto longestFrames = inputFrames + maxTailFrames;
    ProgressBar progress (err, longestFrames, isatty (STDERR_FILENO) != 0 && longestFrames > progressThresholdSeconds * rate);

    // Allocated once for a full block and reused. The input has a buffer of its own because its
    // channel count may differ from that of the plug-in.
    juce::AudioBuffer<float> io (channels, options.blockSize);
    juce::AudioBuffer<float> inputBlock (juce::jmax (inputChannels, 1), options.blockSize);
    juce::MidiBuffer midi;
    juce::int64 endFrame = longestFrames;
    juce::int64 silentRun = 0;   // frames up to here whose input and output were exactly zero
    std::vector<bool> inputSilent ((size_t) options.blockSize);

    auto isSilentFrame = [&io, channels] (int i)
    {
        // Compares with exact zero, so a faint rest of reverb still counts as sound, and so does
        // NaN, which is unequal to everything.
        for (int ch = 0; ch < channels; ++ch)
            if (io.getSample (ch, i) != 0.0f)
                return false;

        return true;
    };

    for (juce::int64 pos = 0; pos < endFrame;)
    {
        const int n = (int) juce::jmin ((juce::int64) options.blockSize, endFrame - pos);
        // How much of the block the input still covers. With 1000 input frames and blocks of 512,
        // the second block takes 488 and the third, where 1000 - 1024 is negative, takes 0.
        const int fromInput = (int) juce::jlimit ((juce::int64) 0, (juce::int64) n, inputFrames - pos);

        // Frames past the end of the input must be zeros to drive the tail, and the buffer still
        // holds the previous block.
        inputBlock.clear();

        if (fromInput > 0)
        {
            if (input != nullptr)
            {
                // The planned length rests on inputFrames, so a block that comes up short ends the
                // render instead of being filled with silence.
                if (input->read (inputBlock, fromInput) != fromInput)
                    fail (exitFailure, "cannot read " + input->getShownName() + ": it ended after "
                                         + juce::String (pos) + " of its " + juce::String (inputFrames) + " frames");
            }
            else
            {
                for (int ch = 0; ch < inputChannels; ++ch)
                    inputBlock.copyFrom (ch, 0, testSignal, ch, (int) pos, fromInput);
            }
        }

        // Mono input feeds both channels; stereo input is mixed down for a mono run.
        if (channels == 2)
        {
            io.copyFrom (0, 0, inputBlock, 0, 0, n);
            io.copyFrom (1, 0, inputBlock, inputChannels > 1 ? 1 : 0, 0, n);
        }
        else
        {
            io.copyFrom (0, 0, inputBlock, 0, 0, n);

            if (inputChannels > 1)
            {
                // The mono mix is the mean of both sides: 0.8 and 0.4 give 0.6. Halving keeps two
                // full-scale channels from adding up beyond full scale.
                io.addFrom (0, 0, inputBlock, 1, 0, n);
                io.applyGain (0, 0, n, 0.5f);
            }
        }

        // Processing is in place, so what went in is looked at before.
        for (int i = 0; i < n; ++i)
            inputSilent[(size_t) i] = isSilentFrame (i);

        {
            // A view of the memory of io with n frames and no copy, so the last, shorter block is
            // seen by the plug-in at its true length and the results land in io.
            juce::AudioBuffer<float> block (io.getArrayOfWritePointers(), channels, n);
            // The position of the first frame in the block, set before the plug-in can ask for it.
            playHead.samplePosition = pos;

            // Held for the whole block, so code that takes the same lock to change the processor
            // has to wait until the block is done.
            const juce::ScopedLock callbackLock (processor->getCallbackLock());

            if (options.bypass)
                processor->processBlockBypassed (block, midi);
            else
                processor->processBlock (block, midi);
        }

        // Whatever events the plug-in put into the buffer would otherwise be fed back to it with
        // the next block.
        midi.clear();

        // The file ends, after the input, once the output has been silent long enough since the
        // last sound that went in (which may still be inside the predelay). The frame is found
        // exactly, so the length does not depend on the block size.
        int keep = n;

        for (int i = 0; i < n; ++i)
        {
            // The run is carried from block to block. A single frame with sound on either side, in
            // or out, starts it again from 0.
            silentRun = inputSilent[(size_t) i] && isSilentFrame (i) ? silentRun + 1 : 0;

            // Silence within the input counts towards the run but cannot cut the input short. Take
            // 1000 input frames and a limit of 100: if the last sound is at frame 950, the run is
            // full at frame 1050 and the file has 1051 frames; if it is at frame 800, the run is
            // already long enough and the file ends with the input at 1000.
            if (pos + i + 1 >= inputFrames && silentRun >= silenceFrames)
            {
                keep = i + 1;
                // Once pos has moved on by keep it equals endFrame, which ends the outer loop.
                endFrame = pos + keep;
                break;
            }
        }

        // Frames of the block beyond keep are processed but not written.
        if (! writer.write (io, keep))
            fail (exitFailure, "cannot write " + shownOutput + ": " + writer.getErrorMessage());

        pos += keep;
        progress.update (pos);
    }

    progress.finish();
    processor->releaseResources();
    // playHead is declared after the processor and is therefore destroyed first, so the processor
    // must not be left pointing to it.
    processor->setPlayHead (nullptr);

    // The file has to be completed before it is copied or moved below.
    if (! writer.finish())
        fail (exitFailure, "cannot write " + shownOutput + ": " + writer.getErrorMessage());

    if (toStdout)
    {
        copyToStream (temp->getFile(), out, shownOutput);
    }
    else if (toStream)
    {
        // Opened after the render is done, so a reader at the other end gets nothing from a run
        // that failed.
        auto target = openStreamTarget (outFile, shownOutput, err);

        if (! target.is_open())
            fail (exitFailure, "cannot write " + shownOutput);

        copyToStream (temp->getFile(), target, shownOutput);
    }
    else if (! temp->overwriteTargetFileWithTemporary())
        fail (exitFailure, "cannot write " + shownOutput);

    // Comes after the output is in place and leaves the exit code at success.
    if (input != nullptr && input->getNumNonFiniteSamples() > 0)
    {
        const auto count = input->getNumNonFiniteSamples();
        err << "quillane-host: warning: " << input->getShownName() << " holds " << count
            << (count == 1 ? " sample that is" : " samples that are")
            << " NaN or infinite; they were rendered as a host would pass them on" << std::endl;
    }

    // Saved after the audio has been delivered, so a failure here still leaves a finished WAV,
    // though the command then ends with the failure code.
    if (options.stateOutPath.isNotEmpty())
    {
        juce::MemoryBlock chunk;
        processor->getStateInformation (chunk);
        const auto stateFile = cwd.getChildFile (options.stateOutPath);
        bool written = false;

        if (isStreamTarget (stateFile))
        {
            auto target = openStreamTarget (stateFile, "'" + options.stateOutPath + "'", err);
            // A stream that did not open fails the write as well, so the result of this one chain
            // covers opening, writing and flushing.
            written = target.write ((const char*) chunk.getData(), (std::streamsize) chunk.getSize()).flush().good();
        }
        else
        {
            // Writes the chunk to a temporary file first and then swaps it in, so an older state
            // file is not left half overwritten.
            written = stateFile.replaceWithData (chunk.getData(), chunk.getSize());
        }

        if (! written)
            fail (exitFailure, "cannot write state '" + options.stateOutPath + "'");
    }

    return exitOk;
}
