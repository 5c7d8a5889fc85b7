#include "QuillaneStateXml.h"
#include "QuillaneIdentifiers.h"

#include <cmath>

namespace
{
    // Far more exponent digits than any double needs, far fewer than overflow an int.
    constexpr int maxExponentDigits = 6;

    bool hasOverlongExponent (const juce::String& text)
    {
        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        {
            if (*p != 'e' && *p != 'E')
                continue;

            auto digits = p + 1;

            if (*digits == '+' || *digits == '-')
                ++digits;

            int count = 0;

            for (; juce::CharacterFunctions::isDigit (*digits); ++digits)
                if (++count > maxExponentDigits)
                    return true;
        }

        return false;
    }
}

std::unique_ptr<juce::XmlElement> QuillaneStateXml::parseStateChunk (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != 0x21324356)
        return {};

    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

    if (length <= 0)
        return {};

    return parseTreeBytes (juce::addBytesToPointer (data, 8), (size_t) juce::jmin (sizeInBytes - 8, length));
}

std::unique_ptr<juce::XmlElement> QuillaneStateXml::parseTreeBytes (const void* data, size_t numBytes)
{
    // A byte-order mark, which some editors add, is no part of the text.
    if (numBytes >= 3 && juce::CharPointer_UTF8::isByteOrderMark (data))
    {
        data = juce::addBytesToPointer (data, 3);
        numBytes -= 3;
    }

    // The UTF-8 decoder and its check may read up to three bytes past a truncated multi-byte
    // sequence; both work on a zero-padded copy so nothing outside the text is read.
    juce::MemoryBlock text (numBytes + 4, true);
    text.copyFrom (data, 0, numBytes);
    const auto* chars = static_cast<const char*> (text.getData());

    if (! juce::CharPointer_UTF8::isValidString (chars, (int) numBytes))
        return {};

    return parseTreeText (juce::String::fromUTF8 (chars, (int) numBytes));
}

std::unique_ptr<juce::XmlElement> QuillaneStateXml::parseTreeText (const juce::String& text)
{
    const auto start = text.trimStart();
    const auto body = start.startsWith ("<?xml") ? start.fromFirstOccurrenceOf ("?>", false, false) : start;

    if (body.contains ("<?"))
        return {};

    return juce::parseXML (text);
}

bool QuillaneStateXml::isReadableNumber (const juce::String& text)
{
    return text.isNotEmpty() && ! hasOverlongExponent (text) && std::isfinite (text.getDoubleValue());
}

void QuillaneStateXml::removeUnreadableNumbers (juce::XmlElement& tree)
{
    for (const auto& id : { idEchoTime1, idEchoTime2, idCutoff1, idCutoff2, idSpread1On, idSpread2On, idCurrentPreset })
        if (tree.hasAttribute (id.toString()) && ! isReadableNumber (tree.getStringAttribute (id.toString())))
            tree.removeAttribute (id.toString());

    // The parameter tree finds a parameter's child by its "id" whatever the child's tag, so
    // every child is looked at.
    for (auto* child : tree.getChildIterator())
        if (child->hasAttribute ("value") && ! isReadableNumber (child->getStringAttribute ("value")))
            child->removeAttribute ("value");
}
