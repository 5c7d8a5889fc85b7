/*
 * Holds the literal text behind each parameter id, display name and state property. The ids and
 * property names are also the saved format: they are written into state chunks and preset files
 * and looked up there by exact text, so changing one leaves the values already stored under the
 * old text unfound.
 */
#include "QuillaneIdentifiers.h"

// Defined in one unit, in this order, so static initialisation builds them in a known order.

const juce::String paramIdInputLevel   { "inputlevel" };
const juce::String paramNameInputLevel { "Input level" };
const juce::String paramIdSpringLevel  { "springlevel" };
const juce::String paramNameSpringLevel { "Spring level" };
const juce::String paramIdBalance      { "balance" };
const juce::String paramNameBalance    { "Balance" };
const juce::String paramIdDamping      { "damping" };
const juce::String paramNameDamping    { "Damping" };
const juce::String paramIdTone         { "tone" };
const juce::String paramNameTone       { "Tone" };
const juce::String paramIdBoing        { "boing" };
const juce::String paramNameBoing      { "Boing" };
const juce::String paramIdDrive        { "drive" };
const juce::String paramNameDrive      { "Drive" };
const juce::String paramIdPredelay     { "predelay" };
const juce::String paramNamePredelay   { "Predelay" };
// Bands count from 0, so the seventh and last is band6.
const juce::String paramIdBand0        { "band0" };
const juce::String paramNameBand0      { "Band0" };
const juce::String paramIdBand1        { "band1" };
const juce::String paramNameBand1      { "Band1" };
const juce::String paramIdBand2        { "band2" };
const juce::String paramNameBand2      { "Band2" };
const juce::String paramIdBand3        { "band3" };
const juce::String paramNameBand3      { "Band3" };
const juce::String paramIdBand4        { "band4" };
const juce::String paramNameBand4      { "Band4" };
const juce::String paramIdBand5        { "band5" };
const juce::String paramNameBand5      { "Band5" };
const juce::String paramIdBand6        { "band6" };
const juce::String paramNameBand6      { "Band6" };

// These become attributes of the root element when the tree is saved as XML, so each must be a
// legal attribute name.
const juce::Identifier idEchoTime1     { "echotime1" };
const juce::Identifier idEchoTime2     { "echotime2" };
const juce::Identifier idCutoff1       { "cutoff1" };
const juce::Identifier idCutoff2       { "cutoff2" };
const juce::Identifier idSpread1On     { "spread1on" };
const juce::Identifier idSpread2On     { "spread2on" };
const juce::Identifier idCurrentPreset { "currentpreset" };
// Free text, so removeUnreadableNumbers leaves it out while it checks the seven numeric properties
// above.
const juce::Identifier idPresetNotes   { "presetnotes" };
// A tree's type becomes its root tag in XML, so this text is part of the saved format too.
const juce::Identifier idTreeType      { "APVTSQuillanepluginin" };
