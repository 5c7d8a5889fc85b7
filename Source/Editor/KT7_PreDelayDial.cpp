#include "KT7_PreDelayDial.h"
#include "KT7_FreqDial.h"
#include "KT7_LAFColours.h"
#include "QuillaneColours.h"
#include "QuillaneIdentifiers.h"

//==============================================================================
KT7_PreDelayDial::KT7_PreDelayDial (juce::AudioProcessorValueTreeState& tree)
    : valueTreeState (tree)
{
}

KT7_PreDelayDial::~KT7_PreDelayDial()
{
    // A window closed in the middle of a drag gets no mouseUp; the host must still see the
    // gesture end, or it would keep the parameter in touch mode.
    endGesture();
}

juce::String KT7_PreDelayDial::formatDelay (float ms)
{
    return juce::String ((double) ms, 1) + "ms";
}

void KT7_PreDelayDial::endGesture()
{
    if (! gestureOpen)
        return;

    gestureOpen = false;

    if (auto* p = valueTreeState.getParameter (paramIdPredelay))
        p->endChangeGesture();
}

void KT7_PreDelayDial::mouseDown (const juce::MouseEvent& e)
{
    // A lost mouseUp must not leave an earlier gesture open.
    endGesture();
    lastDragY = e.position.y;

    if (auto* p = valueTreeState.getParameter (paramIdPredelay))
    {
        p->beginChangeGesture();
        gestureOpen = true;
    }
}

void KT7_PreDelayDial::mouseDrag (const juce::MouseEvent& e)
{
    if (kt7DialDragStep (delayMs, lastDragY, e.position.y, 1.0f, 100.0f, 0.1f)
        && valueTreeState.getParameter (paramIdPredelay) != nullptr)
    {
        auto value = valueTreeState.getParameterAsValue (paramIdPredelay);
        value.setValue ((double) delayMs);
    }

    repaint();
}

void KT7_PreDelayDial::mouseUp (const juce::MouseEvent&)
{
    repaint();
    endGesture();
}

void KT7_PreDelayDial::paint (juce::Graphics& g)
{
    g.setColour (textColour);
    g.setFont (KT7_LAFColours::getReadoutFont (16.0f));
    g.drawText (formatDelay (delayMs), getLocalBounds(), juce::Justification::centred, true);
}
