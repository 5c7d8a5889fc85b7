#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    The process's default look-and-feel while a window of the plug-in is open: JUCE's V4 look,
    whose typeface lookup answers the window's two typeface names with faces embedded in the
    plug-in. Its default sans-serif typeface is "Gill Sans MT": that name and JUCE's default
    sans-serif placeholder give Gillius ADF Condensed (its condensed italic for italic fonts);
    "Consolas" gives Inconsolata.

    JUCE resolves every font through the default look-and-feel, whichever look-and-feel the
    component that draws it has, so this one lookup reaches every text: the window's labels and
    read-outs, the presets bar and its menu, the dialogs. Neither name is installed on Linux,
    where JUCE draws no glyphs for a missing typeface.

    Held through a juce::SharedResourcePointer: the first holder makes it the default, and it
    hands the default back to JUCE's own when the last holder goes. Message thread only.
*/
class KT7_DefaultLookAndFeel : public juce::LookAndFeel_V4
{
public:
    KT7_DefaultLookAndFeel();
    ~KT7_DefaultLookAndFeel() override;

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;

    /** The embedded faces that the lookup gives. */
    juce::Typeface::Ptr getSansSerifTypeface (bool italic) const { return italic ? sansSerifItalic : sansSerif; }
    juce::Typeface::Ptr getReadoutTypeface() const { return readout; }

    static const char* const sansSerifTypefaceName;   // "Gill Sans MT"
    static const char* const readoutTypefaceName;     // "Consolas"

private:
    const juce::Typeface::Ptr sansSerif, sansSerifItalic, readout;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KT7_DefaultLookAndFeel)
};
