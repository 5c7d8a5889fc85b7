/*
 * Checks the description that PluginIdentity::describe builds for a host: names, codes, version,
 * and the list of input and output stem pairs with their ids. A test picks host stems as indices
 * into getStemFormats(), passes them in with a processor factory, and reads the configurations
 * back as pairs of stem names. Several tests describe the real Quillane processor; one uses a
 * probe that also accepts surround, so that the pair walk and the probe's lifetime can be
 * observed. A PresetsTestHome is created before a real processor is described, because a scan
 * writes preset files, as the last test shows.
 */
#include <gtest/gtest.h>
#include "PluginIdentity.h"
#include "PresetFiles.h"
#include "PresetsTestHome.h"
#include "QuillaneAudioProcessor.h"
#include "StubAudioProcessor.h"
#include <map>

namespace
{
//==============================================================================
/** A probe that accepts any layout with equal input and output, surround included, and counts
    how many of it are alive. */
class PermissiveProbe : public StubAudioProcessor
{
public:
    PermissiveProbe()
        : StubAudioProcessor (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo(), true)
                                               .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
    {
        ++alive;
        // The JUCE base constructor has already set wrapperType from the wrapper type in force at
        // that moment, so this copy shows what the factory ran under and can be read after the
        // probe is gone.
        constructedAs = wrapperType;
    }

    ~PermissiveProbe() override { --alive; }

    bool isBusesLayoutSupported (const BusesLayout& l) const override
    {
        // Comparing whole channel sets rejects pairs such as mono to stereo. The disabled check
        // rejects a layout with no channels on either side, which would otherwise count as equal.
        return ! l.getMainOutputChannelSet().isDisabled() && l.getMainInputChannelSet() == l.getMainOutputChannelSet();
    }

    const juce::String getName() const override { return "Quillane"; }
    juce::StringArray getAlternateDisplayNames() const override { return { "Quillane", "Qln" }; }

    // Static, so it keeps its value between tests in one run; a test sets it to 0 before relying
    // on it.
    static inline int alive = 0;
    static inline juce::AudioProcessor::WrapperType constructedAs = juce::AudioProcessor::wrapperType_Undefined;
};

// Turns stem names into the table indices that describe takes. A name that is not in the table
// goes in as -1.
juce::Array<int> stems (std::initializer_list<const char*> names)
{
    juce::Array<int> result;

    for (auto* n : names)
        result.add (PluginIdentity::findStemFormat (n));

    return result;
}

juce::Array<int> allStems()
{
    juce::Array<int> result;

    for (int i = 0; i < (int) PluginIdentity::getStemFormats().size(); ++i)
        result.add (i);

    return result;
}

PluginIdentity describeQuillane (const juce::Array<int>& hostStems)
{
    return PluginIdentity::describe ([] { return std::make_unique<QuillaneAudioProcessor>(); }, hostStems);
}

// Replaces the two stem indices of each configuration with their names and keeps the order, so a
// comparison also checks the order of the walk. The indices are used unchecked and must lie within
// the table.
std::vector<std::pair<juce::String, juce::String>> stemPairs (const PluginIdentity& identity)
{
    std::vector<std::pair<juce::String, juce::String>> pairs;
    const auto& formats = PluginIdentity::getStemFormats();

    for (const auto& c : identity.configurations)
        pairs.emplace_back (formats[(size_t) c.inputStem].name, formats[(size_t) c.outputStem].name);

    return pairs;
}

using Pairs = std::vector<std::pair<juce::String, juce::String>>;
} // namespace

//==============================================================================
TEST (PluginIdentity, FourCharCodesPackFirstCharacterHighest)
{
    // One byte per character from the top down: 'B' 0x42, 'F' 0x46, 'i' 0x69, 'n' 0x6e.
    EXPECT_EQ (PluginIdentity::packFourCharCode ("BFin"), 0x4246696e);
    EXPECT_EQ (PluginIdentity::packFourCharCode ("bf4f"), 0x62663466);
    // Adding 256 steps the third character and adding 1 steps the fourth, so "jcaa" becomes
    // "jcbb". The configuration ids rest on this arithmetic.
    EXPECT_EQ (PluginIdentity::packFourCharCode ("jcaa") + 256 * 1 + 1, PluginIdentity::packFourCharCode ("jcbb"));
    EXPECT_EQ (PluginIdentity::fourCharCodeToString (0x4246696e), "BFin");
}

TEST (PluginIdentity, StemFormatsAreTheWrappersEighteenInOrder)
{
    const auto& formats = PluginIdentity::getStemFormats();
    // Stops the test here on a wrong size, since the lines below index up to 17.
    ASSERT_EQ (formats.size(), 18u);
    EXPECT_EQ (formats[0].layout, juce::AudioChannelSet::mono());
    EXPECT_EQ (formats[1].layout, juce::AudioChannelSet::stereo());
    EXPECT_EQ (formats[17].layout, juce::AudioChannelSet::ambisonic (3));
    // The table spells this name in lower case, so the lookup has to ignore case.
    EXPECT_EQ (PluginIdentity::findStemFormat ("Stereo"), 1);
    EXPECT_EQ (PluginIdentity::findStemFormat ("7.1.2"), 14);
    EXPECT_EQ (PluginIdentity::findStemFormat ("octo"), -1);
}

TEST (PluginIdentity, HostReceivesTheProductsNamesCodesVersionAndCategory)
{
    PresetsTestHome home;
    const auto identity = describeQuillane (PluginIdentity::getDefaultHostStems());

    EXPECT_EQ (identity.effectId, "com.Brackenfold.Quillane");
    EXPECT_EQ (identity.manufacturer, "Brackenfold");
    // Whole lists are compared, so order and repeats count: the package names hold the name twice,
    // the effect names once.
    EXPECT_EQ (identity.packageNames, juce::StringArray ({ "Quillane", "Quillane" }));
    EXPECT_EQ (identity.effectNames, juce::StringArray ({ "Quillane" }));
    // One byte for each part of 3.1.7: 3 * 65536 + 1 * 256 + 7 = 196871, the same value as on the
    // next line.
    EXPECT_EQ (identity.packageVersion, 0x30107);
    EXPECT_EQ (identity.packageVersion, 196871);
    EXPECT_EQ (identity.category, PluginIdentity::reverbCategory);
    EXPECT_EQ (identity.manufacturerCode, PluginIdentity::packFourCharCode ("BFin"));
    EXPECT_EQ (identity.productCode, PluginIdentity::packFourCharCode ("bf4f"));
    EXPECT_FALSE (identity.wantsMidiInput);
    EXPECT_FALSE (identity.producesMidiOutput);
    EXPECT_EQ (identity.numMeters, 0);
    EXPECT_EQ (identity.numInputBuses, 1);
    EXPECT_EQ (identity.numOutputBuses, 1);
    EXPECT_EQ (identity.bypassParameterName, "Master Bypass");
    EXPECT_EQ (identity.bypassParameterId, "MasterBypassID");
}

TEST (PluginIdentity, MonoAndStereoHostSeesTwoConfigurationsWithTheFrameworksIds)
{
    PresetsTestHome home;
    const auto identity = describeQuillane (PluginIdentity::getDefaultHostStems());

    ASSERT_EQ (stemPairs (identity), (Pairs { { "mono", "mono" }, { "stereo", "stereo" } }));

    const auto code = PluginIdentity::packFourCharCode;
    // Mono steps the last two letters of "jcaa" by 1 and stereo by 2, giving "jcbb" and "jccc".
    // The AudioSuite ids end in the same letters.
    EXPECT_EQ (identity.configurations[0].nativePlugInId, code ("jcbb"));
    EXPECT_EQ (identity.configurations[0].audioSuitePlugInId, code ("jybb"));
    EXPECT_EQ (identity.configurations[1].nativePlugInId, code ("jccc"));
    EXPECT_EQ (identity.configurations[1].audioSuitePlugInId, code ("jycc"));

    for (const auto& c : identity.configurations)
    {
        // Collected in a map so that the order of the properties does not matter, while a missing,
        // extra or changed one still fails the comparison.
        std::map<int, juce::int32> props;

        for (const auto& p : c.properties)
            props[p.id] = p.value;

        EXPECT_EQ (props, (std::map<int, juce::int32> { { 11, code ("BFin") }, { 12, code ("bf4f") },
                                                         { 13, c.nativePlugInId }, { 14, c.audioSuitePlugInId },
                                                         { 60, 1 }, { 304, 1 } }));
    }
}

TEST (PluginIdentity, ConfigurationsFollowHostStemsAndNeverMixOrSurround)
{
    PresetsTestHome home;

    // Eighteen stems give 324 input and output pairs, yet the "every stem" case must still yield
    // just the two that Quillane supports. Surround stems alone, or no stems, give an empty list
    // and not a fallback.
    const struct { const char* label; juce::Array<int> hostStems; Pairs expected; } cases[] {
        { "stereo only",      stems ({ "stereo" }),                    { { "stereo", "stereo" } } },
        { "mono only",        stems ({ "mono" }),                      { { "mono", "mono" } } },
        { "surround only",    stems ({ "5.1", "7.1.2", "ambi1" }),     {} },
        { "every stem",       allStems(),                              { { "mono", "mono" }, { "stereo", "stereo" } } },
        { "none",             {},                                      {} },
    };

    for (const auto& c : cases)
        EXPECT_EQ (stemPairs (describeQuillane (c.hostStems)), c.expected) << c.label;
}

TEST (PluginIdentity, WalkIsInputsOuterAndProbeIsBuiltAsAaxThenDeleted)
{
    PermissiveProbe::alive = 0;
    // Three stems make nine pairs to try; the probe accepts the three with equal sides.
    const auto identity = PluginIdentity::describe ([] { return std::make_unique<PermissiveProbe>(); },
                                                    stems ({ "mono", "stereo", "quad" }));

    EXPECT_EQ (stemPairs (identity), (Pairs { { "mono", "mono" }, { "stereo", "stereo" }, { "quad", "quad" } }));
    // Quad steps both letters by 5, which gives "jcff".
    EXPECT_EQ (identity.configurations[2].nativePlugInId, PluginIdentity::packFourCharCode ("jcaa") + 5 * 256 + 5);
    EXPECT_EQ (identity.effectNames, juce::StringArray ({ "Quillane", "Qln" }));
    EXPECT_EQ (PermissiveProbe::alive, 0);
    EXPECT_EQ (PermissiveProbe::constructedAs, juce::AudioProcessor::wrapperType_AAX);
    // The wrapper type is global to the process, so describe must not leave it at AAX for
    // processors created later.
    EXPECT_NE (juce::PluginHostType::jucePlugInClientCurrentWrapperType, juce::AudioProcessor::wrapperType_AAX);
}

TEST (PluginIdentity, TextNamesEveryConfiguration)
{
    PresetsTestHome home;
    const auto text = describeQuillane (PluginIdentity::getDefaultHostStems()).toText();

    for (auto* expected : { "com.Brackenfold.Quillane", "3.1.7 (0x30107, 196871)", "'BFin'", "'bf4f'",
                            "mono -> mono", "stereo -> stereo", "'jcbb'", "'jycc'", "Master Bypass" })
        EXPECT_TRUE (text.contains (expected)) << expected << "\n" << text;
}

TEST (PluginIdentity, ScanWithAnEmptyPresetsFolderLeavesTheFactoryPresets)
{
    PresetsTestHome home;
    const auto folder = PresetFiles::getPresetsFolder (PresetFiles::getProductFolder().getFullPathName());
    // Makes sure the count at the end comes from the scan and not from files that were there
    // before.
    ASSERT_TRUE (PresetFiles::listPresetFiles (folder).isEmpty());

    const auto identity = PluginIdentity::describe();

    EXPECT_EQ (identity.configurations.size(), 2u);
    EXPECT_EQ (PresetFiles::listPresetFiles (folder).size(), 21);
}
