#pragma once
// Fixture shared by the benchmarks that build processors.
#include <juce_gui_basics/juce_gui_basics.h>

#include "PresetFiles.h"
#include "PresetsTestHome.h"

/** A message manager for the parameter trees and a private HOME for the presets folder, both
    for the length of one benchmark. */
class BenchHome
{
public:
    juce::File getPresetsFolder() const
    {
        return PresetFiles::getPresetsFolder (PresetFiles::getProductFolder().getFullPathName());
    }

private:
    // Declared first so HOME is put back before JUCE shuts down.
    juce::ScopedJuceInitialiser_GUI juce;
    PresetsTestHome home;
};
