#pragma once
#include "KT7_LAFColours.h"

//==============================================================================
/**
    Look-and-feel of the presets bar's combo box: the box draws no body of its own (the bar
    paints behind it), its text and the menu it opens use larger fonts, and every menu item has
    the same fixed size.
*/
class PresetsLF : public KT7_LAFColours
{
public:
    PresetsLF() = default;

    /** Plain default sans-serif font of height 16 for the presets menu. */
    juce::Font getPopupMenuFont() override;

    /** Every item, separators included, is 240 wide and 25 high. */
    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                    int& idealWidth, int& idealHeight) override;

    /** Draws nothing: only the combo box's text label shows. */
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;

    /** Plain default sans-serif font of height 18 for the combo box's text. */
    juce::Font getComboBoxFont (juce::ComboBox&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetsLF)
};
