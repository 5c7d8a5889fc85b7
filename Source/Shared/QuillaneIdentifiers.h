#pragma once
#include <juce_core/juce_core.h>

// The vocabulary of the plug-in's state, shared by the engine, the presets code and the editor.
// Every access to a parameter or a state property goes through one of these constants.

//==============================================================================
// Parameter identifiers and display names, in the order of the parameter layout.
extern const juce::String paramIdInputLevel;
extern const juce::String paramNameInputLevel;
extern const juce::String paramIdSpringLevel;
extern const juce::String paramNameSpringLevel;
extern const juce::String paramIdBalance;
extern const juce::String paramNameBalance;
extern const juce::String paramIdDamping;
extern const juce::String paramNameDamping;
extern const juce::String paramIdTone;
extern const juce::String paramNameTone;
extern const juce::String paramIdBoing;
extern const juce::String paramNameBoing;
extern const juce::String paramIdDrive;
extern const juce::String paramNameDrive;
extern const juce::String paramIdPredelay;
extern const juce::String paramNamePredelay;
extern const juce::String paramIdBand0;
extern const juce::String paramNameBand0;
extern const juce::String paramIdBand1;
extern const juce::String paramNameBand1;
extern const juce::String paramIdBand2;
extern const juce::String paramNameBand2;
extern const juce::String paramIdBand3;
extern const juce::String paramNameBand3;
extern const juce::String paramIdBand4;
extern const juce::String paramNameBand4;
extern const juce::String paramIdBand5;
extern const juce::String paramNameBand5;
extern const juce::String paramIdBand6;
extern const juce::String paramNameBand6;

//==============================================================================
// State-property names (properties of the parameter tree, never parameters) and the tree type.
extern const juce::Identifier idEchoTime1;
extern const juce::Identifier idEchoTime2;
extern const juce::Identifier idCutoff1;
extern const juce::Identifier idCutoff2;
extern const juce::Identifier idSpread1On;
extern const juce::Identifier idSpread2On;
extern const juce::Identifier idCurrentPreset;
extern const juce::Identifier idPresetNotes;
extern const juce::Identifier idTreeType;
