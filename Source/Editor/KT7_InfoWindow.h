#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    The info overlay: darkens the whole window and shows, in a black box, the product's name and
    version, the highest sample rate processed and the presets folder's path. Any click on it
    hides it. Message thread only.
*/
class KT7_InfoWindow : public juce::Component
{
public:
    KT7_InfoWindow();
    ~KT7_InfoWindow() override;

    /** Hides the overlay, wherever the click lands. */
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    /** Where paint puts the box and its four texts for the overlay's current size. */
    struct Layout
    {
        juce::Rectangle<float> box;
        juce::Rectangle<int> title, sampleRate, folderLabel, folderPath;
    };

    /** The box is centred in the overlay; the texts take its position truncated to whole pixels. */
    Layout getLayout() const;

    /** "Brackenfold - Quillane v3.1.7". */
    static juce::String getTitleText();

    /** Full path of the presets folder; the owner writes it right after construction. */
    juce::String presetsFolder;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KT7_InfoWindow)
};
