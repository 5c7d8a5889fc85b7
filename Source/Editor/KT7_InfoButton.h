#pragma once
#include "KT7_InfoWindow.h"

//==============================================================================
/**
    The small rounded "i" button that shows the info overlay. Message thread only.
*/
class KT7_InfoButton : public juce::Component
{
public:
    /** The button shows this overlay when clicked; it does not own it. */
    explicit KT7_InfoButton (KT7_InfoWindow* infoWindow);

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

private:
    KT7_InfoWindow* const infoWindow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KT7_InfoButton)
};
