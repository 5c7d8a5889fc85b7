#pragma once
#include <juce_graphics/juce_graphics.h>

// The product's colour scheme. Window classes read these from constructors and paint routines
// only, so the order in which static constants are initialised never matters.

/** Text of labels, read-outs and menus; base of the button text colour. */
extern const juce::Colour textColour;

/** Hue source of every tinted element: arcs, meters, thumbs, tinted knob and button faces. */
extern const juce::Colour accentColour;

/** Opaque black: fill of the window, the meters, the info window, the dialog and the notes. */
extern const juce::Colour backgroundColour;
