/*
 * Gives the combo box and its menu fixed fonts and one item size; text is not measured, so long
 * names do not widen the menu.
 */
#include "PresetsLF.h"

juce::Font PresetsLF::getPopupMenuFont()
{
    return juce::Font (16.0f, juce::Font::plain);
}

void PresetsLF::getIdealPopupMenuItemSize (const juce::String&, bool, int, int& idealWidth, int& idealHeight)
{
    idealWidth = 240;
    idealHeight = 25;
}

void PresetsLF::drawComboBox (juce::Graphics&, int, int, bool, int, int, int, int, juce::ComboBox&)
{
}

juce::Font PresetsLF::getComboBoxFont (juce::ComboBox&)
{
    return juce::Font (18.0f, juce::Font::plain);
}
