#pragma once
#include <juce_audio_processors/juce_audio_processors.h>
#include <functional>
#include <memory>
#include <vector>

//==============================================================================
/**
    The description a scanning AAX host receives of this plug-in: names, codes, version, category,
    properties and one configuration per accepted stem-format pair.

    The AAX SDK is not available on our platforms, so this reproduces what the framework's AAX
    wrapper would register, from the same inputs: the build's identity macros and a probe processor
    that is built, asked for its name and layouts, and deleted again, exactly as a scan does.
*/
class PluginIdentity
{
public:
    /** One of the stem formats the wrapper knows, with the framework's channel set for it. */
    struct StemFormat
    {
        const char* name;            // short name used on the command line, e.g. "mono", "7.1.2"
        juce::AudioChannelSet layout;
    };

    /** A property of a configuration: AAX property number, its name and its value. */
    struct Property
    {
        int id;
        juce::String name;
        juce::int32 value;
    };

    /** One component description: an accepted input/output stem pair and its properties. */
    struct Configuration
    {
        int inputStem = 0;           // index into getStemFormats()
        int outputStem = 0;
        juce::int32 nativePlugInId = 0;
        juce::int32 audioSuitePlugInId = 0;
        std::vector<Property> properties;
    };

    /** Makes the probe processor; the default builds the plug-in's own processor. */
    using ProbeFactory = std::function<std::unique_ptr<juce::AudioProcessor>()>;

    //==============================================================================
    /** The 18 stem formats in the wrapper's order: mono, stereo, LCR, ... third-order Ambisonics. */
    static const std::vector<StemFormat>& getStemFormats();

    /** Index of the stem format with this short name (case-insensitive), or -1. */
    static int findStemFormat (const juce::String& name);

    /** The stems a host is taken to support when it reports no stem-format features. */
    static juce::Array<int> getDefaultHostStems();

    /** Packs four characters into 32 bits, the first character in the most significant byte. */
    static juce::int32 packFourCharCode (const char* code) noexcept;

    /** Unpacks a four-character code into its text. */
    static juce::String fourCharCodeToString (juce::int32 code);

    /** Builds the description from a probe made by makeProbe, offering only hostStems. */
    static PluginIdentity describe (const ProbeFactory& makeProbe, const juce::Array<int>& hostStems);

    /** Builds the description from the plug-in's own processor and the default host stems. */
    static PluginIdentity describe();

    /** The description as readable text, one item per line. */
    juce::String toText() const;

    //==============================================================================
    juce::String effectId;
    juce::String manufacturer;
    juce::StringArray packageNames;       // in the order of the two AddPackageName calls
    juce::StringArray effectNames;        // display name first, then the probe's alternates
    juce::int32 packageVersion = 0;
    juce::int32 category = 0;
    juce::int32 manufacturerCode = 0;
    juce::int32 productCode = 0;
    bool wantsMidiInput = false;
    bool producesMidiOutput = false;
    int numMeters = 0;
    int numInputBuses = 0;
    int numOutputBuses = 0;
    juce::String bypassParameterName;
    juce::String bypassParameterId;
    juce::StringArray parameterNames;     // the probe's parameters as the host lists them
    juce::String probeName;
    std::vector<Configuration> configurations;

    /** AAX property numbers of the properties set on every configuration. */
    enum PropertyId
    {
        manufacturerIdProperty = 11,
        productIdProperty = 12,
        plugInIdNativeProperty = 13,
        plugInIdAudioSuiteProperty = 14,
        canBypassProperty = 60,
        multiMonoSupportProperty = 304
    };

    /** The framework's AAX category value for reverbs. */
    static constexpr juce::int32 reverbCategory = 8;

private:
    JUCE_LEAK_DETECTOR (PluginIdentity)
};
