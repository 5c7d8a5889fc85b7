#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    The base look-and-feel of the product: JUCE's dark V4 scheme with the text, button, text
    editor, combo box and popup menu colours taken from the product's colour scheme.

    The static helpers resolve the two named typefaces of the window. JUCE on Linux draws no
    glyphs at all for a typeface name that is not installed, so where "Gill Sans MT" or
    "Consolas" is missing they give the platform's default sans-serif or monospaced typeface.
*/
class KT7_LAFColours : public juce::LookAndFeel_V4
{
public:
    /** Sets the scheme's colours on top of LookAndFeel_V4's dark scheme. */
    KT7_LAFColours();

    /** True when the system can render a typeface of this family name. */
    static bool isTypefaceInstalled (const juce::String& familyName);

    /** The name to give setDefaultSansSerifTypefaceName: "Gill Sans MT" where installed, else
        an empty name, which leaves JUCE on the platform's default sans-serif typeface. */
    static juce::String getSansSerifTypefaceName();

    /** The typeface of numeric read-outs: "Consolas" where installed, else the platform's
        default monospaced typeface. */
    static juce::String getReadoutTypefaceName();

    /** A plain read-out font of the given height in the read-out typeface. */
    static juce::Font getReadoutFont (float height);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KT7_LAFColours)
};
