#pragma once
// One state-chunk restore and everything that must hold after it, shared by the libFuzzer target
// and the regression-corpus test.
#include "QuillaneAudioProcessor.h"
#include "QuillaneStateXml.h"
#include "QuillaneIdentifiers.h"
#include <cmath>

namespace statefuzz
{
/** The 15 parameter identifiers, in layout order. */
inline juce::StringArray parameterIds()
{
    return { paramIdInputLevel, paramIdSpringLevel, paramIdBalance, paramIdDamping, paramIdTone, paramIdBoing,
             paramIdDrive, paramIdPredelay, paramIdBand0, paramIdBand1, paramIdBand2, paramIdBand3, paramIdBand4,
             paramIdBand5, paramIdBand6 };
}

inline juce::String treeText (QuillaneAudioProcessor& p)
{
    auto xml = p.parameters.copyState().createXml();
    return xml != nullptr ? xml->toString (juce::XmlElement::TextFormat().singleLine()) : juce::String();
}

/** Every parameter present, finite and in range, each with its PARAM child; an empty string
    when that holds, or what went wrong. */
inline juce::String checkParameters (QuillaneAudioProcessor& p)
{
    for (const auto& id : parameterIds())
    {
        auto* parameter = p.parameters.getParameter (id);

        if (parameter == nullptr)
            return "parameter " + id + " is missing";

        const float value = parameter->getValue();

        if (! std::isfinite (value) || value < 0.0f || value > 1.0f)
            return "parameter " + id + " holds " + juce::String (std::to_string (value));

        if (! p.parameters.state.getChildWithProperty ("id", id).isValid())
            return "the tree has no PARAM child for " + id;
    }

    return {};
}

/** True when a short burst through the prepared processor gives finite samples only. */
inline bool rendersFinite (QuillaneAudioProcessor& p)
{
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;

    for (int i = 0; i < buffer.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            buffer.setSample (ch, i, i < 32 ? 0.5f : 0.0f);

    {
        const juce::ScopedLock callbackLock (p.getCallbackLock());
        p.processBlock (buffer, midi);
    }

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                return false;

    return true;
}

/** Restores the chunk into a prepared processor; returns an empty string when everything holds,
    or what went wrong. */
inline juce::String restoreAndCheck (QuillaneAudioProcessor& p, const void* data, int size)
{
    const auto before = treeText (p);
    const auto typeBefore = p.parameters.state.getType().toString();

    p.setStateInformation (data, size);

    // The plug-in's own unwrapping decides whether the chunk was this plug-in's: the framework's
    // reads past malformed UTF-8 and never returns from some processing instructions.
    const auto xml = QuillaneStateXml::parseStateChunk (data, size);
    const bool accepted = xml != nullptr && xml->hasTagName (typeBefore);

    if (! accepted && treeText (p) != before)
        return "a rejected chunk changed the tree";

    if (! p.parameters.state.getType().toString().equalsIgnoreCase (idTreeType.toString()))
        return "the tree's type became " + p.parameters.state.getType().toString();

    if (const auto fault = checkParameters (p); fault.isNotEmpty())
        return fault;

    // Whatever was restored must survive its own round trip unchanged: the saved chunk passes
    // the reader whole (none of its caps refuses or cuts what the plug-in itself writes), and
    // restoring it gives the same chunk again.
    juce::MemoryBlock first, second, reread;
    p.getStateInformation (first);

    const auto saved = QuillaneStateXml::parseStateChunk (first.getData(), (int) first.getSize());

    if (saved == nullptr)
        return "the reader refuses the state saved after the restore";

    juce::AudioProcessor::copyXmlToBinary (*saved, reread);

    if (reread != first)
        return "the state saved after the restore does not read back whole";

    p.setStateInformation (first.getData(), (int) first.getSize());
    p.getStateInformation (second);

    if (first != second)
        return "the restored state does not round-trip";

    // And the restored sound must be a sound.
    if (! rendersFinite (p))
        return "the restored state renders non-finite samples";

    return {};
}
} // namespace statefuzz
