#include "FactoryPresets.h"

#include "QuillaneIdentifiers.h"

// The factory presets as three tables, one row per preset in the order they are written.
// A value written as a float literal (91.31f) is stored as the single-precision number
// widened to double, as those presets were first saved; every other value is the double
// nearest to the decimal shown.

namespace
{
    /** Name and the first eight parameters, in layout order. */
    struct LevelsRow
    {
        const char* name;
        double values[8]; // inputlevel, springlevel, balance, damping, tone, boing, drive, predelay
    };

    /** The seven EQ bands, band0 first. */
    struct BandsRow
    {
        double values[7];
    };

    /** The spring settings and the stored preset number. */
    struct SpringsRow
    {
        double echoTime1, echoTime2, cutoff1, cutoff2;
        int spread1On, spread2On, currentPreset;
    };

    constexpr LevelsRow levelsTable[FactoryPresets::numPresets] =
    {
        { "Drums - Box Springs", { 91.31f, 60, 0, 60, 80, 95, 0, 10 } },
        { "Drums - Boomy", { 90, 70, -0.32, 66.41, 53.48, 0, 100, 1 } },
        { "Drums - Flangy", { 90, 70, -1, 64.61, 42.9, 75.07, 16.09, 10 } },
        { "Drums - Room (huge)", { 90, 70, -0.06, 35.03, 0, 0, 82.73, 1 } },
        { "Drums - Room (medium)", { 90, 70, -0.06, 83.37, 0, 0, 82.73, 1 } },
        { "Drums - Room (small)", { 90, 70, -0.06, 100, 0, 0, 82.73, 1 } },
        { "Drums - Springy Slow", { 90, 70, -0.52, 66.41, 53.48, 0, 100, 1 } },
        { "Drums - Squashy Full", { 90, 70, 1, 81.94, 75.24, 67.3, 29.07, 10 } },
        { "Drums - Squashy Pop", { 90, 70, 0.58, 81.94, 75.24, 67.3, 29.07, 10 } },
        { "EP - Room 1", { 82.42, 54.59, -0.55, 71.94, 56.93, 56.04, 31.34, 35.96 } },
        { "EP - Room 2", { 82.42, 64.16, 0.44, 66.47, 82.14, 77.76, 44.97, 35.96 } },
        { "EP - Room 3", { 82.42, 64.16, 0.17, 39.22, 28.57, 11.39, 0, 3.9 } },
        { "EP - Room 4", { 82.42, 77.93, 0.1, 13.05, 71.26, 25.42, 17.61, 3.9 } },
        { "Guitar - Strings 1", { 82.42, 62.79, -0.13, 93.23, 44.81, 78.2, 21.86, 1 } },
        { "Guitar - Strings 2", { 82.42, 62.79, 0.35, 100, 80.01, 15.4, 76.25, 1 } },
        { "Guitar - Strings 3", { 82.42, 62.79, -0.34, 71.69, 90.93, 40.39, 100, 35.96 } },
        { "Guitar - Strings 4", { 82.42, 54.59, -0.37, 88.12, 52.65, 36.91, 12.73, 35.96 } },
        { "Synths - Saw Bright", { 90, 70, 1, 66.26, 65.81, 48.61, 81.19, 32.48 } },
        { "Synths - Saw Springer", { 90, 70, -1, 75.51, 100, 30.15, 58.86, 32.48 } },
        { "Synths - Saw Warm", { 90, 70, 0.35, 55.98, 28.17, 0, 100, 7.06 } },
        { "Synths - Spectral Friend", { 4.6, 59.87, -0.65, 28.73, 93.72, 61.36, 77.31, 1 } },
    };

    constexpr BandsRow bandsTable[FactoryPresets::numPresets] =
    {
        {{ 5.14f, 6.08f, 6.14f, 4.74f, 3.82f, 2.77f, 2.41f }}, // "Drums - Box Springs"
        {{ 0.689999, 3.68, 2.18, -1.69, -5.74, -11.28, -15.58 }}, // "Drums - Boomy"
        {{ -5.17, -2.59, -0.370001, 1.02, 2.38, 3.25, 4.79 }}, // "Drums - Flangy"
        {{ -9.39, -7.69, -5.45, -4.47, -5.54, -8.42, -11.17 }}, // "Drums - Room (huge)"
        {{ -9.39, -7.69, -5.45, -4.47, -5.54, -8.42, -11.17 }}, // "Drums - Room (medium)"
        {{ -9.39, -7.69, -5.45, -4.47, -5.54, -8.42, -11.17 }}, // "Drums - Room (small)"
        {{ -3.87, -1.88, -1.12, -1.9, -3.23, -5.52, -7.69 }}, // "Drums - Springy Slow"
        {{ 0.309999, 0.34, 0.359999, 1.02, 2.38, 3.25, 4.79 }}, // "Drums - Squashy Full"
        {{ -17.51, -11.4, -7.14, -3.22, -0.560001, 1.39, 1.21 }}, // "Drums - Squashy Pop"
        {{ -20, -20, 1.56, 0.34, -0.970001, -2.08, -3.11 }}, // "EP - Room 1"
        {{ -12.36, -9.06, -5.11, -2.44, -0.0400009, 1.26, 0.139999 }}, // "EP - Room 2"
        {{ -3.64, -2.36, -1.45, -0.24, -3.03, -6.03, -9.12 }}, // "EP - Room 3"
        {{ -0.960001, -3.9, -6.76, -11.15, -8.57, -6.5, -4.46 }}, // "EP - Room 4"
        {{ -3.23, -1.42, 0.559999, -2.54, 0.129999, 2.57, -0.280001 }}, // "Guitar - Strings 1"
        {{ -8.85, -5.88, -2.62, -0.630001, 1.25, 1.77, 0.299999 }}, // "Guitar - Strings 2"
        {{ -10.97, -7.75, -4.98, -1.97, 1.25, 2.29, 3.15 }}, // "Guitar - Strings 3"
        {{ -12.78, -10.81, -8.1, -6.01, -10.59, -3.51, -1.64 }}, // "Guitar - Strings 4"
        {{ -0.51, 2, 1.01, -0.5, -1.32, -2.14, -2.74 }}, // "Synths - Saw Bright"
        {{ -0.51, 2, 1.01, -1.69, -3.4, -5.53, -5.99 }}, // "Synths - Saw Springer"
        {{ -4.91, -3.19, -1.02, -0.5, 0.559999, 0.469999, 0.119999 }}, // "Synths - Saw Warm"
        {{ 1.71, 1.04, -0.27, -17.44, -5.17, -6.13, -7.87 }}, // "Synths - Spectral Friend"
    };

    constexpr SpringsRow springsTable[FactoryPresets::numPresets] =
    {
        { 0.4, 0.5, 5, 4.4, 0, 0, FactoryPresets::keepCurrentPreset }, // "Drums - Box Springs"
        { 0.7, 0.6, 5.657687f, 3.970645427703857, 0, 1, 1 }, // "Drums - Boomy"
        { 0.4, 0.2, 6, 3, 1, 0, 2 }, // "Drums - Flangy"
        { 0.7, 0.8, 3, 3, 1, 1, 4 }, // "Drums - Room (huge)"
        { 0.7, 0.8, 3, 3, 1, 1, 4 }, // "Drums - Room (medium)"
        { 0.7, 0.8, 3, 3, 1, 1, 3 }, // "Drums - Room (small)"
        { 0.4, 0.5, 5.657687f, 3.970645427703857, 0, 1, 3 }, // "Drums - Springy Slow"
        { 0.3, 0.5, 6, 3, 1, 0, 2 }, // "Drums - Squashy Full"
        { 0.2, 0.5, 6, 3.671018f, 1, 0, 3 }, // "Drums - Squashy Pop"
        { 0.55, 0.5, 5.2997994f, 4.2749386f, 0, 1, 8 }, // "EP - Room 1"
        { 0.55, 0.5, 4.4248805f, 4.434268f, 1, 1, 5 }, // "EP - Room 2"
        { 0.55, 0.5, 4.9495773f, 5.3631887f, 1, 0, 6 }, // "EP - Room 3"
        { 0.55, 0.5, 5.78802f, 3.5317063331604, 1, 1, 7 }, // "EP - Room 4"
        { 0.65, 0.75, 3.8042865f, 3, 1, 0, 4 }, // "Guitar - Strings 1"
        { 0.65, 0.75, 3.8042865f, 6, 1, 0, 5 }, // "Guitar - Strings 2"
        { 0.65, 0.75, 5.3621593f, 6, 0, 0, 7 }, // "Guitar - Strings 3"
        { 0.65, 0.75, 3, 4.184479f, 0, 1, 7 }, // "Guitar - Strings 4"
        { 0.6, 0.7, 5.657175f, 3.970645427703857, 0, 0, 4 }, // "Synths - Saw Bright"
        { 0.6, 0.7, 5.657175f, 3.970645427703857, 1, 0, 1 }, // "Synths - Saw Springer"
        { 0.6, 0.7, 5.657175f, 3.970645427703857, 1, 0, 4 }, // "Synths - Saw Warm"
        { 0.6, 0.7, 3, 3, 1, 0, 4 }, // "Synths - Spectral Friend"
    };
}

//==============================================================================
FactoryPresets::Preset FactoryPresets::getPreset (int index)
{
    jassert (juce::isPositiveAndBelow (index, numPresets));
    index = juce::jlimit (0, numPresets - 1, index);

    const auto& levels = levelsTable[index];
    const auto& bands = bandsTable[index];
    const auto& springs = springsTable[index];

    Preset preset {};
    preset.name = levels.name;

    for (int i = 0; i < 8; ++i)
        preset.parameters[(size_t) i] = levels.values[i];

    for (int i = 0; i < 7; ++i)
        preset.parameters[(size_t) (8 + i)] = bands.values[i];

    preset.echoTime1 = springs.echoTime1;
    preset.echoTime2 = springs.echoTime2;
    preset.cutoff1 = springs.cutoff1;
    preset.cutoff2 = springs.cutoff2;
    preset.spread1On = springs.spread1On;
    preset.spread2On = springs.spread2On;
    preset.currentPreset = springs.currentPreset;
    return preset;
}

FactoryPresets::Preset FactoryPresets::getDefaultSprings()
{
    // The parameters' own defaults, and the spring settings the processor starts with, which
    // the spring views and dials store in single precision.
    return { "Default Springs",
             { 90, 70, 0, 50, 80, 90, 0, 1, -5, -2, 0, 1, 0, 1, 0 },
             0.8f, 0.7f, 5.5, 5.1f,
             0, 0,
             0 };
}

const juce::String& FactoryPresets::getParameterId (int index)
{
    static const juce::String* const ids[numParameters] =
    {
        &paramIdInputLevel, &paramIdSpringLevel, &paramIdBalance, &paramIdDamping, &paramIdTone,
        &paramIdBoing, &paramIdDrive, &paramIdPredelay,
        &paramIdBand0, &paramIdBand1, &paramIdBand2, &paramIdBand3, &paramIdBand4, &paramIdBand5,
        &paramIdBand6
    };

    jassert (juce::isPositiveAndBelow (index, numParameters));
    return *ids[juce::jlimit (0, numParameters - 1, index)];
}
