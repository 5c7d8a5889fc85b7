#pragma once
#include <juce_core/juce_core.h>

/** The one reader of a parameter tree from outside (a state chunk, a preset file), and checks on
    the numbers it holds.

    The framework's XML parser recurses once per nesting level, expands DOCTYPE entities, steps
    past the end of its text on an unterminated character reference and takes time quadratic in
    the number of escapes in one attribute value. Text is therefore scanned first, linearly and
    without recursion, and handed to the framework only when it is a plausible tree of ours: the
    caps below, each chosen from what our own trees hold.

    JUCE's text-to-number conversion counts an exponent's digits in an int, so a text such as
    "1e99999999999" overflows it (undefined behaviour) before any range check could run. Every
    number such a tree holds is therefore checked here before the framework reads it. */
namespace QuillaneStateXml
{
    /** Longest preset notes ("presetnotes") kept, in characters. The framework decodes an
        attribute value in time quadratic in its escapes, and its writer escapes every character
        outside printable ASCII: the worst notes at this length (every character a 4-byte one,
        each its own reference) parse in about 1 ms, 10 ms under AddressSanitizer; at twice the
        length it is four times that. Longer notes are cut to it on reading, so the tree that
        holds them still loads, and the notes editor takes no more. */
    constexpr int maxNotesChars = 2048;

    /** Longest value of any other attribute, in characters. Ours are numbers in the framework's
        text form (at most 24 characters, "-1.7976931348623157e+308") and parameter ids. */
    constexpr int maxValueChars = 32;

    /** Longest tag or attribute name, in UTF-8 bytes. Our longest is the tree type, 21 bytes. */
    constexpr int maxNameBytes = 64;

    /** Deepest nesting of elements. Our trees are two levels deep: the root and its PARAM
        children. The framework's parser, its tree conversions and its element destructor all
        recurse once per level (a few thousand levels overflow a thread's stack), so no more
        than two spare levels are let through. */
    constexpr int maxDepth = 4;

    /** Most elements in the whole tree. Ours hold 16: the root and one PARAM per parameter. */
    constexpr int maxElements = 256;

    /** Most attributes in the whole tree. Ours hold 38: eight on the root and two per PARAM.
        Each value costs the framework one allocation per escape, and each name a place in its
        string pool; with the caps above, the largest tree they admit restores in about 3 ms,
        20 ms under AddressSanitizer. */
    constexpr int maxAttributes = 256;

    /** Largest text of a tree, in UTF-8 bytes, that is read at all; anything larger is refused
        before it is decoded, and the preset-file reader reads no more than this from a file.
        Ours are under 1.5 KB, under 25 KB with notes at their cap. The largest tree the caps
        above admit, saved as a preset file with every character in its widest escape, stays
        below half of it, so whatever is read can be saved and read again; the rest leaves room
        for notes far beyond their cap, which are cut rather than refused. Scanning this much
        takes about 2 ms. */
    constexpr int maxTreeTextBytes = 1 << 20;

    /** The element tree of a state chunk (the magic "VC2!", a length, the XML text), or nullptr
        when the chunk is too short, has another magic or a length of 0 or less, or its text is
        refused by parseTreeBytes. A length beyond the data is cut to the data. Never reads
        outside the chunk. */
    std::unique_ptr<juce::XmlElement> parseStateChunk (const void* data, int sizeInBytes);

    /** Parses a tree's XML text given as UTF-8 bytes, or gives nullptr: more than
        maxTreeTextBytes bytes, and bytes that are not valid UTF-8, are refused (the framework's
        parser reads past the end of malformed text); the rest as parseTreeText. A leading
        byte-order mark is skipped. */
    std::unique_ptr<juce::XmlElement> parseTreeBytes (const void* data, size_t numBytes);

    /** Parses a tree's XML text, or gives nullptr unless it is a plausible tree of ours:
        - at most maxTreeTextBytes bytes; an optional XML declaration first, then one root
          element, with only white space and comments around elements;
        - no DOCTYPE, entity declaration, processing instruction, CDATA section or text;
        - every reference one of &amp; &lt; &gt; &quot; &apos; or a terminated numeric
          reference naming a Unicode character other than NUL and the surrogates;
        - every end tag naming the element it ends;
        - no element with two attributes of one name, and no attribute named "base64:...",
          which the parameter tree reads as binary data or, when it does not decode, keeps
          as text beside the value it later saves;
        - within maxDepth, maxElements, maxAttributes, maxNameBytes and maxValueChars.
        The root's "presetnotes" is cut to maxNotesChars characters. Text after the root
        element is not looked at, as the framework does not read it either. */
    std::unique_ptr<juce::XmlElement> parseTreeText (const juce::String& text);

    /** True when the bytes up to the first zero, or all of them, are well-formed UTF-8. The
        framework's own check lets overlong forms and surrogates through and decodes them to
        characters (an overlong NUL among them) that its writer puts out as something else, so
        a tree holding one would not read back as it was saved; and a string it builds from such
        bytes is allocated for the characters decoded but gets every byte copied in, past its
        end. Bytes from outside (a tree's text, a file name) are checked with this first. */
    bool isWellFormedUtf8 (const char* text, size_t numBytes) noexcept;

    /** True when the tree holds at most maxElements elements and maxAttributes attributes,
        its root's "currentpreset" and "presetnotes" counted even where it lacks them. A tree
        grows once it is taken (parameters without a child or a value get one, the presets
        bar sets the preset number and the notes), and every state saved from it must still
        pass this reader; a tree without that room is refused. */
    bool hasRoomToGrow (const juce::XmlElement& tree);

    /** True when the text is a number the framework can read safely and that is finite. */
    bool isReadableNumber (const juce::String& text);

    /** Removes from a parameter tree every number that isReadableNumber refuses: a "value" of any
        child (the parameter then takes its default, as a child without a value does) and the
        spring settings and preset number of the root (they then count as missing). */
    void removeUnreadableNumbers (juce::XmlElement& tree);
}
