// The guarded reader of state chunks and preset files: what it takes (everything our writers
// and the framework's parser agree on), what it refuses before the framework parses anything,
// and where it cuts long notes.

#include "EngineProcessorFixture.h"
#include "HostileTrees.h"
#include "PresetFiles.h"
#include "QuillaneStateXml.h"

using namespace QuillaneStateXml;
using hostiletrees::repeat;

namespace
{
    // The size is passed along with the pointer, so a zero byte inside the string reaches the
    // reader instead of ending the text. The case with bytes behind a zero, in the UTF-8 test
    // below, depends on it.
    std::unique_ptr<juce::XmlElement> read (const std::string& text)
    {
        return parseTreeBytes (text.data(), text.size());
    }

    /** A tree as the framework's writer puts it in a state chunk, or in a preset file. */
    std::string written (const juce::XmlElement& tree, bool presetLayout)
    {
        // The default format puts line breaks and indentation between elements while singleLine()
        // puts none, so running a tree through both also covers blanks between tags.
        return (presetLayout ? tree.toString() : tree.toString (juce::XmlElement::TextFormat().singleLine())).toStdString();
    }
}

//==============================================================================
TEST (QuillaneStateXml, TakesEveryTreeOurWritersMakeAsTheFrameworkReadsIt)
{
    auto processor = enginetest::makeProcessor();
    auto tree = processor->parameters.copyState().createXml();

    // Notes holding every kind of character the writer escapes.
    auto notes = juce::String::fromUTF8 ("tab\t, \"quoted\" & <angled>, it's\r\nd\xc3\xa9j\xc3\xa0 \xf0\x9f\x98\x80 \x01");
    // U+FFFE is a noncharacter and U+10FFFF the highest code point there is. Both have to come
    // back from the reader as the framework's parser gives them.
    notes << juce::String::charToString (0xfffe) << juce::String::charToString (0x10ffff) << "`^";
    tree->setAttribute ("presetnotes", notes);

    // Accepted texts, several of them exactly at a limit. The root counts too: maxDepth - 1 nested
    // tags inside R make maxDepth levels, and maxElements - 1 children make maxElements elements.
    // The notes cap counts characters after decoding: one "&#128512;" is nine bytes of text but a
    // single character.
    std::vector<std::pair<juce::String, std::string>> cases = {
        { "a fresh state's chunk text", written (*processor->parameters.copyState().createXml(), false) },
        { "escaped notes, chunk layout", written (*tree, false) },
        { "escaped notes, preset layout", written (*tree, true) },
        { "byte-order mark", "\xef\xbb\xbf" + written (*tree, true) },
        { "no declaration", "<R a=\"1\"><P/></R>" },
        { "comments before and inside", "<?xml version=\"1.0\"?><!-- a --> <R><!-- <!DOCTYPE --><P/><!----></R>" },
        { "single quotes and no blank between attributes", "<R a='\"1\"'b=\"'2'\"/>" },
        { "blanks around = and before >", "<R a = \"1\" ><P\t/></R\r\n>" },
        { "entities in any letter case", "<R a=\"&AMP;&Lt;&gT;&QUOT;&apos;\"/>" },
        { "references at the digit caps", "<R a=\"&#000000000065;&#x00000041;&#x10FFFF;&#1;\"/>" },
        { "text after the root", "<R/>garbage &#x1 <!DOCTYPE" },
        { "nesting at the cap", "<R>" + repeat ("<a>", (size_t) maxDepth - 1) + repeat ("</a>", (size_t) maxDepth - 1) + "</R>" },
        { "elements at the cap", "<R>" + repeat ("<a/>", (size_t) maxElements - 1) + "</R>" },
        { "notes at the cap", "<R presetnotes=\"" + repeat ("&#128512;", (size_t) maxNotesChars) + "\"/>" },
        { "the largest tree, preset layout", written (*hostiletrees::largestAdmittedTree(), true) },
        { "the largest tree, chunk layout", written (*hostiletrees::largestAdmittedTree(), false) },
    };

    // The factory presets, exactly as written into the presets folder.
    const auto factoryPresets = PresetFiles::listPresetFiles (PresetFiles::getPresetsFolder (processor->productFolder));
    // Checked before the loop, because an empty or incomplete folder would otherwise let the test
    // pass with fewer presets compared.
    ASSERT_EQ (factoryPresets.size(), 21);

    for (const auto& file : factoryPresets)
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        cases.push_back ({ file.getFileName(), bytes.toString().toStdString() });
    }

    // The framework's own parser is the reference: a text passes when the guarded reader takes it
    // and builds the same tree from it.
    for (const auto& [name, text] : cases)
    {
        SCOPED_TRACE (name);
        const auto xml = read (text);
        // The framework skips a byte-order mark only in files.
        const auto body = text.rfind ("\xef\xbb\xbf", 0) == 0 ? text.substr (3) : text;
        // rfind with position 0 can match at the very start alone, so it works as a prefix test.
        // The mark's three bytes are dropped for the reference parse, while read() above gets the
        // text with them.
        const auto expected = juce::parseXML (juce::String::fromUTF8 (body.data(), (int) body.size()));
        ASSERT_NE (xml, nullptr);
        ASSERT_NE (expected, nullptr);
        // With false as second argument the order of the attributes has to agree as well, not just
        // their names and values.
        EXPECT_TRUE (xml->isEquivalentTo (expected.get(), false));
    }
}

TEST (QuillaneStateXml, TheLargestTreeTheCapsAdmitIsWrittenInHalfTheSizeCap)
{
    // Measured in the preset layout, whose indentation and line breaks add to the size. If a cap
    // on depth, elements, names or values is raised, this shows whether such a tree still fits the
    // byte limit with room to spare.
    EXPECT_LT (written (*hostiletrees::largestAdmittedTree(), true).size(), (size_t) maxTreeTextBytes / 2);
}

TEST (QuillaneStateXml, RefusesAnythingThatIsNoPlausibleTreeOfOurs)
{
    // One past the cap in both strings, so a limit that is off by one shows up here.
    const auto longValue = repeat ("v", (size_t) maxValueChars + 1);
    const auto longName = repeat ("n", (size_t) maxNameBytes + 1);
    std::string attributes;

    // The loop includes maxAttributes itself and so makes maxAttributes + 1 attributes. Their
    // names a0, a1, a2 and so on all differ, so the refusal comes from the count and not from the
    // rule against repeated attributes.
    for (int i = 0; i <= maxAttributes; ++i)
        attributes += " a" + std::to_string (i) + "=\"1\"";

    // Many entries are a small step away from an accepted text. Thirteen digits spelling 65 are
    // refused for their length, as twelve are taken above; 57343 is 0xDFFF, the last surrogate;
    // 1114112 is 0x110000, one past the last code point. In "one level too deep, empty" the
    // self-closing tag is itself the level too many: R, maxDepth - 1 open tags, then one more. The
    // oversized text has its filler behind the root, where other content is ignored, so the size
    // alone decides.
    const std::pair<const char*, std::string> cases[] = {
        { "empty", "" },
        { "blanks only", " \r\n" },
        { "one level too deep", "<R>" + repeat ("<a>", (size_t) maxDepth) + repeat ("</a>", (size_t) maxDepth) + "</R>" },
        { "one level too deep, empty", "<R>" + repeat ("<a>", (size_t) maxDepth - 1) + "<a/>" + repeat ("</a>", (size_t) maxDepth - 1) + "</R>" },
        { "one element too many", "<R>" + repeat ("<a/>", (size_t) maxElements) + "</R>" },
        { "one attribute too many", "<R" + attributes + "/>" },
        { "a value one character too long", "<R a=\"" + longValue + "\"/>" },
        { "notes on a child", "<R><P presetnotes=\"" + longValue + "\"/></R>" },
        { "a tag name one byte too long", "<" + longName + "/>" },
        { "an attribute name one byte too long", "<R " + longName + "=\"1\"/>" },
        { "DOCTYPE", "<?xml version=\"1.0\"?><!DOCTYPE R [<!ENTITY e \"x\">]><R a=\"&e;\"/>" },
        { "DOCTYPE without entities", "<!DOCTYPE R><R/>" },
        { "ENTITY inside the tree", "<R><!ENTITY e \"x\"></R>" },
        { "processing instruction in the tree", "<R><?pi?></R>" },
        { "processing instruction after the declaration", "<?xml version=\"1.0\"?><?pi?><R/>" },
        { "unterminated declaration", "<?xml version=\"1.0\"<R/>" },
        { "CDATA", "<R><![CDATA[x]]></R>" },
        { "text", "<R>text</R>" },
        { "a reference in text", "<R>&amp;</R>" },
        { "an undeclared entity", "<R a=\"&nbsp;\"/>" },
        { "an unknown entity holding elements", "<R a=\"&<a/>;\"/>" },
        { "a bare &", "<R a=\"a & b\"/>" },
        { "&amp without ;", "<R a=\"&amp\"/>" },
        { "&#;", "<R a=\"&#;\"/>" },
        { "&#x;", "<R a=\"&#x;\"/>" },
        { "&#0;", "<R a=\"&#0;\"/>" },
        { "&#x0;", "<R a=\"&#x0;\"/>" },
        { "&#xD800;", "<R a=\"&#xD800;\"/>" },
        { "&#57343;", "<R a=\"&#57343;\"/>" },
        { "&#x110000;", "<R a=\"&#x110000;\"/>" },
        { "&#1114112;", "<R a=\"&#1114112;\"/>" },
        { "&#12a;", "<R a=\"&#12a;\"/>" },
        { "&#x12g;", "<R a=\"&#x12g;\"/>" },
        { "thirteen decimal digits", "<R a=\"&#0000000000065;\"/>" },
        { "nine hex digits", "<R a=\"&#x000000041;\"/>" },
        { "unterminated at the end", "<R a=\"&#x41" },
        { "a letter that only folds to ASCII", "<R a=\"&apo\xc5\xbf;\"/>" },
        { "a repeated attribute", "<R><P id=\"tone\" value=\"1\" value=\"1\"/></R>" },
        { "a repeated attribute, once as base64", "<R><P value=\"1\" base64:value=\"AAAA\"/></R>" },
        { "a base64 attribute alone", "<R><P base64:value=\"AAAAwA==\"/></R>" },
        { "an end tag of another element", "<R><P></Q></R>" },
        { "no end tag", "<R><P/>" },
        { "an unterminated end tag", "<R></R" },
        { "an unterminated comment", "<R><!-- x </R>" },
        { "an unquoted value", "<R a=1/>" },
        { "a value without =", "<R a \"1\"/>" },
        { "a blank after <", "< R/>" },
        { "text before the root", "x<R/>" },
        { "an unterminated value", "<R a=\"1/>" },
        { "larger than the size cap", "<R/><!--" + repeat (" ", (size_t) maxTreeTextBytes) + "-->" },
    };

    // Both ways in are tried, raw bytes and a juce::String, so that neither accepts what the other
    // refuses.
    for (const auto& [name, text] : cases)
    {
        SCOPED_TRACE (name);
        EXPECT_EQ (read (text), nullptr);
        EXPECT_EQ (parseTreeText (juce::String::fromUTF8 (text.data(), (int) text.size())), nullptr);
    }
}

TEST (QuillaneStateXml, NotesPastTheCapAreCutToItAndTheRestOfTheTreeKept)
{
    // The units decode to one or two characters and take one to ten bytes, so a cut that counted
    // bytes or undecoded text would land in the wrong place. "&#13;&#10;" gives two characters,
    // for instance, so its notes are 2 * (maxNotesChars + 3) long before the cut.
    for (const auto* unit : { "a", "&amp;", "&#13;&#10;", "&#128512;", "\xf0\x9f\x98\x80", "\xc3\xa9&lt;" })
    {
        SCOPED_TRACE (unit);
        // The long notes stand between two other attributes and before a child element, which
        // shows that reading goes on properly after the cut.
        const auto text = "<R a=\"1\" presetnotes=\"" + repeat (unit, (size_t) maxNotesChars + 3) + "\" b=\"2\"><P id=\"x\"/></R>";
        const auto full = juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()));
        // The expected tree is the framework's parse with its notes shortened by hand. Setting an
        // existing attribute replaces its value in place, so the order a, presetnotes, b survives
        // for the ordered comparison below.
        full->setAttribute ("presetnotes", full->getStringAttribute ("presetnotes").substring (0, maxNotesChars));

        const auto xml = read (text);
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getStringAttribute ("presetnotes").length(), maxNotesChars);
        EXPECT_TRUE (xml->isEquivalentTo (full.get(), false));
    }
}

TEST (QuillaneStateXml, BytesMustBeWellFormedUtf8UpToTheFirstZero)
{
    // Apart from the last entry, these are ill-formed by the UTF-8 rules. The bytes ED A0 80, for
    // example, would decode to U+D800, a surrogate. The truncated sequence stands behind a
    // complete root, so the encoding is checked there too, although other text after the root is
    // ignored.
    const std::pair<const char*, std::string> refused[] = {
        { "overlong NUL", "<R a=\"\xc0\x80\"/>" },
        { "overlong three bytes", "<R a=\"\xe0\x80\xaf\"/>" },
        { "overlong four bytes", "<R a=\"\xf0\x80\x80\xaf\"/>" },
        { "surrogate", "<R a=\"\xed\xa0\x80\"/>" },
        { "past U+10FFFF", "<R a=\"\xf4\x90\x80\x80\"/>" },
        { "F5 lead byte", "<R a=\"\xf5\x80\x80\x80\"/>" },
        { "lone continuation byte", "<R a=\"\x80\"/>" },
        { "truncated at the end", "<R/>\xe2\x82" },
        { "larger than the size cap", "<R/>" + std::string ((size_t) maxTreeTextBytes, ' ') },
    };

    for (const auto& [name, bytes] : refused)
    {
        SCOPED_TRACE (name);
        EXPECT_EQ (read (bytes), nullptr);
    }

    // The first text holds code points at the edges of the two-, three- and four-byte ranges and
    // on either side of the surrogates. The second needs its explicit length of 14 (four for the
    // tag, one zero, one stray byte, eight for the rest): built from the literal alone, the string
    // would end at the zero and the stray byte would not be tested.
    const std::string taken[] = {
        "<R a=\"\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xf0\x90\x80\x80\xf4\x8f\xbf\xbf\"/>",
        std::string ("<R/>\0\xff garbage", 14),
        "\xef\xbb\xbf<R/>",
    };

    for (const auto& bytes : taken)
        EXPECT_NE (read (bytes), nullptr) << bytes;
}
