#include "LoadedPreset.h"

#include "QuillaneIdentifiers.h"

juce::String LoadedPreset::getFileName (const juce::ValueTree& state, const juce::Array<juce::File>& listing)
{
    const auto current = (int) state.getProperty (idCurrentPreset, 0);

    // The tree is compared as an object: a restored state is a new tree, even with the same number.
    if (state == tree && current == number)
        return fileName;

    remember (state, current >= 1 && current <= listing.size() ? listing[current - 1].getFileName() : juce::String());
    return fileName;
}

void LoadedPreset::remember (const juce::ValueTree& state, const juce::String& newFileName)
{
    tree = state;
    number = (int) state.getProperty (idCurrentPreset, 0);
    fileName = newFileName;
}
