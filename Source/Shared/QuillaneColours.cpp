/*
 * Defines the shared colours as 0xAARRGGBB values, all with full alpha.
 */
#include "QuillaneColours.h"

const juce::Colour textColour (0xFFBFBFCC);
const juce::Colour accentColour (0xFF6699CC);
const juce::Colour backgroundColour (0xFF000000);
