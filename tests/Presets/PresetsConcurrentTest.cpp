// Two plug-in instances share one presets folder without any coordination: while one rewrites
// a preset, another may be listing the folder or reading that very file.

#include <gtest/gtest.h>

#include "PresetFiles.h"
#include "PresetsTestHome.h"

#include <atomic>
#include <thread>

namespace
{
    // Stores the marker and the number of children side by side, so a mix of two writes shows as a
    // pair that does not match.
    juce::XmlElement makeTree (const juce::String& marker, int numChildren)
    {
        juce::XmlElement root ("APVTSQuillanepluginin");
        root.setAttribute ("presetnotes", marker);

        for (int i = 0; i < numChildren; ++i)
            root.createNewChildElement ("PARAM")->setAttribute ("value", i);

        return root;
    }
}

TEST (ConcurrentPresetFiles, ReadersSeeOnlyWholePresetsWhileTwoWritersReplaceOne)
{
    PresetsTestHome home;
    auto folder = home.getPresetsFolder();
    ASSERT_TRUE (folder.createDirectory());

    const auto file = PresetFiles::getPresetFile (folder, "Shared");
    const auto small = makeTree ("small", 2);
    const auto large = makeTree ("large", 200);
    // Must exist before the reader starts, because a missing file counts as torn.
    ASSERT_TRUE (PresetFiles::writePresetFile (file, small));

    std::atomic<bool> writing { true };
    std::atomic<int> torn { 0 }, foreignListings { 0 }, reads { 0 };

    auto writer = [&] (const juce::XmlElement& tree)
    {
        // The results are ignored: what counts is what the reader sees meanwhile.
        for (int i = 0; i < 150; ++i)
            PresetFiles::writePresetFile (file, tree);
    };

    std::thread reader ([&]
    {
        while (writing.load())
        {
            const auto listed = PresetFiles::listPresetFiles (folder);

            // A temporary file of a writer showing up as a preset would be counted here.
            if (listed.size() != 1 || listed[0] != file)
                foreignListings.fetch_add (1);

            if (const auto xml = PresetFiles::readPresetFile (file))
            {
                const auto notes = xml->getStringAttribute ("presetnotes");
                const auto children = xml->getNumChildElements();

                if (! ((notes == "small" && children == 2) || (notes == "large" && children == 200)))
                    torn.fetch_add (1);
            }
            else
            {
                // No tree at all counts too, so a replacement may never leave a moment without a
                // whole file.
                torn.fetch_add (1);
            }

            reads.fetch_add (1);
        }
    });

    // std::thread copies its arguments, so std::cref is needed to pass the trees by reference.
    std::thread first (writer, std::cref (small));
    std::thread second (writer, std::cref (large));
    first.join();
    second.join();
    // Cleared only after both writers end, so the reader covers all their writes.
    writing.store (false);
    reader.join();

    // Without a single read the zero counts below would prove nothing.
    EXPECT_GT (reads.load(), 0);
    EXPECT_EQ (torn.load(), 0);
    EXPECT_EQ (foreignListings.load(), 0);
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*"), juce::Array<juce::File> { file });
}
