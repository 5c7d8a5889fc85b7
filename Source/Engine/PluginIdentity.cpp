/*
 * Gathers what the plug-in tells an AAX host about itself and prints it as text, without a host
 * running. The build's JucePlugin macros supply the fixed fields, and a short-lived processor, the
 * probe, supplies names, buses, parameters and the plug-in ID of each supported main-bus pairing.
 * A stem format is passed around as its position in one static table, so host stems, stored
 * configurations and the printout all depend on that table's order. The printout reads only the
 * filled-in object and the table, so it needs no processor.
 */
#include "PluginIdentity.h"

// JUCE's factory function for the plug-in's processor. It returns a raw pointer that the caller
// must own.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

//==============================================================================
const std::vector<PluginIdentity::StemFormat>& PluginIdentity::getStemFormats()
{
    using Set = juce::AudioChannelSet;

    // The wrapper's order; the two "DTS" 7.x formats are the framework's plain 7.0 and 7.1.
    static const std::vector<StemFormat> formats {
        { "mono",    Set::mono() },
        { "stereo",  Set::stereo() },
        { "lcr",     Set::createLCR() },
        { "lcrs",    Set::createLCRS() },
        { "quad",    Set::quadraphonic() },
        { "5.0",     Set::create5point0() },
        { "5.1",     Set::create5point1() },
        { "6.0",     Set::create6point0() },
        { "6.1",     Set::create6point1() },
        { "7.0sdds", Set::create7point0SDDS() },
        { "7.1sdds", Set::create7point1SDDS() },
        { "7.0dts",  Set::create7point0() },
        { "7.1dts",  Set::create7point1() },
        { "7.0.2",   Set::create7point0point2() },
        { "7.1.2",   Set::create7point1point2() },
        { "ambi1",   Set::ambisonic (1) },
        { "ambi2",   Set::ambisonic (2) },
        { "ambi3",   Set::ambisonic (3) }
    };

    // The table is built on the first call and lives until the program ends, so callers may hold
    // the reference.
    return formats;
}

// Ignores case and surrounding spaces, so " Stereo " gives 1. An unknown name gives -1, which must
// not be used as an index into the table.
int PluginIdentity::findStemFormat (const juce::String& name)
{
    const auto& formats = getStemFormats();

    for (size_t i = 0; i < formats.size(); ++i)
        if (name.trim().equalsIgnoreCase (formats[i].name))
            return (int) i;

    return -1;
}

// Looks the stems up by name, so the result follows the table if its order changes; at present it
// is 0 and 1.
juce::Array<int> PluginIdentity::getDefaultHostStems()
{
    return { findStemFormat ("mono"), findStemFormat ("stereo") };
}

// Puts the first character in the highest byte, so "ABCD" becomes 0x41424344. Exactly four bytes
// are read with no length check, so the caller must supply at least four.
juce::int32 PluginIdentity::packFourCharCode (const char* code) noexcept
{
    juce::uint32 packed = 0;

    // The cast to an unsigned byte stops a character above 127 from sign-extending and overwriting
    // the characters packed before it.
    for (int i = 0; i < 4; ++i)
        packed = (packed << 8) | (juce::uint8) code[i];

    return (juce::int32) packed;
}

// The inverse of packFourCharCode: 0x41424344 gives "ABCD". A zero byte ends the text early, so
// code 0 gives an empty string.
juce::String PluginIdentity::fourCharCodeToString (juce::int32 code)
{
    const auto u = (juce::uint32) code;
    const char chars[] { (char) (u >> 24), (char) (u >> 16), (char) (u >> 8), (char) u, 0 };
    return juce::String (chars);
}

//==============================================================================
PluginIdentity PluginIdentity::describe()
{
    // The unique_ptr takes ownership of the raw pointer, so the probe is deleted when the other
    // overload returns.
    return describe ([] { return std::unique_ptr<juce::AudioProcessor> (createPluginFilter()); },
                     getDefaultHostStems());
}

PluginIdentity PluginIdentity::describe (const ProbeFactory& makeProbe, const juce::Array<int>& hostStems)
{
    // A scan may come before anything else in the process has started the framework.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    PluginIdentity identity;
    identity.effectId = JUCE_STRINGIFY (JucePlugin_AAXIdentifier);
    identity.manufacturer = JucePlugin_Manufacturer;
    identity.packageNames = { JucePlugin_Desc, JucePlugin_Name };
    identity.packageVersion = JucePlugin_VersionCode;
    identity.category = JucePlugin_AAXCategory;
    identity.manufacturerCode = JucePlugin_AAXManufacturerCode;
    identity.productCode = JucePlugin_AAXProductId;
    identity.wantsMidiInput = JucePlugin_WantsMidiInput != 0;
    identity.producesMidiOutput = JucePlugin_ProducesMidiOutput != 0;

    // The wrapper builds its probe with the AAX wrapper type set, so the processor's constructor
    // sees what it would see in a real scan; the type is put back straight after.
    std::unique_ptr<juce::AudioProcessor> probe;
    {
        // Two settings carry the wrapper type: this static, which any code can query, and the one
        // set below, which the AudioProcessor constructor picks up. Both must be in place before
        // the probe is made.
        const auto previousType = juce::PluginHostType::jucePlugInClientCurrentWrapperType;
        juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_AAX;
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_AAX);
        probe = makeProbe();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        juce::PluginHostType::jucePlugInClientCurrentWrapperType = previousType;
    }

    // Without a probe, only the fields taken from the build macros are filled in and the list of
    // configurations gets no entries.
    if (probe == nullptr)
        return identity;

    identity.probeName = probe->getName();
    identity.numInputBuses = probe->getBusCount (true);
    identity.numOutputBuses = probe->getBusCount (false);

    identity.effectNames = probe->getAlternateDisplayNames();
    // The main name goes in before duplicates are removed. The first copy is the one kept, so the
    // main name stays at the front even if the processor also lists it as an alternative.
    identity.effectNames.insert (0, JucePlugin_Name);
    identity.effectNames.removeDuplicates (false);

    for (auto* parameter : probe->getParameters())
    {
        identity.parameterNames.add (parameter->getName (1024));

        const auto parameterCategory = parameter->getCategory();

        if ((parameterCategory & 0xffff0000) >= 0x00010000)   // the framework's meter categories
            ++identity.numMeters;
    }

    // The processor declares no bypass parameter of its own, so the wrapper adds this one.
    if (probe->getBypassParameter() == nullptr && ! (bool) JucePlugin_AAXDisableBypass)
    {
        identity.bypassParameterName = "Master Bypass";
        identity.bypassParameterId = "MasterBypassID";
    }

    const auto& formats = getStemFormats();
    // The layout code below writes to bus 0 in both directions. A count of zero on either side
    // keeps the loops from reaching it when that bus does not exist.
    const int numIns  = identity.numInputBuses  > 0 ? (int) formats.size() : 0;
    const int numOuts = identity.numOutputBuses > 0 ? (int) formats.size() : 0;

    for (int in = 0; in < numIns; ++in)
    {
        for (int out = 0; out < numOuts; ++out)
        {
            // There are 18 x 18 = 324 pairings; the default mono and stereo stems leave four to
            // ask the probe about. A -1 from a failed name lookup matches nothing here.
            if (! hostStems.contains (in) || ! hostStems.contains (out))
                continue;

            // Each pairing starts from a copy of the probe's current layout and changes only the
            // main buses, so further buses keep their present channel sets. The check below only
            // asks; it does not apply the layout.
            auto layout = probe->getBusesLayout();
            layout.getChannelSet (true, 0) = formats[(size_t) in].layout;
            layout.getChannelSet (false, 0) = formats[(size_t) out].layout;

            if (! probe->checkBusesLayoutSupported (layout))
                continue;

            Configuration config;
            config.inputStem = in;
            config.outputStem = out;
            // The ID depends on the channel sets, so it is asked for per pairing. The last
            // argument selects the AudioSuite ID instead of the native one.
            config.nativePlugInId = probe->getAAXPluginIDForMainBusConfig (formats[(size_t) in].layout,
                                                                           formats[(size_t) out].layout, false);
            config.audioSuitePlugInId = probe->getAAXPluginIDForMainBusConfig (formats[(size_t) in].layout,
                                                                               formats[(size_t) out].layout, true);
            // The two "disable" macros are inverted here, because the properties state what is
            // allowed.
            config.properties = {
                { manufacturerIdProperty,     "ManufacturerID",                identity.manufacturerCode },
                { productIdProperty,          "ProductID",                     identity.productCode },
                { canBypassProperty,          "CanBypass",                     JucePlugin_AAXDisableBypass ? 0 : 1 },
                { plugInIdNativeProperty,     "PlugInID_Native",               config.nativePlugInId },
                { plugInIdAudioSuiteProperty, "PlugInID_AudioSuite",           config.audioSuitePlugInId },
                { multiMonoSupportProperty,   "Constraint_MultiMonoSupport",   JucePlugin_AAXDisableMultiMono ? 0 : 1 }
            };

            identity.configurations.push_back (std::move (config));
        }
    }

    return identity;
}

//==============================================================================
juce::String PluginIdentity::toText() const
{
    // Shows a code both ways, as in 'ABCD' (0x41424344). Padding to eight digits keeps leading
    // zero bytes visible.
    auto hexAndCode = [] (juce::int32 v)
    {
        return "'" + fourCharCodeToString (v) + "' (0x" + juce::String::toHexString ((juce::uint32) v).paddedLeft ('0', 8) + ")";
    };

    juce::String text;
    auto line = [&text] (const juce::String& key, const juce::String& value)
    {
        // Padding sets a minimum width and never cuts a key, so keys shorter than 20 characters
        // line their values up.
        text << key.paddedRight (' ', 20) << value << "\n";
    };

    // The version holds major, minor and patch from the high bits down: 0x010203 prints as 1.2.3
    // (0x10203, 66051).
    const auto v = (juce::uint32) packageVersion;

    line ("effect id",          effectId);
    line ("manufacturer",       manufacturer);
    line ("package names",      "\"" + packageNames.joinIntoString ("\", \"") + "\"");
    line ("effect names",       "\"" + effectNames.joinIntoString ("\", \"") + "\"");
    line ("package version",    juce::String (v >> 16) + "." + juce::String ((v >> 8) & 0xff) + "." + juce::String (v & 0xff)
                                  + " (0x" + juce::String::toHexString (v) + ", " + juce::String (v) + ")");
    line ("category",           juce::String (category) + (category == reverbCategory ? " (reverb)" : ""));
    line ("manufacturer code",  hexAndCode (manufacturerCode));
    line ("product code",       hexAndCode (productCode));
    line ("midi",               wantsMidiInput || producesMidiOutput ? "yes" : "none");
    // Both branches must have the same type, hence the explicit String around "none".
    line ("meters",             numMeters == 0 ? juce::String ("none") : juce::String (numMeters));
    line ("buses",              juce::String (numInputBuses) + " in, " + juce::String (numOutputBuses) + " out");
    line ("parameters",         juce::String (parameterNames.size())
                                  + (bypassParameterName.isNotEmpty() ? " + \"" + bypassParameterName + "\" (" + bypassParameterId + ")"
                                                                      : juce::String()));

    // Parameters are numbered from 0, matching their position in the processor's list, while
    // configurations below are numbered from 1.
    for (int i = 0; i < parameterNames.size(); ++i)
        line ("  " + juce::String (i), parameterNames[i]);

    line ("configurations",     juce::String ((int) configurations.size()));

    const auto& formats = getStemFormats();

    for (size_t i = 0; i < configurations.size(); ++i)
    {
        const auto& c = configurations[i];
        // Wrapping the first name in a String makes the following + join text.
        line ("  " + juce::String ((int) i + 1),
              juce::String (formats[(size_t) c.inputStem].name) + " -> " + formats[(size_t) c.outputStem].name
                + ", native " + hexAndCode (c.nativePlugInId) + ", AudioSuite " + hexAndCode (c.audioSuitePlugInId));

        for (const auto& p : c.properties)
            line ("    " + juce::String (p.id), p.name + " = " + juce::String (p.value));
    }

    return text;
}
