#pragma once
#include <juce_gui_basics/juce_gui_basics.h>
#include "KT7_LevelSlider.h"

//==============================================================================
/**
    A level slider lying over a two-channel segmented peak meter on a 60 dB scale.

    The meter holds the highest level it was given and lets it fall by a fixed step at every
    paint. It lays itself out lying (bars growing to the right) when wider than tall, and
    standing (bars growing upwards) otherwise. Message thread only.
*/
class KT7_GainMeters : public juce::Component
{
public:
    /** Adds the level slider as a visible child with its thumb-only look-and-feel. */
    KT7_GainMeters();
    ~KT7_GainMeters() override;

    /** Feeds one pair of linear peak levels (1.0 = full scale): each raises its displayed
        level when higher, then the meter repaints. */
    void setLevels (float left, float right);

    void paint (juce::Graphics&) override;
    void resized() override;

    /** True after a layout that made the meter standing (not wider than tall). */
    bool isStanding() const noexcept { return isVertical; }

private:
    KT7_LevelSlider sliderLookAndFeel;   // declared before the slider, so it outlives it

public:
    /** The level control; the owner attaches a parameter to it. */
    juce::Slider levelSlider { juce::Slider::LinearVertical, juce::Slider::NoTextBox };

    /** Displayed level of the first channel (upper bar lying, left bar standing), 0 … 1. */
    float leftLevel = 0.0f;

    /** Displayed level of the second channel (lower bar lying, right bar standing), 0 … 1. */
    float rightLevel = 0.0f;

private:
    bool isVertical = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KT7_GainMeters)
};
