#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    The padlock toggle of the mix lock. It only holds and shows the state; the presets bar
    reads `lockOpen` at each load and keeps the two level parameters while it is false.
*/
class KT7_LockButton : public juce::Component
{
public:
    /** Starts with the lock off (padlock open). */
    KT7_LockButton() = default;

    /** Any press, with any button, flips the lock. */
    void mouseDown (const juce::MouseEvent& event) override;

    /** The padlock: an open shackle while off, a crossed body while engaged. */
    void paint (juce::Graphics& g) override;

    /** True while the mix lock is off. Not saved anywhere: every new editor starts open. */
    bool lockOpen = true;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KT7_LockButton)
};
