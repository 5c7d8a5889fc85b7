/*
 * Sets the colours shared by the product's slider look-and-feels and names the typeface of their
 * read-outs.
 */
#include "KT7_LAFColours.h"
#include "KT7_DefaultLookAndFeel.h"
#include "QuillaneColours.h"

namespace
{
    juce::Colour grey (float g) { return juce::Colour::fromFloatRGBA (g, g, g, 1.0f); }
}

KT7_LAFColours::KT7_LAFColours()
{
    // These colours reach only components that use this look-and-feel; the default one keeps its
    // own set.
    setColour (juce::Slider::textBoxTextColourId, textColour);
    setColour (juce::TextButton::textColourOnId, juce::Colour::fromFloatRGBA (1.0f, 1.0f, 1.0f, 1.0f));
    setColour (juce::TextButton::textColourOffId, textColour.withMultipliedBrightness (0.9f));
    setColour (juce::TextButton::buttonOnColourId, juce::Colour::fromFloatRGBA (0.22f, 0.22f, 0.23f, 1.0f));
    setColour (juce::TextButton::buttonColourId, juce::Colour::fromFloatRGBA (0.12f, 0.12f, 0.13f, 1.0f));
    setColour (juce::CaretComponent::caretColourId, grey (0.7f));
    setColour (juce::TextEditor::textColourId, textColour);
    setColour (juce::TextEditor::backgroundColourId, grey (0.1f));
    setColour (juce::ComboBox::textColourId, textColour);
    setColour (juce::PopupMenu::backgroundColourId, grey (0.1f));
    setColour (juce::PopupMenu::textColourId, textColour);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, grey (0.15f));
}

juce::Font KT7_LAFColours::getReadoutFont (float height)
{
    // The font carries just a name. The face is found when text is drawn, through the default
    // look-and-feel, so the embedded face appears only while KT7_DefaultLookAndFeel is installed.
    return juce::Font (KT7_DefaultLookAndFeel::readoutTypefaceName, height, juce::Font::plain);
}
