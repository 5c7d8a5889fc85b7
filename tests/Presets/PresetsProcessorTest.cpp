// The presets folder, the factory preset files and "Default Springs" as the processor makes
// them. Every test runs in its own temporary HOME.

#include <gtest/gtest.h>

#include "FactoryPresets.h"
#include "PresetFiles.h"
#include "PresetsTestHome.h"
#include "QuillaneAudioProcessor.h"
#include "QuillaneIdentifiers.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
    /** One row of the factory tables, written as the tables write it: "†" marks a
        single-precision value, "not set" a preset number the preset leaves alone. */
    struct TabledPreset
    {
        // Doubles as the file name: the tests look for this text plus ".bfpreset", so a row's name
        // has to match the preset's file exactly.
        const char* name;
        // Eight entries in the order of the first eight parameterIds. A missing entry would shift
        // every band after it onto the wrong parameter.
        std::vector<std::string> levels;  // inputlevel .. predelay
        std::vector<std::string> bands;   // band0 .. band6
        // Entries 0 to 3 are compared as doubles, entries 4 to 6 as the literal attribute text, so
        // the flags must stay "0" or "1".
        std::vector<std::string> springs; // echotime1, echotime2, cutoff1, cutoff2, spread1on, spread2on, currentpreset
    };

    // Values are kept as text so that each entry can choose its own precision: "5.657687†" goes
    // through float first, while "3.970645427703857" is read directly as a double. Typing them as
    // numbers would lose that difference.
    const std::vector<TabledPreset> factoryTable =
    {
        { "Drums - Box Springs",
          { "91.31†", "60", "0", "60", "80", "95", "0", "10" },
          { "5.14†", "6.08†", "6.14†", "4.74†", "3.82†", "2.77†", "2.41†" },
          { "0.4", "0.5", "5", "4.4", "0", "0", "not set" } },
        { "Drums - Boomy",
          { "90", "70", "-0.32", "66.41", "53.48", "0", "100", "1" },
          { "0.689999", "3.68", "2.18", "-1.69", "-5.74", "-11.28", "-15.58" },
          { "0.7", "0.6", "5.657687†", "3.970645427703857", "0", "1", "1" } },
        { "Drums - Flangy",
          { "90", "70", "-1", "64.61", "42.9", "75.07", "16.09", "10" },
          { "-5.17", "-2.59", "-0.370001", "1.02", "2.38", "3.25", "4.79" },
          { "0.4", "0.2", "6", "3", "1", "0", "2" } },
        { "Drums - Room (huge)",
          { "90", "70", "-0.06", "35.03", "0", "0", "82.73", "1" },
          { "-9.39", "-7.69", "-5.45", "-4.47", "-5.54", "-8.42", "-11.17" },
          { "0.7", "0.8", "3", "3", "1", "1", "4" } },
        { "Drums - Room (medium)",
          { "90", "70", "-0.06", "83.37", "0", "0", "82.73", "1" },
          { "-9.39", "-7.69", "-5.45", "-4.47", "-5.54", "-8.42", "-11.17" },
          { "0.7", "0.8", "3", "3", "1", "1", "4" } },
        { "Drums - Room (small)",
          { "90", "70", "-0.06", "100", "0", "0", "82.73", "1" },
          { "-9.39", "-7.69", "-5.45", "-4.47", "-5.54", "-8.42", "-11.17" },
          { "0.7", "0.8", "3", "3", "1", "1", "3" } },
        { "Drums - Springy Slow",
          { "90", "70", "-0.52", "66.41", "53.48", "0", "100", "1" },
          { "-3.87", "-1.88", "-1.12", "-1.9", "-3.23", "-5.52", "-7.69" },
          { "0.4", "0.5", "5.657687†", "3.970645427703857", "0", "1", "3" } },
        { "Drums - Squashy Full",
          { "90", "70", "1", "81.94", "75.24", "67.3", "29.07", "10" },
          { "0.309999", "0.34", "0.359999", "1.02", "2.38", "3.25", "4.79" },
          { "0.3", "0.5", "6", "3", "1", "0", "2" } },
        { "Drums - Squashy Pop",
          { "90", "70", "0.58", "81.94", "75.24", "67.3", "29.07", "10" },
          { "-17.51", "-11.4", "-7.14", "-3.22", "-0.560001", "1.39", "1.21" },
          { "0.2", "0.5", "6", "3.671018†", "1", "0", "3" } },
        { "EP - Room 1",
          { "82.42", "54.59", "-0.55", "71.94", "56.93", "56.04", "31.34", "35.96" },
          { "-20", "-20", "1.56", "0.34", "-0.970001", "-2.08", "-3.11" },
          { "0.55", "0.5", "5.2997994†", "4.2749386†", "0", "1", "8" } },
        { "EP - Room 2",
          { "82.42", "64.16", "0.44", "66.47", "82.14", "77.76", "44.97", "35.96" },
          { "-12.36", "-9.06", "-5.11", "-2.44", "-0.0400009", "1.26", "0.139999" },
          { "0.55", "0.5", "4.4248805†", "4.434268†", "1", "1", "5" } },
        { "EP - Room 3",
          { "82.42", "64.16", "0.17", "39.22", "28.57", "11.39", "0", "3.9" },
          { "-3.64", "-2.36", "-1.45", "-0.24", "-3.03", "-6.03", "-9.12" },
          { "0.55", "0.5", "4.9495773†", "5.3631887†", "1", "0", "6" } },
        { "EP - Room 4",
          { "82.42", "77.93", "0.1", "13.05", "71.26", "25.42", "17.61", "3.9" },
          { "-0.960001", "-3.9", "-6.76", "-11.15", "-8.57", "-6.5", "-4.46" },
          { "0.55", "0.5", "5.78802†", "3.5317063331604", "1", "1", "7" } },
        { "Guitar - Strings 1",
          { "82.42", "62.79", "-0.13", "93.23", "44.81", "78.2", "21.86", "1" },
          { "-3.23", "-1.42", "0.559999", "-2.54", "0.129999", "2.57", "-0.280001" },
          { "0.65", "0.75", "3.8042865†", "3", "1", "0", "4" } },
        { "Guitar - Strings 2",
          { "82.42", "62.79", "0.35", "100", "80.01", "15.4", "76.25", "1" },
          { "-8.85", "-5.88", "-2.62", "-0.630001", "1.25", "1.77", "0.299999" },
          { "0.65", "0.75", "3.8042865†", "6", "1", "0", "5" } },
        { "Guitar - Strings 3",
          { "82.42", "62.79", "-0.34", "71.69", "90.93", "40.39", "100", "35.96" },
          { "-10.97", "-7.75", "-4.98", "-1.97", "1.25", "2.29", "3.15" },
          { "0.65", "0.75", "5.3621593†", "6", "0", "0", "7" } },
        { "Guitar - Strings 4",
          { "82.42", "54.59", "-0.37", "88.12", "52.65", "36.91", "12.73", "35.96" },
          { "-12.78", "-10.81", "-8.1", "-6.01", "-10.59", "-3.51", "-1.64" },
          { "0.65", "0.75", "3", "4.184479†", "0", "1", "7" } },
        { "Synths - Saw Bright",
          { "90", "70", "1", "66.26", "65.81", "48.61", "81.19", "32.48" },
          { "-0.51", "2", "1.01", "-0.5", "-1.32", "-2.14", "-2.74" },
          { "0.6", "0.7", "5.657175†", "3.970645427703857", "0", "0", "4" } },
        { "Synths - Saw Springer",
          { "90", "70", "-1", "75.51", "100", "30.15", "58.86", "32.48" },
          { "-0.51", "2", "1.01", "-1.69", "-3.4", "-5.53", "-5.99" },
          { "0.6", "0.7", "5.657175†", "3.970645427703857", "1", "0", "1" } },
        { "Synths - Saw Warm",
          { "90", "70", "0.35", "55.98", "28.17", "0", "100", "7.06" },
          { "-4.91", "-3.19", "-1.02", "-0.5", "0.559999", "0.469999", "0.119999" },
          { "0.6", "0.7", "5.657175†", "3.970645427703857", "1", "0", "4" } },
        { "Synths - Spectral Friend",
          { "4.6", "59.87", "-0.65", "28.73", "93.72", "61.36", "77.31", "1" },
          { "1.71", "1.04", "-0.27", "-17.44", "-5.17", "-6.13", "-7.87" },
          { "0.6", "0.7", "3", "3", "1", "0", "4" } },    };

    // The order is shared: a row's levels followed by its bands, and the defaults in
    // expectDefaultSprings, are matched to these ids by index. Moving or adding an id means
    // changing all of them together.
    const char* const parameterIds[] = { "inputlevel", "springlevel", "balance", "damping", "tone", "boing",
                                         "drive", "predelay", "band0", "band1", "band2", "band3", "band4",
                                         "band5", "band6" };

    // Serves both as the expected attribute order in the file and as the index into a row's
    // springs, so "cutoff1" at position 2 belongs to springs[2].
    const char* const propertyOrder[] = { "echotime1", "echotime2", "cutoff1", "cutoff2",
                                          "spread1on", "spread2on", "currentpreset" };

    /** The double a table entry stands for. */
    double tabledValue (const std::string& text)
    {
        // The UTF-8 bytes of the dagger. It is three bytes long, and the suffix test below
        // measures in bytes, not characters.
        const std::string dagger = "\xE2\x80\xA0";

        // strtof stops at the dagger by itself, so the suffix need not be cut off. The float is
        // then widened: "91.31†" becomes the double nearest to nothing finer than 91.31f, which is
        // not the double 91.31, and the exact comparisons in the tests depend on that.
        if (text.size() > dagger.size() && text.compare (text.size() - dagger.size(), dagger.size(), dagger) == 0)
            return (double) std::strtof (text.c_str(), nullptr);

        return std::strtod (text.c_str(), nullptr);
    }

    /** The double an attribute's text stands for, read with the C library's exact conversion. */
    double attributeValue (const juce::XmlElement& e, const char* name)
    {
        // An absent attribute reads as 0 rather than failing, so presence has to be checked
        // separately where 0 is also a valid value.
        return std::strtod (e.getStringAttribute (name).toRawUTF8(), nullptr);
    }

    // Searches direct children only and returns the first match, or nullptr. The element still
    // belongs to root, so the pointer must not outlive it.
    const juce::XmlElement* findParam (const juce::XmlElement& root, const juce::String& id)
    {
        for (auto* child : root.getChildWithTagNameIterator ("PARAM"))
            if (child->getStringAttribute ("id") == id)
                return child;

        return nullptr;
    }

    // Lists the folder recursively, with sub-folders and dot files included, as relative paths. A
    // stray entry at any depth therefore breaks a comparison instead of going unnoticed.
    juce::StringArray sortedFileNames (const juce::File& folder)
    {
        juce::StringArray names;

        for (const auto& f : folder.findChildFiles (juce::File::findFiles | juce::File::findDirectories, true, "*"))
            names.add (f.getRelativePathFrom (folder));

        // Case-sensitive. Lists compared with this one must be sorted the same way, because
        // StringArray equality depends on order.
        names.sort (false);
        return names;
    }

    juce::StringArray factoryFileNames()
    {
        juce::StringArray names;

        for (const auto& row : factoryTable)
            names.add (juce::String (row.name) + ".bfpreset");

        names.sort (false);
        return names;
    }

    /** The default setting: the parameters' defaults and the processor's start properties. */
    void expectDefaultSprings (QuillaneAudioProcessor& p)
    {
        // In parameterIds order: eight levels, then the seven bands starting at -5.
        const float defaults[] = { 90, 70, 0, 50, 80, 90, 0, 1, -5, -2, 0, 1, 0, 1, 0 };

        for (int i = 0; i < 15; ++i)
        {
            // The raw atomic and the tree-backed Value are two separate views of a parameter, so
            // both are compared; one could be right while the other is stale.
            auto* raw = p.parameters.getRawParameterValue (parameterIds[i]);
            // A fatal assertion in a helper returns from the helper only. The calling test carries
            // on after it.
            ASSERT_NE (raw, nullptr) << parameterIds[i];
            EXPECT_EQ (raw->load(), defaults[i]) << parameterIds[i];
            EXPECT_EQ ((float) p.parameters.getParameterAsValue (parameterIds[i]).getValue(), defaults[i]) << parameterIds[i];
        }

        const auto& state = p.parameters.state;

        // isInt states which var type the property must hold, not just its number, since the type
        // decides whether it is saved as "0" or "0.0".
        struct Expected { const juce::Identifier& id; double value; bool isInt; };
        const Expected expected[] =
        {
            { idEchoTime1, 0.800000011920929, false },
            { idEchoTime2, 0.699999988079071, false },
            { idCutoff1, 5.5, false },
            { idCutoff2, 5.099999904632568, false },
            { idSpread1On, 0, true },
            { idSpread2On, 0, true },
            { idCurrentPreset, 0, true },
        };

        for (const auto& e : expected)
        {
            SCOPED_TRACE (e.id.toString().toStdString());
            // Read from the state tree, because these seven settings are tree properties and not
            // parameters.
            const auto& v = state.getProperty (e.id);

            if (e.isInt)
            {
                EXPECT_TRUE (v.isInt());
                EXPECT_EQ ((int) v, (int) e.value);
            }
            else
            {
                EXPECT_TRUE (v.isDouble());
                // The widened single-precision values, to the digits given, and exact as floats.
                EXPECT_NEAR ((double) v, e.value, 1.0e-15);
                // Narrowing absorbs the rounding of the printed digits: 0.800000011920929 and the
                // full expansion 0.80000001192092895... both become 0.8f.
                EXPECT_EQ ((float) (double) v, (float) e.value);
            }
        }

        // Demands the exact widened float, with no tolerance. A state holding the plain double 0.8
        // would fail here, as it differs from (double) 0.8f by about 1.2e-8.
        EXPECT_EQ ((double) state.getProperty (idEchoTime1), (double) 0.8f);
        EXPECT_EQ ((double) state.getProperty (idCutoff2), (double) 5.1f);
    }
}

//==============================================================================
TEST (PresetsProcessor, FactoryFilesHoldEveryTabledValue)
{
    // Must come before the processor, whose constructor already inspects and fills the presets
    // folder. Reverse destruction also ends the processor before its home.
    PresetsTestHome home;
    QuillaneAudioProcessor processor;

    const auto folder = home.getPresetsFolder();
    // Fatal, since the loop below opens each file by name and would only add misleading failures
    // if the set were wrong.
    ASSERT_EQ (sortedFileNames (folder), factoryFileNames());

    for (const auto& row : factoryTable)
    {
        SCOPED_TRACE (row.name);
        const auto file = folder.getChildFile (juce::String (row.name) + ".bfpreset");

        const auto text = file.loadFileAsString();
        EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<APVTSQuillanepluginin "));
        EXPECT_TRUE (text.endsWith ("</APVTSQuillanepluginin>\r\n"));
        // With every CR LF pair removed, any CR or LF still present stood alone: "a\r\n\nb"
        // shrinks to "a\nb" and is reported.
        EXPECT_EQ (text.replace ("\r\n", "").indexOfAnyOf ("\r\n"), -1) << "bare CR or LF";

        const auto root = juce::parseXML (file);
        ASSERT_NE (root, nullptr);
        EXPECT_EQ (root->getTagName(), "APVTSQuillanepluginin");

        // The tree's properties in the order they were first set, and no notes.
        ASSERT_EQ (root->getNumAttributes(), 7);
        // Attribute order follows the order of the first setProperty calls on the tree, so this
        // fails if the processor sets its start properties in another sequence.
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ (root->getAttributeName (i), juce::String (propertyOrder[i]));

        EXPECT_EQ (root->getNumChildElements(), 15);

        // Joins levels and bands into one list of 15 so that index i means the same parameter here
        // and in parameterIds.
        std::vector<std::string> parameterValues (row.levels);
        parameterValues.insert (parameterValues.end(), row.bands.begin(), row.bands.end());

        for (size_t i = 0; i < parameterValues.size(); ++i)
        {
            SCOPED_TRACE (parameterIds[i]);
            const auto* param = findParam (*root, parameterIds[i]);
            ASSERT_NE (param, nullptr);

            // A parameter holds its value in single precision on its 0.01 grid. The tree keeps
            // the tabled double it was given unless the parameter's value moved, in which case
            // it takes the parameter's value (0.689999 is written as 0.6899986...). Either way
            // the file must load back into exactly the parameter value of the table.
            const auto tabled = tabledValue (parameterValues[i]);
            const auto written = attributeValue (*param, "value");
            auto* parameter = processor.parameters.getParameter (parameterIds[i]);
            // The value the parameter would hold after being given the tabled number: going to
            // 0..1 and back applies its range and its step.
            const auto legal = parameter->convertFrom0to1 (parameter->convertTo0to1 ((float) tabled));

            // An entry such as "90" normally passes by the first half. For 0.689999 the first half
            // fails, and the second holds because the written 0.6899986... equals the legal value
            // as a float.
            EXPECT_TRUE (written == tabled || (float) written == legal) << parameterValues[i] << " written as " << written;
            EXPECT_EQ (parameter->convertFrom0to1 (parameter->convertTo0to1 ((float) written)), legal) << parameterValues[i];
            // Catches a wrong step size, which the two checks above would accept: on a 0.1 grid
            // 66.41 would become 66.4 in both written and legal, but it is 0.01 away from the
            // table.
            EXPECT_NEAR (written, tabled, 1.0e-5) << parameterValues[i];
        }

        // Exact equality on doubles, so the file has to carry enough digits for each value to
        // survive the trip through text.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (attributeValue (*root, propertyOrder[i]), tabledValue (row.springs[(size_t) i])) << propertyOrder[i];

        // Integers are written as integers, not as "1.0" or "true".
        const auto presetNumber = row.springs[6] == "not set" ? std::string ("0") : row.springs[6];
        EXPECT_EQ (root->getStringAttribute ("spread1on").toStdString(), row.springs[4]);
        EXPECT_EQ (root->getStringAttribute ("spread2on").toStdString(), row.springs[5]);
        // A row marked "not set" expects "0", the number the property has in a freshly constructed
        // processor.
        EXPECT_EQ (root->getStringAttribute ("currentpreset").toStdString(), presetNumber);
    }
}

// What the folder holds decides whether the constructor writes the factory presets; only a
// plain "*.bfpreset" file directly in the folder with a name beyond the bare extension counts.
TEST (PresetsProcessor, FactoryPresetsAreWrittenOnlyWhenNoPresetFileExists)
{
    struct Case
    {
        const char* description;
        // Paths relative to the presets folder; they may contain a sub-folder, which the test
        // creates first.
        std::vector<const char*> files;
        std::vector<const char*> folders;
        // Whether the constructor should find a preset, and so leave the folder as it is.
        bool presetFound;
    };

    // The boundary is the nine characters of ".bfpreset": that name alone does not count, while
    // "a.bfpreset" with ten does. The extension matches in any letter case, but must end the name.
    const Case cases[] =
    {
        { "missing folder", {}, {}, false },
        { "empty folder", {}, { "" }, false },
        { "bare extension", { ".bfpreset" }, {}, false },
        { "ten-character name", { "a.bfpreset" }, {}, true },
        { "other extensions", { "notes.txt", "old.bfpreset.bak", "x.bfpreset~" }, {}, false },
        { "extension in capitals only", { "Upper.BFPRESET", "mixed.BfPreset" }, {}, true },
        { "folder named like a preset", {}, { "Folder.bfpreset" }, false },
        { "preset in a sub-folder", { "sub/Nested.bfpreset" }, {}, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);
        // Created inside the loop so that no case sees files left by the one before.
        PresetsTestHome home;
        const auto folder = home.getPresetsFolder();

        for (auto* f : c.folders)
            folder.getChildFile (f).createDirectory();

        for (auto* f : c.files)
        {
            folder.getChildFile (f).getParentDirectory().createDirectory();
            // The content is not a valid preset, which shows that names alone decide whether the
            // factory files are written.
            folder.getChildFile (f).replaceWithText ("user file");
        }

        // Has to be taken before the processor exists, because constructing it is the action under
        // test.
        const auto before = sortedFileNames (folder);

        QuillaneAudioProcessor processor;

        EXPECT_EQ (processor.productFolder, home.getProductFolder().getFullPathName());
        EXPECT_TRUE (folder.isDirectory());

        if (c.presetFound)
        {
            // An identical listing means that no factory file was added and no user file or folder
            // was removed.
            EXPECT_EQ (sortedFileNames (folder), before);
        }
        else
        {
            // The user's entries must still be there next to the factory files. For the missing
            // folder this starts out empty.
            auto expected = before;
            expected.addArray (factoryFileNames());
            // Appending breaks the order, so sort again to match sortedFileNames.
            expected.sort (false);
            EXPECT_EQ (sortedFileNames (folder), expected);
        }

        // Asked directly, the folder now answers the other way round unless it already had one.
        EXPECT_TRUE (processor.initPresetsFolder());
    }
}

TEST (PresetsProcessor, InitPresetsFolderRecreatesAMissingFolderAndReportsNoPreset)
{
    PresetsTestHome home;
    QuillaneAudioProcessor processor;

    // Removes the parent folder too, along with the factory files the constructor wrote, so more
    // than one level has to be created again.
    home.getProductFolder().deleteRecursively();
    // False means that no preset was found, not that the call failed: the next line shows the
    // folder was created.
    EXPECT_FALSE (processor.initPresetsFolder());
    EXPECT_TRUE (home.getPresetsFolder().isDirectory());
    EXPECT_EQ (processor.productFolder, home.getProductFolder().getFullPathName());

    home.getPresetsFolder().getChildFile ("a.bfpreset").replaceWithText ("x");
    EXPECT_TRUE (processor.initPresetsFolder());
}

TEST (PresetsProcessor, DeletingEveryPresetMakesTheNextProcessorWriteThemAgain)
{
    PresetsTestHome home;
    const auto folder = home.getPresetsFolder();

    {
        // Constructed only for its effect on the folder, and gone before the files are deleted.
        QuillaneAudioProcessor first;
    }

    for (const auto& f : PresetFiles::listPresetFiles (folder))
        ASSERT_TRUE (f.deleteFile());

    // A file with the bare extension must not stop the second processor from writing the presets,
    // and the final listing shows that it is left in place.
    folder.getChildFile (".bfpreset").replaceWithText ("not a preset");

    {
        QuillaneAudioProcessor second;
    }

    auto expected = factoryFileNames();
    expected.add (".bfpreset");
    expected.sort (false);
    EXPECT_EQ (sortedFileNames (folder), expected);
}

TEST (PresetsProcessor, ConstructedProcessorHoldsDefaultSpringsWithNoRebuildPending)
{
    PresetsTestHome home;
    QuillaneAudioProcessor processor;

    // Confirms that the constructor really wrote the factory files, so the checks below also show
    // that doing so left the processor at its defaults.
    ASSERT_EQ (PresetFiles::listPresetFiles (home.getPresetsFolder()).size(), FactoryPresets::numPresets);
    expectDefaultSprings (processor);
    EXPECT_FALSE (processor.springsHeld.load());
    EXPECT_FALSE (processor.rebuildRequested.load());
    EXPECT_FALSE (processor.parameters.state.hasProperty (idPresetNotes));
}

// The 22 values are the 15 parameters plus the 7 tree properties. The notes are not among them and
// must survive.
TEST (PresetsProcessor, LoadDefaultSpringsRestoresAll22ValuesWhileHoldingTheSprings)
{
    PresetsTestHome home;
    QuillaneAudioProcessor processor;
    auto& state = processor.parameters.state;

    // Move everything away from the defaults, the way a loaded preset leaves it.
    for (auto* id : parameterIds)
        processor.parameters.getParameterAsValue (id) = 7.0;

    state.setProperty (idEchoTime1, 0.2, nullptr);
    state.setProperty (idEchoTime2, 0.3, nullptr);
    state.setProperty (idCutoff1, 3.0, nullptr);
    state.setProperty (idCutoff2, 4.0, nullptr);
    state.setProperty (idSpread1On, 1, nullptr);
    state.setProperty (idSpread2On, 1, nullptr);
    state.setProperty (idCurrentPreset, 12, nullptr);
    state.setProperty (idPresetNotes, "kept", nullptr);

    // Samples the processor's flags inside each change callback, since the hold is over by the
    // time loadDefaultSprings returns.
    struct Recorder : juce::ValueTree::Listener
    {
        explicit Recorder (QuillaneAudioProcessor& p) : processor (p) {}

        void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override
        {
            // A listener on the root also hears its children. Changes to the root are logged by
            // property name, those to a parameter's node by its id.
            changes.add (tree.hasType (idTreeType) ? property.toString() : tree.getProperty ("id").toString());
            // Once false, this stays false, so a single change made outside the hold is enough to
            // fail the test.
            allWhileHeld = allWhileHeld && processor.springsHeld.load() && processor.rebuildRequested.load();
            // Relies on the change having been added just above: when the preset number arrives it
            // must itself be entry 22.
            currentPresetBeforeLast = currentPresetBeforeLast && (property != idCurrentPreset || changes.size() == 22);
        }

        QuillaneAudioProcessor& processor;
        juce::StringArray changes;
        bool allWhileHeld = true;
        bool currentPresetBeforeLast = true;
    } recorder (processor);

    // Attached only after the values were moved away, so that the setup is not counted.
    state.addListener (&recorder);
    processor.loadDefaultSprings();
    // Detached before the recorder goes out of scope, because the tree keeps a plain pointer to
    // it.
    state.removeListener (&recorder);

    // The hold is released but the rebuild request stays set, unlike after construction, where
    // neither flag is set.
    EXPECT_FALSE (processor.springsHeld.load());
    EXPECT_TRUE (processor.rebuildRequested.load());
    expectDefaultSprings (processor);
    EXPECT_EQ (state.getProperty (idPresetNotes).toString(), "kept");

    // Every parameter and property changed once, all under the hold, the preset number last.
    EXPECT_EQ (recorder.changes.size(), 22);
    EXPECT_EQ (recorder.changes[recorder.changes.size() - 1], "currentpreset");
    EXPECT_TRUE (recorder.allWhileHeld);
    EXPECT_TRUE (recorder.currentPresetBeforeLast);
}

// A regular file where the application-data folder should be: nothing can be created, and
// the processor comes up all the same, without writing anything anywhere.
TEST (PresetsProcessor, FolderThatCannotBeCreatedIsSurvivedSilently)
{
    PresetsTestHome home;
    // The application-data folder on Linux lies below this path, and a directory cannot be created
    // where a regular file stands.
    const auto blocker = home.getHome().getChildFile (".config");
    ASSERT_TRUE (blocker.replaceWithText ("in the way"));

    QuillaneAudioProcessor processor;

    EXPECT_EQ (processor.productFolder, home.getProductFolder().getFullPathName());
    EXPECT_FALSE (processor.initPresetsFolder());
    // Compares everything in the home, so a fallback location elsewhere in it would show up too.
    EXPECT_EQ (home.findAllFiles(), juce::Array<juce::File> { blocker });
    EXPECT_EQ (blocker.loadFileAsString(), "in the way");
    expectDefaultSprings (processor);
    EXPECT_FALSE (processor.springsHeld.load());
    EXPECT_FALSE (processor.rebuildRequested.load());
}

TEST (PresetsProcessor, WritePresetFileRefusesNamesThatLeaveTheFolder)
{
    PresetsTestHome home;
    QuillaneAudioProcessor processor;
    const auto folder = home.getPresetsFolder();
    // Counts the whole home, not just the presets folder, so that a file landing outside that
    // folder is noticed.
    const auto before = home.findAllFiles().size();

    for (auto* name : { "../Escaped", "../../Escaped", "sub/Escaped", "..\\Escaped" })
        processor.writePresetFile (name, processor.parameters.copyState());

    // An absolute path needs a case of its own: File::getChildFile takes one as it stands and
    // ignores the folder it is called on.
    processor.writePresetFile (home.getHome().getFullPathName() + "/Escaped", processor.parameters.copyState());
    EXPECT_EQ (home.findAllFiles().size(), before);

    // Dots without a separator are an ordinary name: ".." plus ".bfpreset" gives "...bfpreset"
    // inside the folder, so this one has to be written.
    processor.writePresetFile ("..", processor.parameters.copyState());
    EXPECT_TRUE (folder.getChildFile ("...bfpreset").existsAsFile());
    EXPECT_EQ (home.findAllFiles().size(), before + 1);
}
