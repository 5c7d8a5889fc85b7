/*
 * Draws a spring as stacked coils and turns a click's height into its echo time. setLevel and
 * mouseDown each change one of the two values that paint reads, then ask for a repaint; a click
 * also goes on to the state tree.
 */
#include "KT7_SpringView.h"
#include "QuillaneIdentifiers.h"

//==============================================================================
KT7_SpringView::KT7_SpringView (juce::AudioProcessorValueTreeState& tree)
    : valueTreeState (tree)
{
}

KT7_SpringView::~KT7_SpringView() = default;

void KT7_SpringView::setLevel (float v)
{
    v = v < 0.0f ? 0.0f : v;
    v = v > 1.0f ? 1.0f : v;
    // Level 0 still gives 0.2, so a silent spring stays visible; 0.5 gives 0.6.
    brightness = v * 0.8f + 0.2f;
    repaint();
}

void KT7_SpringView::mouseDown (const juce::MouseEvent& e)
{
    const float h = (float) getHeight();
    echoTime = (h - e.position.y) / h;
    repaint();

    // Written on every click, also an unchanged one: after a restore the property holds text,
    // and the double written here is what tells the editor to redesign.
    valueTreeState.state.setProperty (springNumber == 1 ? idEchoTime1 : idEchoTime2, (double) echoTime, nullptr);
}

void KT7_SpringView::paint (juce::Graphics& g)
{
    const float W = (float) getWidth();
    const float H = (float) getHeight();
    const float step = H * 0.05f;
    float y = 1.0f;

    const float connectorGrey = brightness * 0.6f;
    const auto connectorColour = juce::Colour::fromFloatRGBA (connectorGrey, connectorGrey, connectorGrey, 1.0f);

    for (int i = 0; i < 20; ++i)
    {
        // t runs from 0.95 at the top to 0 at the bottom, so the bottom coil is lit even at echo
        // time 0; 0.52 lights 11 coils.
        const float t = (float) (19 - i) * 0.05f;
        const bool lit = t <= echoTime;

        // The bottom coil has nothing below to connect to; drawing the line first lets the coil
        // cover its upper end.
        if (lit && i < 19)
        {
            g.setColour (connectorColour);
            g.drawLine (2.0f, y + 3.0f, W - 3.0f, y + 10.0f, 1.0f);
        }

        juce::Path coil;
        coil.addRoundedRectangle (1.0f, y, W - 2.0f, 4.0f, 2.0f);

        if (lit)
        {
            juce::ColourGradient fill (juce::Colour::fromFloatRGBA (0.0f, 0.0f, 0.0f, 1.0f), 0.0f, y,
                                       juce::Colour::fromFloatRGBA (0.1f, 0.1f, 0.1f, 1.0f), W, y, true);
            fill.addColour (0.4, juce::Colour::fromFloatRGBA (brightness, brightness, brightness, 1.0f));
            g.setGradientFill (fill);
        }
        else
        {
            g.setColour (juce::Colour::fromFloatRGBA (0.01f, 0.01f, 0.01f, 1.0f));
        }

        g.fillPath (coil);
        y += step;
    }
}
