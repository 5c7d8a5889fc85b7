#pragma once

#include <juce_core/juce_core.h>

#include <array>

//==============================================================================
/**
    The 21 factory presets and the "Default Springs" setting as built-in data: a name and
    22 values each, in the order they are written to the presets folder.
*/
struct FactoryPresets
{
    static constexpr int numPresets = 21;
    static constexpr int numParameters = 15;

    /** The `currentPreset` of a preset that leaves the number the tree already holds. */
    static constexpr int keepCurrentPreset = -1;

    /** One preset's values. Parameters are in layout order (see getParameterId); echo times
        and cutoffs are stored as doubles, the switches and the preset number as ints. */
    struct Preset
    {
        const char* name;
        std::array<double, numParameters> parameters;
        double echoTime1, echoTime2, cutoff1, cutoff2;
        int spread1On, spread2On;
        int currentPreset;
    };

    /** Factory preset `index` (0 to numPresets - 1), in writing order. */
    static Preset getPreset (int index);

    /** The "Default Springs" setting: every parameter at its default, the spring settings the
        processor starts with, and preset number 0. */
    static Preset getDefaultSprings();

    /** Identifier of parameter `index` (0 to numParameters - 1) in layout order, the order of
        Preset::parameters. */
    static const juce::String& getParameterId (int index);

    FactoryPresets() = delete;
};
