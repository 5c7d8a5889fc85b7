#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <memory>

#include "QuillaneStateXml.h"

//==============================================================================
/**
    The one place that knows where preset files live, what they are called and how their
    text looks. The processor and the presets bar both go through it, so a name typed by the
    user is checked in exactly one place before it becomes a path.

    All functions are stateless and may be called from any thread; they touch only the files
    they are given.
*/
struct PresetFiles
{
    /** Extension of every preset file, the dot included (9 characters). */
    static constexpr const char* fileExtension = ".bfpreset";

    /** A file name of this many characters or fewer is the bare extension and is no preset. */
    static constexpr int extensionLength = 9;

    /** Longest preset name accepted, in UTF-8 bytes, so that name plus extension stays within
        the 255-byte file-name limit of the common file systems. */
    static constexpr int maxNameBytes = 255 - extensionLength;

    /** Largest preset file read, in bytes: the tree reader's own size cap, so that every file
        read here can also be parsed and nothing larger is read at all. A preset of ours is
        about 1 KB, with notes at their cap under 25 KB. */
    static constexpr juce::int64 maxPresetFileBytes = QuillaneStateXml::maxTreeTextBytes;

    //==============================================================================
    /** The product folder: "Brackenfold" / "Quillane" inside the user's application-data
        folder. Nothing is created. */
    static juce::File getProductFolder();

    /** The presets folder, "Presets" inside the given product folder path (the processor's
        `productFolder`). Returns an invalid File when the path is empty. Nothing is created. */
    static juce::File getPresetsFolder (const juce::String& productFolder);

    /** The preset files as the presets menu numbers them: every entry directly inside the
        folder that is not a folder, whose name is well-formed UTF-8, ends in ".bfpreset" in any
        letter case and is longer than the bare extension, in the framework's natural order of their full paths
        (case-insensitive, numbers by value; names equal but for case in byte order). Element 0
        is preset number 1. A missing folder gives an empty list.

        Only names and types are looked at, nothing is opened, so a listing never blocks.
        Entries that are not regular files (a FIFO, a device, a dangling symbolic link) are
        listed, as they are presets by their names: the numbers then stay what the folder's
        names say, also while a linked preset's disk is away; readPresetFile refuses them. */
    static juce::Array<juce::File> listPresetFiles (const juce::File& presetsFolder);

    /** The listed file of a preset name: the one with the exact extension when it is listed,
        otherwise the first listed one whose extension differs only in letter case; an invalid
        File when the name has no listed file. */
    static juce::File findListedPresetFile (const juce::Array<juce::File>& listing, const juce::String& presetName);

    /** How many files of the listing sort before `file` (its index when it is listed): where
        it stands, or would stand, in the menu. */
    static int countListedBefore (const juce::Array<juce::File>& listing, const juce::File& file);

    /** The preset name of a preset file: its file name without the extension, as the menu
        shows it. */
    static juce::String getPresetName (const juce::File& presetFile);

    /** True when the name may become a preset file name: not empty, no path separator ('/' or
        '\\'), no control character (NUL included), at most maxNameBytes bytes of UTF-8.
        Blanks, dots, hyphens and parentheses are all fine. */
    static bool isValidPresetName (const juce::String& presetName);

    /** The file of a preset name directly inside the presets folder, or an invalid File
        (juce::File()) when the name is refused by isValidPresetName. Whatever the name, a
        valid result always lies directly inside presetsFolder. */
    static juce::File getPresetFile (const juce::File& presetsFolder, const juce::String& presetName);

    /** The file of a preset file name ("Name.bfpreset", the extension in any letter case)
        directly inside the presets folder, or an invalid File when the name is no preset file
        name or its preset name is refused by isValidPresetName. */
    static juce::File getPresetFileNamed (const juce::File& presetsFolder, const juce::String& fileName);

    /** Writes the tree as preset text (XML declaration, empty line, two-space indent,
        attributes wrapped after 60 columns, CR LF on every line, UTF-8 without BOM) to the
        file, through a temporary file in the same folder that is renamed over the target,
        so an existing preset is either replaced whole or left as it was (a short write is
        caught, and a replacement is synced before the rename). The temporary name never
        matches "*.bfpreset". Returns false when nothing was written, including for an
        invalid File. */
    static bool writePresetFile (const juce::File& file, const juce::XmlElement& tree);

    /** Same as above for a parameter tree's state (converted with ValueTree::createXml). */
    static bool writePresetFile (const juce::File& file, const juce::ValueTree& state);

    /** Reads and parses a preset file; nullptr when it is not a regular file (after following
        symbolic links, wherever they lead), cannot be opened, holds more than
        maxPresetFileBytes, is not XML or stops before the end of its root element (a truncated
        file). It never blocks on a FIFO or a device: such entries are not opened, and what is
        opened is checked again on the open descriptor, so an entry swapped meanwhile is refused
        too. The opened file is read to its end, so a preset that another instance replaces
        meanwhile is read whole, old or new. */
    static std::unique_ptr<juce::XmlElement> readPresetFile (const juce::File& file);

    PresetFiles() = delete;
};
