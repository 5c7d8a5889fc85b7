#pragma once
// One preset-file load through the presets bar, and one typed preset name, with everything that
// must hold after them; shared by the libFuzzer target and the regression-corpus test.
#include "StateChunkCheck.h"
#include "KT7_LockButton.h"
#include "PluginEditorPresets.h"
#include "PresetFiles.h"
#include "PresetNotes.h"
#include "PresetsDialog.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <cstring>
#include <string>
#include <memory>

namespace presetfuzz
{
/** The file every input is written to, among the factory presets. */
inline const juce::String inputPresetName { "fuzz-input" };

/** A presets bar on a processor, wired as the editor window wires it (notes on, so a loaded
    file's notes text reaches the notes editor too). */
struct Bar
{
    explicit Bar (QuillaneAudioProcessor& p)
        : bar (std::make_unique<PluginEditorPresets> (p, p.parameters, dialog, notes, lock))
    {
        bar->setBounds (0, 0, 300, 30);
        bar->refreshPresetMenu();
    }

    PresetsDialog dialog;
    PresetNotes notes;
    KT7_LockButton lock;
    std::unique_ptr<PluginEditorPresets> bar;
};

/** Bytes as typed text: UTF-8 where they are well-formed UTF-8 (the framework's own check takes
    overlong forms, whose strings it cannot build safely), otherwise one character per byte, so
    control characters, NULs and separators all survive into the name. */
inline juce::String typedName (const char* data, size_t size)
{
    if (QuillaneStateXml::isWellFormedUtf8 (data, size))
        return juce::String::fromUTF8 (data, (int) size);

    juce::String name;

    for (size_t i = 0; i < size; ++i)
        name += juce::String::charToString ((juce::juce_wchar) (unsigned char) data[i]);

    return name;
}

/** A name may give no file, or a file directly inside the presets folder named name + extension. */
inline juce::String checkName (QuillaneAudioProcessor& p, PluginEditorPresets& bar, const juce::String& name)
{
    const auto folder = PresetFiles::getPresetsFolder (p.productFolder);
    const auto file = PresetFiles::getPresetFile (folder, name);
    const auto fromBar = bar.getPresetFile (name);

    if (fromBar != file.getFullPathName())
        return "the bar and the presets files disagree on the name's file";

    if (file == juce::File())
        return {};

    if (file.getParentDirectory() != folder
        || file.getFullPathName() != folder.getFullPathName() + juce::File::getSeparatorString() + name + PresetFiles::fileExtension
        || PresetFiles::getPresetName (file) != name)
        return "a typed name leads to " + file.getFullPathName();

    return {};
}

/** The input splits at its first line break: the bytes before it are a typed preset name, the
    rest is the preset file (so a plain preset file is a seed, its XML declaration the name).
    Without a line break the whole input is both. `presetNumber` must differ from the previous
    call's: the load records it, which tells an accepted file from a refused one. */
inline juce::String loadAndCheck (QuillaneAudioProcessor& p, PluginEditorPresets& bar, const void* data, size_t size, int presetNumber)
{
    const auto* bytes = static_cast<const char*> (data);
    const auto* lineBreak = size > 0 ? static_cast<const char*> (std::memchr (bytes, '\n', size)) : nullptr;
    const auto nameSize = lineBreak != nullptr ? (size_t) (lineBreak - bytes) : size;
    const auto* fileData = lineBreak != nullptr ? lineBreak + 1 : bytes;
    const auto fileSize = lineBreak != nullptr ? size - nameSize - 1 : size;

    if (const auto problem = checkName (p, bar, typedName (bytes, nameSize)); problem.isNotEmpty())
        return problem;

    const auto folder = PresetFiles::getPresetsFolder (p.productFolder);
    const auto file = folder.getChildFile (inputPresetName + PresetFiles::fileExtension);

    // replaceWithData deletes the file for zero bytes; an empty preset file is a case of its own.
    if (! (fileSize > 0 ? file.replaceWithData (fileData, fileSize) : (file.deleteFile() && file.create().wasOk())))
        return "the input could not be written as a preset file";

    const auto before = statefuzz::treeText (p);
    bar.loadPresetFile (inputPresetName, presetNumber);
    const bool accepted = (int) p.parameters.state.getProperty (idCurrentPreset) == presetNumber;

    if (! accepted && statefuzz::treeText (p) != before)
        return "a refused preset file changed the tree";

    if (p.parameters.state.getType() != idTreeType)
        return "the tree's type became " + p.parameters.state.getType().toString();

    if (const auto fault = statefuzz::checkParameters (p); fault.isNotEmpty())
        return fault;

    // A taken preset, saved again as a preset file, must pass the reader whole.
    if (accepted)
    {
        const auto saved = p.parameters.copyState().createXml()->toString();

        if (const auto reread = QuillaneStateXml::parseTreeText (saved); reread == nullptr || reread->toString() != saved)
            return "a loaded preset, saved again, does not read back whole";
    }

    if (! statefuzz::rendersFinite (p))
        return "the loaded preset renders non-finite samples";

    return {};
}
} // namespace presetfuzz
