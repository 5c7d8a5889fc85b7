#pragma once
#include <juce_audio_processors/juce_audio_processors.h>
#include <array>

//==============================================================================
/**
    The seven-band spring EQ panel: the gains of "band0" … "band6" as points joined by a smooth
    curve over a dB and frequency grid, with a read-out of the selected band at the top.

    A vertical drag on a band sets its gain inside one change gesture; the mouse wheel steps it
    by a fifth of the range without a gesture. Clicks and wheel turns on the top 30 pixels (the
    read-out strip) are ignored. Message thread only.
*/
class KT7_EQView : public juce::Component
{
public:
    /** The view writes the band parameters of this tree itself. */
    explicit KT7_EQView (juce::AudioProcessorValueTreeState& valueTreeState);
    ~KT7_EQView() override;

    /** Shows a band's gain in dB (not clamped) and repaints. */
    void setBandGainDb (int band, float dB);

    /** Writes a gain in dB into the selected band's parameter through the tree's value object;
        sends no change gesture of its own. */
    void setBandParameter (float dB);

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;

    /** The curve through the seven band points as paint strokes it. */
    juce::Path createCurvePath() const;

    /** The read-out of a display value, in dB with one decimal place, e.g. "-5.0dB". */
    static juce::String formatGain (float displayValue);

    /** The read-out label of a band, "125Hz" … "8kHz"; empty for an index outside 0 … 6. */
    static juce::String getBandLabel (int band);

    /** Index of the band last clicked or wheeled. */
    int getSelectedBand() const noexcept { return selectedBand; }

    /** True between a valid click and its release. */
    bool isDragInProgress() const noexcept { return isDragging; }

    /** Display value of each band, 0 … 1 for -20 … +10 dB; the owner writes it directly. */
    std::array<float, 7> bandGains {};

private:
    int bandUnderPointer (const juce::MouseEvent&) const;
    juce::RangedAudioParameter* getBandParameter (int band) const;
    void endGestureIfDragging();

    juce::AudioProcessorValueTreeState& valueTreeState;
    int selectedBand = 0;
    bool isDragging = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KT7_EQView)
};
