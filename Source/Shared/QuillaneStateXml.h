#pragma once
#include <juce_core/juce_core.h>

/** Checks on the numbers of a parameter tree read from outside (a state chunk, a preset file).

    JUCE's text-to-number conversion counts an exponent's digits in an int, so a text such as
    "1e99999999999" overflows it (undefined behaviour) before any range check could run. Every
    number such a tree holds is therefore checked here before the framework reads it. */
namespace QuillaneStateXml
{
    /** The element tree of a state chunk (the magic "VC2!", a length, the XML text), or nullptr
        when the chunk is too short, has another magic or a length of 0 or less, or its text does
        not parse. A length beyond the data is cut to the data. Never reads outside the chunk. */
    std::unique_ptr<juce::XmlElement> parseStateChunk (const void* data, int sizeInBytes);

    /** Parses a tree's XML text given as UTF-8 bytes, or gives nullptr; bytes that are not valid
        UTF-8 are refused, since the framework's parser reads past the end of malformed text. */
    std::unique_ptr<juce::XmlElement> parseTreeBytes (const void* data, size_t numBytes);

    /** Parses a tree's XML text, or gives nullptr. Text the framework's parser cannot finish
        is refused first: it never returns from a processing instruction followed by text inside
        an element, and a tree of ours holds none but the leading declaration. */
    std::unique_ptr<juce::XmlElement> parseTreeText (const juce::String& text);

    /** True when the text is a number the framework can read safely and that is finite. */
    bool isReadableNumber (const juce::String& text);

    /** Removes from a parameter tree every number that isReadableNumber refuses: a "value" of any
        child (the parameter then takes its default, as a child without a value does) and the
        spring settings and preset number of the root (they then count as missing). */
    void removeUnreadableNumbers (juce::XmlElement& tree);
}
