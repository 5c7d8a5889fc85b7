#pragma once
#include <juce_core/juce_core.h>

/** Checks on the numbers of a parameter tree read from outside (a state chunk, a preset file).

    JUCE's text-to-number conversion counts an exponent's digits in an int, so a text such as
    "1e99999999999" overflows it (undefined behaviour) before any range check could run. Every
    number such a tree holds is therefore checked here before the framework reads it. */
namespace QuillaneStateXml
{
    /** True when the text is a number the framework can read safely and that is finite. */
    bool isReadableNumber (const juce::String& text);

    /** Removes from a parameter tree every number that isReadableNumber refuses: a "value" of any
        child (the parameter then takes its default, as a child without a value does) and the
        spring settings and preset number of the root (they then count as missing). */
    void removeUnreadableNumbers (juce::XmlElement& tree);
}
