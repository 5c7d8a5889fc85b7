// Preset file names, the listing the presets menu numbers, and the preset writer.

#include <gtest/gtest.h>

#include <juce_data_structures/juce_data_structures.h>

#include "FactoryPresets.h"
#include "HostileTrees.h"
#include "PresetFiles.h"
#include "PresetsTestHome.h"

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    juce::File makePresetsFolder (const PresetsTestHome& home)
    {
        auto folder = home.getPresetsFolder();
        folder.createDirectory();
        return folder;
    }

    // Reduces files to their names, in the order given, so that a listing can be compared with
    // names written out in the test.
    juce::StringArray fileNamesOf (const juce::Array<juce::File>& files)
    {
        juce::StringArray names;

        for (const auto& f : files)
            names.add (f.getFileName());

        return names;
    }

    // The root always starts with echotime1, and the children are numbered from band0. The tests
    // on the file's text and on truncation search for exactly these strings, so changing them here
    // breaks those tests.
    juce::XmlElement makeTree (int numChildren)
    {
        juce::XmlElement root ("APVTSQuillanepluginin");
        root.setAttribute ("echotime1", 0.4);

        for (int i = 0; i < numChildren; ++i)
        {
            auto* child = root.createNewChildElement ("PARAM");
            child->setAttribute ("id", "band" + juce::String (i));
            child->setAttribute ("value", i);
        }

        return root;
    }

    /** Caps the size of any file this process writes, as a full disk would, and puts the
        limit back afterwards. SIGXFSZ is ignored meanwhile so the write fails instead. */
    class ScopedFileSizeLimit
    {
    public:
        // The limit holds for the whole process, so an instance should live only around the write
        // under test. Only the soft limit is lowered; the hard limit stays as it was, which is
        // what allows the destructor to raise the soft one again without privileges.
        explicit ScopedFileSizeLimit (rlim_t maxBytes)
        {
            getrlimit (RLIMIT_FSIZE, &previous);
            // This comes before the limit is lowered, because the default action of SIGXFSZ ends
            // the process. With the signal ignored, a write past the limit returns an error
            // instead.
            previousHandler = std::signal (SIGXFSZ, SIG_IGN);
            rlimit limited = previous;
            limited.rlim_cur = maxBytes;
            setrlimit (RLIMIT_FSIZE, &limited);
        }

        ~ScopedFileSizeLimit()
        {
            // Undone in the reverse order: the limit goes back first, so that no write can meet
            // the low limit once the earlier handler is in force again.
            setrlimit (RLIMIT_FSIZE, &previous);
            std::signal (SIGXFSZ, previousHandler);
        }

    private:
        rlimit previous {};
        void (*previousHandler) (int) = nullptr;
    };
}

//==============================================================================
TEST (PresetsFiles, FoldersAreUnderTheApplicationDataFolder)
{
    PresetsTestHome home;

    EXPECT_EQ (PresetFiles::getProductFolder(), home.getProductFolder());
    EXPECT_EQ (PresetFiles::getPresetsFolder (home.getProductFolder().getFullPathName()), home.getPresetsFolder());
    // An empty or a relative product folder gives the invalid File rather than a path resolved
    // against the working directory.
    EXPECT_EQ (PresetFiles::getPresetsFolder ({}), juce::File());
    EXPECT_EQ (PresetFiles::getPresetsFolder ("relative/path"), juce::File());
}

TEST (PresetsFiles, EveryFactoryNameMapsToItsFileInTheFolder)
{
    PresetsTestHome home;
    const auto folder = makePresetsFolder (home);

    for (int i = 0; i < FactoryPresets::numPresets; ++i)
    {
        const juce::String name (FactoryPresets::getPreset (i).name);
        SCOPED_TRACE (name);

        EXPECT_TRUE (PresetFiles::isValidPresetName (name));
        // The names contain spaces, hyphens and brackets, and must reach the disk unchanged, with
        // just the extension added.
        EXPECT_EQ (PresetFiles::getPresetFile (folder, name), folder.getChildFile (name + ".bfpreset"));
    }
}

// Each name either is refused (invalid File) or names a file directly in the presets folder;
// writing it must leave nothing anywhere else under HOME.
TEST (PresetsFiles, HostileNamesNeverReachOutsideThePresetsFolder)
{
    PresetsTestHome home;
    const auto folder = makePresetsFolder (home);
    // The absolute path of this test's own HOME goes into one of the names below, so a name that
    // did get out would still land where the test looks for it.
    const auto homePath = home.getHome().getFullPathName();

    struct Case { juce::String name; bool accepted; };

    // The length limit counts UTF-8 bytes, not characters. U+00E9 takes two bytes, so maxNameBytes
    // / 2 of them still fit and one more goes over, whether the limit is odd or even. The plain
    // "x" names test the same edge with one byte per character.
    const Case cases[] =
    {
        { "../x", false },
        { "a/b", false },
        { "/", false },
        { homePath + "/escaped", false },
        { "C:\\x", false },
        { "..\\..\\x", false },
        { "", false },
        { juce::String (std::string ("a\0/../b", 7)), true }, // the String ends at the NUL: "a"
        { juce::String::charToString (1) + "x", false },
        { "tab\there", false },
        { "line\nbreak", false },
        { "del" + juce::String::charToString (0x7f), false },
        { "c1" + juce::String::charToString (0x85), false },
        { juce::String::repeatedString ("x", 300), false },
        { juce::String::repeatedString ("x", PresetFiles::maxNameBytes), true },
        { juce::String::repeatedString ("x", PresetFiles::maxNameBytes + 1), false },
        { juce::String::repeatedString (juce::String::charToString (0xe9), PresetFiles::maxNameBytes / 2), true },
        { juce::String::repeatedString (juce::String::charToString (0xe9), PresetFiles::maxNameBytes / 2 + 1), false },
        // Harmless once they carry the extension: they stay inside the folder.
        { "..", true },
        { ".", true },
        { "~", true },
        { "~x", true },
        { "C:x", true },
        { "  Wow... (take 2) - final  ", true },
    };

    const auto tree = makeTree (2);
    // Counts the accepted names. They all differ, so each should add one file; two names falling
    // together on one file would make the final count too small.
    int expectedFiles = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name.toStdString());

        EXPECT_EQ (PresetFiles::isValidPresetName (c.name), c.accepted);

        const auto file = PresetFiles::getPresetFile (folder, c.name);

        if (! c.accepted)
        {
            EXPECT_EQ (file, juce::File());
            // The invalid File that stands for a refused name is passed on to the writer on
            // purpose: a caller that does not check the name first gets false and no file.
            EXPECT_FALSE (PresetFiles::writePresetFile (file, tree));
            continue;
        }

        EXPECT_EQ (file.getParentDirectory(), folder);
        // The name is kept exactly, blanks at both ends included. For ".." the result is
        // "...bfpreset", an ordinary file name and no longer a step to the parent folder.
        EXPECT_EQ (file.getFileName(), c.name + ".bfpreset");
        EXPECT_TRUE (PresetFiles::writePresetFile (file, tree));
        EXPECT_TRUE (file.existsAsFile());
        ++expectedFiles;
    }

    // The search covers the whole of HOME and not just the presets folder, so a file that landed
    // elsewhere is found by the count and then named by the loop.
    const auto written = home.findAllFiles();
    EXPECT_EQ (written.size(), expectedFiles);

    for (const auto& f : written)
        EXPECT_EQ (f.getParentDirectory(), folder) << f.getFullPathName();

    EXPECT_FALSE (juce::File (homePath + "/escaped.bfpreset").exists());
}

TEST (PresetsFiles, ListingHoldsOnlyPresetFilesInNaturalOrder)
{
    PresetsTestHome home;
    const auto folder = makePresetsFolder (home);

    for (auto name : { "preset 10.bfpreset", "Preset 9.bfpreset", "alpha.bfpreset", "Beta.bfpreset",
                       "a.bfpreset", ".bfpreset", "notes.txt", "old.bfpreset.bak", "x.bfpreset~",
                       "Upper.BFPRESET", "beta.BfPreset", ".BFPRESET", " c.bfpreset" })
        folder.getChildFile (name).replaceWithText ("x");

    folder.getChildFile ("Folder.bfpreset").createDirectory();
    folder.getChildFile ("sub/Nested.bfpreset").create();

    // An extension in other letter case is a preset like any other, sorted as if in lower case;
    // names equal but for case are in byte order. A leading blank sorts first, as it does within
    // a full path (the natural order skips blanks only at the start of the text it compares).
    const juce::StringArray expected { " c.bfpreset", "a.bfpreset", "alpha.bfpreset", "Beta.bfpreset", "beta.BfPreset",
                                       "Preset 9.bfpreset", "preset 10.bfpreset", "Upper.BFPRESET" };
    const auto listed = PresetFiles::listPresetFiles (folder);

    EXPECT_EQ (fileNamesOf (listed), expected);
    EXPECT_EQ (PresetFiles::getPresetName (listed[5]), "Preset 9");
    EXPECT_EQ (PresetFiles::getPresetName (listed[7]), "Upper");

    EXPECT_TRUE (PresetFiles::listPresetFiles (folder.getChildFile ("missing")).isEmpty());
    EXPECT_TRUE (PresetFiles::listPresetFiles (juce::File()).isEmpty());
}

TEST (PresetsFiles, FileTextIsDeclarationBlankLineAndCrLfThroughout)
{
    PresetsTestHome home;
    const auto file = makePresetsFolder (home).getChildFile ("Bytes.bfpreset");

    // Long enough attributes that the root's start tag must wrap.
    auto tree = makeTree (2);
    tree.setAttribute ("echotime2", 0.699999988079071);
    tree.setAttribute ("cutoff1", 5.5);
    tree.setAttribute ("cutoff2", 5.099999904632568);
    tree.setAttribute ("spread1on", 0);

    ASSERT_TRUE (PresetFiles::writePresetFile (file, tree));

    // The file is loaded as raw bytes, since loading it as text could drop a byte order mark and
    // hide it from the check on the first bytes.
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    const std::string text (static_cast<const char*> (bytes.getData()), bytes.getSize());

    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n";
    EXPECT_EQ (text.substr (0, declaration.size()), declaration); // from byte 0: no BOM
    EXPECT_EQ (text.substr (declaration.size(), 23), "<APVTSQuillanepluginin ");
    ASSERT_GE (text.size(), 2u);
    EXPECT_EQ (text.substr (text.size() - 2), "\r\n");

    // Checked from both sides: a line feed needs a carriage return before it, and a carriage
    // return needs a line feed after it. Only whole pairs pass.
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '\n')
            EXPECT_TRUE (i > 0 && text[i - 1] == '\r') << "bare LF at " << i;
        if (text[i] == '\r')
            EXPECT_TRUE (i + 1 < text.size() && text[i + 1] == '\n') << "bare CR at " << i;
    }

    juce::StringArray lines;
    // Splitting at the line feed leaves a carriage return at the end of each line. Trimming
    // removes it, but the indentation goes too, which is why the checks on leading blanks further
    // down search the whole text instead.
    lines.addTokens (juce::String::fromUTF8 (text.data(), (int) text.size()), "\n", {});
    lines.trim();

    // Line 3 is the root's first line; the wrapped attributes line up after the tag name;
    // children sit two blanks in.
    EXPECT_TRUE (lines[2].startsWith ("<APVTSQuillanepluginin echotime1=\"0.4\""));
    // The 23 blanks are the width of "<", the 21 letters of the tag name and the space after it,
    // so a wrapped attribute starts right below the first one.
    EXPECT_TRUE (juce::String::fromUTF8 (text.data(), (int) text.size())
                     .contains ("\r\n" + juce::String::repeatedString (" ", 23) + "spread1on=\"0\""));
    EXPECT_TRUE (juce::String::fromUTF8 (text.data(), (int) text.size())
                     .contains ("\r\n  <PARAM id=\"band0\" value=\"0\"/>\r\n"));
    // The closing tag takes 24 characters and the line ending 2, so finding it at size - 26 shows
    // that nothing follows it and that it does not occur earlier.
    EXPECT_TRUE (text.find ("</APVTSQuillanepluginin>\r\n") == text.size() - 26);
}

TEST (PresetsFiles, WritingOverAPresetReplacesItWholeAndLeavesNoTemporaryFile)
{
    PresetsTestHome home;
    const auto folder = makePresetsFolder (home);
    const auto file = folder.getChildFile ("Replace me.bfpreset");

    // The large tree goes first and the small one second. A writer that wrote into the old file
    // without shortening it would leave part of the 15 children behind the new text.
    ASSERT_TRUE (PresetFiles::writePresetFile (file, makeTree (15)));
    ASSERT_TRUE (PresetFiles::writePresetFile (file, makeTree (1)));

    const auto reread = PresetFiles::readPresetFile (file);
    ASSERT_NE (reread, nullptr);
    EXPECT_EQ (reread->getNumChildElements(), 1);
    // All files are listed here, not just presets, because a leftover temporary file might carry
    // another extension.
    EXPECT_EQ (fileNamesOf (folder.findChildFiles (juce::File::findFiles, false, "*")),
               juce::StringArray { "Replace me.bfpreset" });
}

// The stream does not report a short write as an error; the writer must notice it and keep
// the earlier file rather than rename a truncated one over it.
TEST (PresetsFiles, FailedWriteLeavesTheExistingPresetIntact)
{
    PresetsTestHome home;
    const auto folder = makePresetsFolder (home);
    const auto file = folder.getChildFile ("Keep me.bfpreset");

    ASSERT_TRUE (PresetFiles::writePresetFile (file, makeTree (15)));
    const auto before = file.loadFileAsString();
    // Makes sure the limit of 100 bytes really bites. The tree written next has one child fewer,
    // and that child's line takes 35 bytes, so the new text is still longer than 165 bytes.
    ASSERT_GT (before.length(), 200);

    {
        // The limit ends with this block, before the checks, so that it touches no other file the
        // test process may write.
        ScopedFileSizeLimit limit (100);
        EXPECT_FALSE (PresetFiles::writePresetFile (file, makeTree (14)));
    }

    EXPECT_EQ (file.loadFileAsString(), before);
    EXPECT_EQ (fileNamesOf (folder.findChildFiles (juce::File::findFiles, false, "*")),
               juce::StringArray { "Keep me.bfpreset" });
}

TEST (PresetsFiles, WriteIntoMissingFolderOrOverAFolderFailsQuietly)
{
    PresetsTestHome home;
    const auto folder = makePresetsFolder (home);
    const auto tree = makeTree (1);

    // The writer does not create the missing folder; it reports failure.
    EXPECT_FALSE (PresetFiles::writePresetFile (folder.getChildFile ("missing/x.bfpreset"), tree));

    // A folder of that name that holds something cannot be replaced.
    const auto blocker = folder.getChildFile ("Blocked.bfpreset");
    // Creating the file also creates its parent, which turns "Blocked.bfpreset" into a folder that
    // is not empty.
    const auto inside = blocker.getChildFile ("keep.txt");
    inside.create();
    EXPECT_FALSE (PresetFiles::writePresetFile (blocker, tree));
    EXPECT_TRUE (blocker.isDirectory());
    // This one file is all there may be under HOME: neither failed write left a temporary file or
    // anything else behind.
    EXPECT_EQ (home.findAllFiles(), juce::Array<juce::File> { inside });
}

TEST (PresetsFiles, ReadPresetFileGivesNothingForMissingTruncatedOrForeignFiles)
{
    PresetsTestHome home;
    const auto folder = makePresetsFolder (home);

    // A whole preset cut short inside the root's start tag: the framework's parser alone
    // accepts it, as a tree with one property and none of the parameters.
    const auto good = folder.getChildFile ("Good.bfpreset");
    ASSERT_TRUE (PresetFiles::writePresetFile (good, makeTree (6)));
    const auto whole = good.loadFileAsString();
    const auto truncated = folder.getChildFile ("Truncated.bfpreset");
    // The text echotime1="0.4" is 15 characters long, so the cut falls right behind its closing
    // quote, with the start tag still open.
    truncated.replaceWithText (whole.substring (0, whole.indexOf ("echotime1=\"0.4\"") + 15));
    // Shows that the framework's parser does return a tree for this text. The null expected from
    // readPresetFile below must therefore come from a check of its own.
    ASSERT_NE (juce::parseXML (truncated), nullptr);

    const auto notXml = folder.getChildFile ("Not XML.bfpreset");
    notXml.replaceWithText ("just text");

    EXPECT_EQ (PresetFiles::readPresetFile (truncated), nullptr);
    EXPECT_EQ (PresetFiles::readPresetFile (notXml), nullptr);
    EXPECT_EQ (PresetFiles::readPresetFile (folder.getChildFile ("Missing.bfpreset")), nullptr);
    // A folder and the invalid File are treated like a missing file: the result is null.
    EXPECT_EQ (PresetFiles::readPresetFile (folder), nullptr);
    EXPECT_EQ (PresetFiles::readPresetFile (juce::File()), nullptr);

    // The file the truncated copy was taken from still reads in full, so the nulls above do not
    // come from a reader that turns everything down.
    const auto xml = PresetFiles::readPresetFile (good);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "APVTSQuillanepluginin");
    EXPECT_EQ (xml->getNumChildElements(), 6);
}

//==============================================================================
// Entries a careless script or a damaged disk leaves in the folder. Listed is what the menu
// numbers (every name that is not a folder); read is whether the file's tree comes back. No
// read may block or take long: a FIFO without a writer, or a link to an endless device, would
// otherwise hold the message thread for good.
TEST (PresetsFiles, OnlyRegularFilesAreReadAndNothingBlocks)
{
    PresetsTestHome home;
    const auto folder = makePresetsFolder (home);
    const auto outside = home.getHome().getChildFile ("library");
    outside.createDirectory();

    const auto tree = makeTree (3);
    ASSERT_TRUE (PresetFiles::writePresetFile (folder.getChildFile ("Source.bfpreset"), tree));
    ASSERT_TRUE (PresetFiles::writePresetFile (outside.getChildFile ("Shared.bfpreset"), tree));
    const auto text = folder.getChildFile ("Source.bfpreset").loadFileAsString();

    // Trailing blanks keep the text a whole preset at any length.
    const auto padded = [&text] (juce::int64 size)
    {
        return text + juce::String::repeatedString (" ", (int) size - text.getNumBytesAsUTF8());
    };

    const auto link = [&folder] (const juce::String& name, const juce::String& target)
    {
        return ::symlink (target.toRawUTF8(), folder.getChildFile (name).getFullPathName().toRawUTF8()) == 0;
    };

    struct Case { const char* name; std::function<bool()> make; bool listed; bool read; };

    const Case cases[] =
    {
        { "Link inside.bfpreset",  [&] { return link ("Link inside.bfpreset", "Source.bfpreset"); }, true, true },
        { "Link outside.bfpreset", [&] { return link ("Link outside.bfpreset", outside.getChildFile ("Shared.bfpreset").getFullPathName()); }, true, true },
        { "Fifo.bfpreset",         [&] { return ::mkfifo (folder.getChildFile ("Fifo.bfpreset").getFullPathName().toRawUTF8(), 0644) == 0; }, true, false },
        { "Zero.bfpreset",         [&] { return link ("Zero.bfpreset", "/dev/zero"); }, true, false },
        { "Dangling.bfpreset",     [&] { return link ("Dangling.bfpreset", "gone.bfpreset"); }, true, false },
        { "Folder.bfpreset",       [&] { return folder.getChildFile ("Folder.bfpreset").createDirectory().wasOk(); }, false, false },
        { "To folder.bfpreset",    [&] { return link ("To folder.bfpreset", outside.getFullPathName()); }, false, false },
        { "Empty.bfpreset",        [&] { return folder.getChildFile ("Empty.bfpreset").create().wasOk(); }, true, false },
        { "At cap.bfpreset",       [&] { return folder.getChildFile ("At cap.bfpreset").replaceWithText (padded (PresetFiles::maxPresetFileBytes)); }, true, true },
        { "Past cap.bfpreset",     [&] { return folder.getChildFile ("Past cap.bfpreset").replaceWithText (padded (PresetFiles::maxPresetFileBytes + 1)); }, true, false },
        // Permissions do not stop root, who then reads it like any other.
        { "Unreadable.bfpreset",   [&] { const auto f = folder.getChildFile ("Unreadable.bfpreset");
                                         return f.replaceWithText (text) && ::chmod (f.getFullPathName().toRawUTF8(), 0) == 0; },
          true, ::geteuid() == 0 },
    };

    for (const auto& c : cases)
        ASSERT_TRUE (c.make()) << c.name;

    const auto listed = fileNamesOf (PresetFiles::listPresetFiles (folder));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (listed.contains (c.name), c.listed);

        std::unique_ptr<juce::XmlElement> xml;
        const auto fastest = hostiletrees::fastestOfThreeMs ([&] { xml = PresetFiles::readPresetFile (folder.getChildFile (c.name)); });

        EXPECT_EQ (xml != nullptr, c.read);
        EXPECT_LT (fastest, hostiletrees::hangGuardMs);

        if (xml != nullptr)
            EXPECT_EQ (xml->getNumChildElements(), 3);
    }
}
