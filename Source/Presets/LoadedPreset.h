#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

//==============================================================================
/**
    Which preset file the parameter tree's "currentpreset" stands for, remembered by its file
    name. The tree holds only a number, a position in the folder's listing, which moves
    whenever another instance or the user adds or removes a file; the presets bar acts on the
    name remembered here and puts the number back in step with the folder.

    The processor keeps one, so the name outlives the editor window. Message thread only.
*/
class LoadedPreset
{
public:
    /** The file name ("Name.bfpreset") the state's number stands for, empty for "Default
        Springs" and for a number that names no listed preset.

        While the state is the tree this was remembered for and still holds the remembered
        number, the remembered name is given, whether or not its file is still listed.
        Otherwise (a state restored by the host, a number written by someone else) the number
        is taken as a position in `listing`, the folder as it is now, and the answer is
        remembered, so later changes of the folder no longer move it. */
    juce::String getFileName (const juce::ValueTree& state, const juce::Array<juce::File>& listing);

    /** Remembers `fileName` (empty for none) as what the state's present number stands for. */
    void remember (const juce::ValueTree& state, const juce::String& fileName);

private:
    juce::ValueTree tree;
    int number = 0;
    juce::String fileName;

    JUCE_LEAK_DETECTOR (LoadedPreset)
};
