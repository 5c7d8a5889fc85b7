#pragma once
#include <juce_audio_processors/juce_audio_processors.h>

//==============================================================================
/**
    One vertical drag step of a numeric dial: moving up by d pixels raises v by d × rate, moving
    down lowers it, and v stops at low and high. A value outside the range (set by the owner)
    only moves towards it. lastDragY follows the pointer even at a limit, so a reversal moves v
    back at once. Returns true when v changed.
*/
inline bool kt7DialDragStep (float& v, float& lastDragY, float y, float low, float high, float rate)
{
    if (lastDragY > y)
    {
        const bool changes = v < high;

        if (changes)
        {
            v = (lastDragY - y) * rate + v;

            if (v > high)
                v = high;
        }

        lastDragY = y;
        return changes;
    }

    if (y > lastDragY)
    {
        const bool changes = v > low;

        if (changes)
        {
            v = v - (y - lastDragY) * rate;

            if (v < low)
                v = low;
        }

        lastDragY = y;
        return changes;
    }

    return false;
}

//==============================================================================
/**
    The cutoff read-out of one spring in kHz (3.00 … 6.00), changed by dragging vertically.

    The value is held locally during a drag and written to the state property "cutoff1" (spring 1)
    or "cutoff2" (any other spring number) only at the release, so one drag causes one redesign
    of the springs. Message thread only.
*/
class KT7_FreqDial : public juce::Component
{
public:
    /** The dial writes its cutoff property into this tree's state. */
    explicit KT7_FreqDial (juce::AudioProcessorValueTreeState& valueTreeState);
    ~KT7_FreqDial() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    /** True between mouseDown and mouseUp; the text is drawn darker meanwhile. */
    bool isDragInProgress() const noexcept { return isDragging; }

    /** The text the dial shows for a cutoff, e.g. "4.00kHz". */
    static juce::String formatCutoff (float kHz);

    /** Cutoff shown and edited, kHz; the owner writes it directly when it reads the state. */
    float cutoff = 4.0f;

    /** 1: the dial writes "cutoff1"; any other value: "cutoff2". */
    int springNumber = 1;

private:
    juce::AudioProcessorValueTreeState& valueTreeState;
    float lastDragY = 0.0f;
    bool isDragging = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KT7_FreqDial)
};
