#include "QuillaneStateXml.h"
#include "QuillaneIdentifiers.h"

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

using namespace QuillaneStateXml;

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

    //==============================================================================
    // Widest escape the framework's writer produces for one character: "&#1114111;".
    constexpr int widestEscapeBytes = 10;

    /** Bytes of the largest tree the caps admit, written as a preset file (the wider of the two
        layouts): every element with an end tag on its own indented line, every attribute
        wrapped onto a line of its own lined up after its tag, every character of every value in
        its widest escape, the notes at their cap. */
    constexpr int largestWrittenTreeBytes()
    {
        constexpr int newLine = 2;
        constexpr int indent = 2 * (maxDepth - 1);
        constexpr int declaration = 38 + 2 * newLine;
        constexpr int element = 2 * (indent + newLine) + 2 * maxNameBytes + 5;
        constexpr int attribute = newLine + indent + maxNameBytes + 1
                                + 1 + maxNameBytes + 3 + widestEscapeBytes * maxValueChars;

        return declaration + maxElements * element + maxAttributes * attribute
             + widestEscapeBytes * (maxNotesChars - maxValueChars);
    }

    // Whatever is read must survive being saved and read again, with room to spare.
    static_assert (2 * largestWrittenTreeBytes() < maxTreeTextBytes);

    //==============================================================================
    struct Name
    {
        const char* start = nullptr;
        int numBytes = 0;

        bool operator== (const Name& other) const noexcept
        {
            return numBytes == other.numBytes && std::memcmp (start, other.start, (size_t) numBytes) == 0;
        }

        /** The parameter tree reads "base64:x" as binary data named "x" when its value decodes,
            and keeps it as text under its own name when it does not; a value saved beside the
            text then makes an element with both. Our trees hold no binary data. */
        bool isBase64() const noexcept
        {
            return numBytes >= 7 && std::memcmp (start, "base64:", 7) == 0;
        }
    };

    /** One pass over a tree's text that decides, before the framework's parser sees it, whether
        the text is a plausible tree of ours (see parseTreeText). It walks the UTF-8 bytes of the
        text once, never recursing and never looking past the terminating zero: every step
        compares the current byte before moving on, and zero matches nothing it looks for. */
    class TreeScan
    {
    public:
        explicit TreeScan (const juce::String& text) noexcept : p (text.toRawUTF8()) {}

        bool run() noexcept
        {
            skipSpace();

            if (startsWith ("<?xml") && ! skipPast ("?>"))
                return false;

            for (;;)
            {
                skipSpace();

                if (! startsWith ("<!--"))
                    break;

                if (! skipPast ("-->"))
                    return false;
            }

            if (! readStartTag())
                return false;

            while (depth > 0)
            {
                skipSpace();

                if (startsWith ("<!--"))
                {
                    if (! skipPast ("-->"))
                        return false;
                }
                else if (startsWith ("</"))
                {
                    if (! readEndTag())
                        return false;
                }
                else if (! readStartTag())
                {
                    return false;
                }
            }

            // What follows the root element the framework never reads.
            return true;
        }

        /** Where the notes beyond their cap begin and end, or nullptr when they are within it. */
        const char* notesCutStart = nullptr;
        const char* notesCutEnd = nullptr;

    private:
        static bool isAsciiNameChar (char c) noexcept
        {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                || c == '_' || c == '-' || c == ':' || c == '.';
        }

        // The framework's XML white space: blank, tab, line feed, vertical tab, form feed, return.
        void skipSpace() noexcept
        {
            while (*p == ' ' || (*p >= 9 && *p <= 13))
                ++p;
        }

        bool startsWith (const char* literal) const noexcept
        {
            for (auto* q = p; *literal != 0; ++q, ++literal)
                if (*q != *literal)
                    return false;

            return true;
        }

        bool startsWithIgnoringAsciiCase (const char* lowerCaseLiteral) const noexcept
        {
            for (auto* q = p; *lowerCaseLiteral != 0; ++q, ++lowerCaseLiteral)
                if (*q != *lowerCaseLiteral && ! (*q >= 'A' && *q <= 'Z' && *q - 'A' + 'a' == *lowerCaseLiteral))
                    return false;

            return true;
        }

        bool skipPast (const char* literal) noexcept
        {
            for (; *p != 0; ++p)
            {
                if (startsWith (literal))
                {
                    p += std::strlen (literal);
                    return true;
                }
            }

            return false;
        }

        /** A name as the framework's parser delimits it: ASCII letters, digits and "_-:.", and
            letters and digits beyond U+009F. */
        bool readName (Name& name) noexcept
        {
            const auto* start = p;

            for (;;)
            {
                if ((unsigned char) *p < 0x80)
                {
                    if (! isAsciiNameChar (*p))
                        break;

                    ++p;
                }
                else
                {
                    juce::CharPointer_UTF8 c (p);
                    const auto character = c.getAndAdvance();

                    if (character < 0xa0 || ! juce::CharacterFunctions::isLetterOrDigit (character))
                        break;

                    p = c.getAddress();
                }

                if (p - start > maxNameBytes)
                    return false;
            }

            name = { start, (int) (p - start) };
            return name.numBytes > 0;
        }

        bool readStartTag() noexcept
        {
            if (*p != '<' || depth == maxDepth || ++elements > maxElements)
                return false;

            ++p;
            Name tag;

            if (! readName (tag))
                return false;

            const bool isRoot = elements == 1;
            int numOwnAttributes = 0;

            for (;;)
            {
                skipSpace();

                if (startsWith ("/>"))
                {
                    p += 2;
                    return true;
                }

                if (*p == '>')
                {
                    ++p;
                    openTags[(size_t) depth++] = tag;
                    return true;
                }

                Name attribute;

                if (! readName (attribute) || attribute.isBase64() || ++attributes > maxAttributes)
                    return false;

                // At most maxAttributes names to compare, so the scan stays linear in the text.
                for (int i = 0; i < numOwnAttributes; ++i)
                    if (ownAttributes[(size_t) i] == attribute)
                        return false;

                ownAttributes[(size_t) numOwnAttributes++] = attribute;

                skipSpace();

                if (*p != '=')
                    return false;

                ++p;
                skipSpace();

                if (*p != '"' && *p != '\'')
                    return false;

                const bool isNotes = isRoot && attribute == Name { "presetnotes", 11 };

                if (! readValue (*p++, isNotes))
                    return false;
            }
        }

        bool readEndTag() noexcept
        {
            p += 2;
            Name tag;

            if (! readName (tag) || ! (tag == openTags[(size_t) depth - 1]))
                return false;

            skipSpace();

            if (*p != '>')
                return false;

            ++p;
            --depth;
            return true;
        }

        bool readValue (char quote, bool isNotes) noexcept
        {
            const int maxChars = isNotes ? maxNotesChars : maxValueChars;

            for (int numChars = 0;; ++numChars)
            {
                if (*p == quote)
                {
                    if (notesCutStart != nullptr && notesCutEnd == nullptr)
                        notesCutEnd = p;

                    ++p;
                    return true;
                }

                if (*p == 0)
                    return false;

                if (numChars == maxChars)
                {
                    if (! isNotes)
                        return false;

                    notesCutStart = p;
                }

                if (*p == '&')
                {
                    if (! readReference())
                        return false;
                }
                else
                {
                    // One character: its lead byte and its continuation bytes, none of them zero.
                    ++p;

                    while ((*p & 0xc0) == 0x80)
                        ++p;
                }
            }
        }

        /** The framework reads any name between "&" and ";" as an entity, and text that comes
            back beginning with "<" as elements; it reads a numeric reference on past the end of
            its text when the ";" is missing, and whatever digits it finds as a code. */
        bool readReference() noexcept
        {
            ++p;

            if (*p != '#')
            {
                // In ASCII letter case only: the framework also takes letters that merely fold to
                // ASCII ones, and then counts the reference in characters, not bytes.
                for (const auto* entity : { "amp;", "lt;", "gt;", "quot;", "apos;" })
                {
                    if (startsWithIgnoringAsciiCase (entity))
                    {
                        p += std::strlen (entity);
                        return true;
                    }
                }

                return false;
            }

            ++p;
            const bool hex = *p == 'x' || *p == 'X';

            if (hex)
                ++p;

            // Beyond these the framework's parser stops reading the reference mid-way.
            const int maxDigits = hex ? 8 : 12;
            juce::uint64 code = 0;
            int numDigits = 0;

            for (; *p != ';'; ++p)
            {
                const int digit = hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) *p)
                                      : (*p >= '0' && *p <= '9' ? *p - '0' : -1);

                if (digit < 0 || ++numDigits > maxDigits)
                    return false;

                code = code * (hex ? 16u : 10u) + (juce::uint64) digit;
            }

            ++p;

            // NUL would end the text that holds it; surrogates and codes past U+10FFFF are no
            // characters, and the writer would put out UTF-8 that no reader takes back.
            return numDigits > 0 && code != 0 && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff);
        }

        const char* p;
        int depth = 0, elements = 0, attributes = 0;
        std::array<Name, (size_t) maxDepth> openTags {};
        std::array<Name, (size_t) maxAttributes> ownAttributes {};
    };
}

bool QuillaneStateXml::isWellFormedUtf8 (const char* text, size_t numBytes) noexcept
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (text);

    for (size_t i = 0; i < numBytes && bytes[i] != 0;)
    {
        const auto lead = bytes[i];

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        // The range of the second byte is narrower after some lead bytes: that is what
        // excludes overlong forms (E0, F0), surrogates (ED) and codes past U+10FFFF (F4).
        size_t numContinuations = 0;
        unsigned char low = 0x80, high = 0xbf;

        if (lead >= 0xc2 && lead <= 0xdf)       numContinuations = 1;
        else if (lead >= 0xe0 && lead <= 0xef)  numContinuations = 2;
        else if (lead >= 0xf0 && lead <= 0xf4)  numContinuations = 3;
        else                                    return false;

        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;

        if (numBytes - i <= numContinuations || bytes[i + 1] < low || bytes[i + 1] > high)
            return false;

        for (size_t k = 2; k <= numContinuations; ++k)
            if ((bytes[i + k] & 0xc0) != 0x80)
                return false;

        i += numContinuations + 1;
    }

    return true;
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
    if (numBytes > (size_t) maxTreeTextBytes)
        return {};

    // A byte-order mark, which some editors add, is no part of the text.
    if (numBytes >= 3 && juce::CharPointer_UTF8::isByteOrderMark (data))
    {
        data = juce::addBytesToPointer (data, 3);
        numBytes -= 3;
    }

    // The framework's UTF-8 decoder may read up to three bytes past a truncated multi-byte
    // sequence after a zero byte; it works on a zero-padded copy so nothing outside the text is read.
    juce::MemoryBlock text (numBytes + 4, true);
    text.copyFrom (data, 0, numBytes);
    const auto* chars = static_cast<const char*> (text.getData());

    if (! isWellFormedUtf8 (chars, numBytes))
        return {};

    return parseTreeText (juce::String::fromUTF8 (chars, (int) numBytes));
}

std::unique_ptr<juce::XmlElement> QuillaneStateXml::parseTreeText (const juce::String& text)
{
    if (text.getNumBytesAsUTF8() > (size_t) maxTreeTextBytes)
        return {};

    TreeScan scan (text);

    if (! scan.run())
        return {};

    if (scan.notesCutStart == nullptr)
        return juce::parseXML (text);

    // Cut before the framework decodes the notes, which would take time quadratic in them.
    const juce::String kept (text.getCharPointer(), juce::CharPointer_UTF8 (scan.notesCutStart));
    return juce::parseXML (kept + juce::String (juce::CharPointer_UTF8 (scan.notesCutEnd)));
}

bool QuillaneStateXml::hasRoomToGrow (const juce::XmlElement& tree)
{
    int elements = 0;
    int attributes = 0;

    for (const auto& id : { idCurrentPreset, idPresetNotes })
        attributes += tree.hasAttribute (id.toString()) ? 0 : 1;

    // Without recursion: the tree may come from anywhere, not only from this reader.
    std::vector<const juce::XmlElement*> pending { &tree };

    while (! pending.empty())
    {
        const auto* element = pending.back();
        pending.pop_back();

        if (++elements > maxElements)
            return false;

        attributes += element->getNumAttributes();

        if (attributes > maxAttributes)
            return false;

        for (const auto* child : element->getChildIterator())
            pending.push_back (child);
    }

    return true;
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
