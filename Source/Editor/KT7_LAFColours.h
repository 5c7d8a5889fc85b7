#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    The base look-and-feel of the product: JUCE's dark V4 scheme with the text, button, text
    editor, combo box and popup menu colours taken from the product's colour scheme.
*/
class KT7_LAFColours : public juce::LookAndFeel_V4
{
public:
    /** Sets the scheme's colours on top of LookAndFeel_V4's dark scheme. */
    KT7_LAFColours();

    /** A plain font of the given height in "Consolas", the typeface of numeric read-outs. */
    static juce::Font getReadoutFont (float height);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KT7_LAFColours)
};
