#pragma once
// Tree texts at and past the guarded reader's caps, generated from a real tree: the hostile
// inputs that the state-chunk and preset-pick tests feed in, and the largest tree the caps
// admit. Header-only; shared by the tests and the benchmarks.

#include "QuillaneStateXml.h"
#include "SanitizedBuild.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hostiletrees
{
    using QuillaneStateXml::maxAttributes;
    using QuillaneStateXml::maxDepth;
    using QuillaneStateXml::maxElements;
    using QuillaneStateXml::maxNameBytes;
    using QuillaneStateXml::maxNotesChars;
    using QuillaneStateXml::maxTreeTextBytes;
    using QuillaneStateXml::maxValueChars;

    /** The time in which each hostile input must be refused or taken, as a hang guard (the
        parser took seconds or never returned): 50 ms, four times that under a sanitizer, which
        runs this code several times slower on a machine busy with every other test. */
    constexpr double hangGuardMs = QUILLANE_SANITIZED ? 200.0 : 50.0;

    /** The fastest of three runs of `timed`, in milliseconds, so a busy machine does not fail a
        hang guard while one that blocks fails all three; `before` and `after` run around each
        run, untimed. */
    inline double fastestOfThreeMs (const std::function<void()>& timed,
                                    const std::function<void()>& before = {},
                                    const std::function<void()>& after = {})
    {
        double fastest = 1.0e9;

        for (int attempt = 0; attempt < 3; ++attempt)
        {
            if (before)
                before();

            const auto start = std::chrono::steady_clock::now();
            timed();
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            fastest = std::min (fastest, took.count());

            if (after)
                after();
        }

        return fastest;
    }

    /** `unit` repeated until the text holds `count` copies; by doubling, so 100 MB take a few
        copies rather than millions of appends. */
    inline std::string repeat (const std::string& unit, size_t count)
    {
        if (count == 0)
            return {};

        std::string text (unit);
        text.reserve (unit.size() * count);

        while (text.size() * 2 <= unit.size() * count)
            text += text;

        text.append (text, 0, unit.size() * count - text.size());
        return text;
    }

    /** `tree` (the text of a whole tree whose root has children) with `attributes` added to the
        root's start tag and `inside` put before the root's end tag. */
    inline std::string withRoot (const std::string& tree, const std::string& attributes, const std::string& inside = {})
    {
        const auto rootStart = tree.find ("<APVTSQuillanepluginin");
        const auto startTagEnd = tree.find ('>', rootStart);
        const auto endTag = tree.rfind ("</");

        return tree.substr (0, startTagEnd) + (attributes.empty() ? "" : " " + attributes)
             + tree.substr (startTagEnd, endTag - startTagEnd) + inside + tree.substr (endTag);
    }

    /** `tree` with its "tone" PARAM child replaced by `child`. */
    inline std::string withToneChild (const std::string& tree, const std::string& child)
    {
        const auto start = tree.rfind ('<', tree.find ("id=\"tone\""));
        const auto end = tree.find ("/>", start) + 2;
        return tree.substr (0, start) + child + tree.substr (end);
    }

    /** Notes of about `numChars` characters of prose with every character the writer escapes:
        quotes, "<", ">", "&", line breaks and letters beyond ASCII. */
    inline std::string proseNotes (size_t numChars)
    {
        const std::string sentence = "Spring &amp; plate, &quot;bright&quot; &lt;not&gt; it's d&#233;j&#224; vu.&#13;&#10;";
        constexpr size_t sentenceChars = 46;
        return repeat (sentence, numChars / sentenceChars + 1);
    }

    enum class Outcome
    {
        refused,    ///< nothing of it is taken
        loaded,     ///< taken as it is
        notesCut    ///< taken, its notes cut to maxNotesChars
    };

    struct Case
    {
        std::string name;
        std::string text;
        Outcome outcome;
    };

    /** Every kind of hostile input, at sizes that crashed or froze the framework's parser, built
        around `tree`, the single-line text of a whole tree of ours (with its declaration). */
    inline std::vector<Case> cases (const std::string& tree)
    {
        const auto notes = [&tree] (const std::string& text) { return withRoot (tree, "presetnotes=\"" + text + "\""); };
        const auto attributes = [] (size_t count)
        {
            std::string text;

            for (size_t i = 0; i < count; ++i)
                text += " a" + std::to_string (i) + "=\"" + std::to_string (i) + "\"";

            return text;
        };

        // The tree's root without its children, and how many attributes the whole tree holds.
        const auto rootEnd = tree.find ('>', tree.find ("<APVTSQuillanepluginin"));
        const auto bareRoot = [&tree, rootEnd] (const std::string& extra) { return tree.substr (0, rootEnd) + extra + "/>"; };
        int treeAttributes = 0;

        if (const auto xml = juce::parseXML (juce::String (tree)))
        {
            treeAttributes = xml->getNumAttributes();

            for (auto* child : xml->getChildIterator())
                treeAttributes += child->getNumAttributes();
        }

        const std::string doctype = "<!DOCTYPE APVTSQuillanepluginin [<!ENTITY e \"" + repeat ("x", 64) + "\">]>";
        const auto declarationEnd = tree.find ("?>") + 2;

        return {
            { "100 000 nested elements", withRoot (tree, {}, repeat ("<a>", 100000) + repeat ("</a>", 100000)), Outcome::refused },
            { "one level too deep", withRoot (tree, {}, repeat ("<a>", maxDepth) + repeat ("</a>", maxDepth)), Outcome::refused },
            { "nesting in an unknown entity", withRoot (tree, {}, "&" + repeat ("<a>", 50000) + ";"), Outcome::refused },
            { "DOCTYPE entity used 30 000 times",
              tree.substr (0, declarationEnd) + doctype + notes (repeat ("&e;", 30000)).substr (declarationEnd), Outcome::refused },
            { "undeclared entity", notes ("&e;"), Outcome::refused },
            { "200 000 attributes", withRoot (tree, attributes (200000)), Outcome::refused },
            { "attributes past the cap", withRoot (tree, attributes ((size_t) maxAttributes)), Outcome::refused },
            { "100 MB of children", withRoot (tree, {}, repeat ("<PARAM/>", 100u << 17)), Outcome::refused },
            { "children past the cap", withRoot (tree, {}, repeat ("<PARAM/>", (size_t) maxElements)), Outcome::refused },
            // Taken, a tree grows: a child with a value for every parameter, the preset number
            // and the notes. What it then saves must still pass the reader.
            { "attributes that the missing parameters would take past the cap",
              bareRoot (attributes ((size_t) maxAttributes - 20)), Outcome::refused },
            { "attributes at the cap, leaving no room for notes",
              withRoot (tree, attributes ((size_t) (maxAttributes - treeAttributes))), Outcome::refused },
            { "15-byte chunk text ending in &#x1", "<a>&#x1", Outcome::refused },
            { "&#x1 at the very end", notes ("&#x1").substr (0, notes ("&#x1").find ("&#x1") + 4), Outcome::refused },
            { "&#xFFFFF before a NUL byte", notes (std::string ("&#xFFFFF") + '\0' + "&#x41;"), Outcome::refused },
            { "&#x800000;", notes ("&#x800000;"), Outcome::refused },
            { "&#xD800;", notes ("&#xD800;"), Outcome::refused },
            { "&#0;", notes ("&#0;"), Outcome::refused },
            { "&#12a;", notes ("&#12a;"), Outcome::refused },
            { "nine hex digits", notes ("&#x000000041;"), Outcome::refused },
            { "duplicate NaN values", withToneChild (tree, "<PARAM id=\"tone\" value=\"nan\" value=\"nan\"/>"), Outcome::refused },
            { "value beside base64:value", withToneChild (tree, "<PARAM id=\"tone\" value=\"5\" base64:value=\"AAAAwA==\"/>"), Outcome::refused },
            { "processing instruction before text", withRoot (tree, {}, "<?pi x?>text"), Outcome::refused },
            { "1 MB notes of &", notes (repeat ("&amp;", 1000000)), Outcome::refused },
            { "1 MB notes of prose", notes (proseNotes (1000000)), Outcome::refused },
            { "1 MB notes of line breaks", notes (repeat ("&#13;&#10;", 500000)), Outcome::refused },
            { "100 000 & in notes", notes (repeat ("&amp;", 100000)), Outcome::notesCut },
            { "20 000 prose characters in notes", notes (proseNotes (20000)), Outcome::notesCut },
            { "90 000 line breaks in notes", notes (repeat ("&#10;", 90000)), Outcome::notesCut },
            { "100 000 escaped 4-byte characters in notes", notes (repeat ("&#128512;", 100000)), Outcome::notesCut },
            { "200 000 raw 4-byte characters in notes", notes (repeat ("\xF0\x9F\x98\x80", 200000)), Outcome::notesCut },
            { "notes at the cap, each character its widest escape", notes (repeat ("&#1114111;", (size_t) maxNotesChars)), Outcome::loaded },
        };
    }

    /** A name of `numBytes` bytes: the letter, then the index with leading zeros. */
    inline juce::String nameOfBytes (char letter, int numBytes, int index)
    {
        return juce::String::charToString (letter) + juce::String (index).paddedLeft ('0', numBytes - 1);
    }

    /** `root` grown to the largest tree the caps admit: notes at their cap, elements added (a
        chain to the deepest level first, then under the root) up to maxElements, attributes
        spread over all elements up to maxAttributes; every added name maxNameBytes long and
        every value at its cap, each character the one with the widest escape. */
    inline std::unique_ptr<juce::XmlElement> largestAdmittedTree (std::unique_ptr<juce::XmlElement> root)
    {
        const auto widest = juce::String::charToString (0x10ffff);
        const auto value = juce::String::repeatedString (widest, maxValueChars);
        root->setAttribute ("presetnotes", juce::String::repeatedString (widest, maxNotesChars));

        std::vector<juce::XmlElement*> elements { root.get() };
        int numAttributes = root->getNumAttributes();

        for (auto* child : root->getChildIterator())
        {
            elements.push_back (child);
            numAttributes += child->getNumAttributes();
        }

        auto* deepest = root.get();

        for (int depth = 1; (int) elements.size() < maxElements;)
        {
            auto* child = (depth < maxDepth ? deepest : root.get())->createNewChildElement (nameOfBytes ('E', maxNameBytes, (int) elements.size()));
            elements.push_back (child);

            if (depth < maxDepth)
            {
                deepest = child;
                ++depth;
            }
        }

        for (size_t i = 0; numAttributes < maxAttributes; ++i, ++numAttributes)
        {
            auto* element = elements[i % elements.size()];
            element->setAttribute (nameOfBytes ('a', maxNameBytes, element->getNumAttributes()), value);
        }

        return root;
    }

    /** The same grown from a bare root with a name of maxNameBytes. */
    inline std::unique_ptr<juce::XmlElement> largestAdmittedTree()
    {
        return largestAdmittedTree (std::make_unique<juce::XmlElement> (nameOfBytes ('R', maxNameBytes, 0)));
    }
}
