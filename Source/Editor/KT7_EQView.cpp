/*
 * Seven gains are drawn as points on a smooth curve, and vertical drags and wheel turns over their
 * columns change them. The gains live in bandGains as 0 … 1 display values; v * 30 - 20 turns them
 * into dB for the read-out and the parameters. A press selects the band and opens the host's
 * gesture, a drag step stores the value, writes the parameter and repaints, and the release closes
 * the gesture. One index links a band's parameter, label, gain and column, and selectedBand must
 * not change while a gesture is open.
 */
#include "KT7_EQView.h"
#include "KT7_LAFColours.h"
#include "QuillaneIdentifiers.h"
#include <cmath>

namespace
{
    // Pointers rather than copies, so filling this table does not depend on the strings having
    // been constructed already. The order must match bandLabels and bandGains.
    const juce::String* const bandParameterIds[7] = { &paramIdBand0, &paramIdBand1, &paramIdBand2, &paramIdBand3,
                                                      &paramIdBand4, &paramIdBand5, &paramIdBand6 };

    const char* const bandLabels[7] = { "125Hz", "250Hz", "500Hz", "1kHz", "2kHz", "4kHz", "8kHz" };

    bool isValidBand (int band) noexcept { return band >= 0 && band < 7; }

    juce::Colour rgba (float r, float g, float b, float a) { return juce::Colour::fromFloatRGBA (r, g, b, a); }

    /** Height of the read-out strip, where clicks and wheel turns are ignored. */
    constexpr float readoutStripHeight = 30.0f;
}

//==============================================================================
juce::String KT7_EQView::formatGain (float displayValue)
{
    // Maps 0 … 1 onto -20 … +10 dB: 1 gives "10.0dB", without a plus sign.
    return juce::String ((double) (displayValue * 30.0f - 20.0f), 1) + "dB";
}

juce::String KT7_EQView::getBandLabel (int band)
{
    return isValidBand (band) ? juce::String (bandLabels[band]) : juce::String();
}

//==============================================================================
KT7_EQView::KT7_EQView (juce::AudioProcessorValueTreeState& tree)
    : valueTreeState (tree)
{
    // Starts every band at 0 dB, display value 20 / 30 = 0.667. The zeros that bandGains is
    // initialised with would show as -20 dB. Only the display is set here, no parameter.
    for (int band = 0; band < 7; ++band)
        setBandGainDb (band, 0.0f);
}

KT7_EQView::~KT7_EQView()
{
    // A window closed in the middle of a drag gets no mouseUp; the host must still see the
    // gesture end, or it would keep the band in touch mode.
    endGestureIfDragging();
}

juce::RangedAudioParameter* KT7_EQView::getBandParameter (int band) const
{
    return isValidBand (band) ? valueTreeState.getParameter (*bandParameterIds[band]) : nullptr;
}

void KT7_EQView::setBandGainDb (int band, float dB)
{
    if (! isValidBand (band))
        return;

    // The inverse of v * 30 - 20: -20 dB gives 0, 0 dB gives 0.667 and +10 dB gives 1. The
    // parameter is not written, so showing a value does not send it back to the tree.
    bandGains[(size_t) band] = (dB + 20.0f) / 30.0f;
    repaint();
}

void KT7_EQView::setBandParameter (float dB)
{
    if (! isValidBand (selectedBand))
        return;

    if (getBandParameter (selectedBand) == nullptr)
        return;

    // This value object holds the parameter's plain value, so it takes dB and not the normalised 0
    // … 1 that the host sees.
    auto value = valueTreeState.getParameterAsValue (*bandParameterIds[selectedBand]);
    value.setValue ((double) dB);
}

//==============================================================================
int KT7_EQView::bandUnderPointer (const juce::MouseEvent& e) const
{
    // Needs a width of at least 7, or bw is 0 and the division below fails; both callers check
    // this first. With a width of 205, bw is 29 and x = 204 gives 7, which is limited to band 6.
    const int bw = getWidth() / 7;
    const int x = (int) std::floor (e.position.x);

    // The last few pixels (w - 7 * bw) belong to the rightmost band. An event far to the left
    // of the view yields a negative band, which every user of selectedBand ignores.
    return juce::jmin (x / bw, 6);
}

void KT7_EQView::endGestureIfDragging()
{
    if (! isDragging)
        return;

    // Cleared before the host is told, so a nested or repeated call finds no drag and cannot end
    // the same gesture twice.
    isDragging = false;

    if (auto* p = getBandParameter (selectedBand))
        p->endChangeGesture();
}

void KT7_EQView::mouseDown (const juce::MouseEvent& e)
{
    // A view narrower than the seven bands has no band to hit.
    if (e.position.y <= readoutStripHeight || getWidth() < 7)
        return;

    // A second press without a release (a lost mouseUp) must not leave the first gesture open.
    endGestureIfDragging();

    isDragging = true;
    // Assigned only after the old gesture is closed, because endGestureIfDragging looks up its
    // parameter through selectedBand. The press leaves the gain as it is; only a drag step changes
    // it.
    selectedBand = bandUnderPointer (e);
    repaint();

    // A negative band has no parameter, so no gesture opens. isDragging is set all the same;
    // mouseDrag then ignores the band and mouseUp just clears the flag.
    if (auto* p = getBandParameter (selectedBand))
        p->beginChangeGesture();
}

void KT7_EQView::mouseDrag (const juce::MouseEvent& e)
{
    if (! isDragging || ! isValidBand (selectedBand))
        return;

    const float h = (float) getHeight();
    // Screen y grows downwards, hence the 1 - …. At a height of 240 the travel is 200 pixels: y =
    // 30 gives 1 (+10 dB), y = 130 gives 0.5 (-5 dB) and y = 230 gives 0 (-20 dB). Beyond that the
    // limits below hold the value.
    float v = 1.0f - (e.position.y - 30.0f) / (h - 40.0f);

    if (v < 0.0f)
        v = 0.0f;

    if (v > 1.0f)
        v = 1.0f;

    bandGains[(size_t) selectedBand] = v;
    setBandParameter (v * 30.0f - 20.0f);
    repaint();
}

void KT7_EQView::mouseUp (const juce::MouseEvent&)
{
    endGestureIfDragging();
}

void KT7_EQView::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // A wheel turn during a drag is ignored: the drag's gesture stays open until its mouseUp
    // ends it, and the band does not change under the held button.
    if (isDragging || e.position.y <= readoutStripHeight || getWidth() < 7)
        return;

    selectedBand = bandUnderPointer (e);

    if (! isValidBand (selectedBand))
    {
        // selectedBand has already changed, so the read-out and the highlighted point have to
        // disappear from the panel.
        repaint();
        return;
    }

    // Makes isDragInProgress() true for whatever the parameter write below calls synchronously. It
    // is cleared again at the end, since a wheel turn has no mouseUp to do it.
    isDragging = true;

    // A deltaY of 0.5 adds 0.1, which is 3 dB. The sum is limited because the step may overshoot
    // and because setBandGainDb can have stored a value outside 0 … 1.
    float v = wheel.deltaY * 0.2f + bandGains[(size_t) selectedBand];
    v = v < 0.0f ? 0.0f : juce::jmin (v, 1.0f);
    bandGains[(size_t) selectedBand] = v;

    setBandParameter (v * 30.0f - 20.0f);
    repaint();
    isDragging = false;
}

//==============================================================================
juce::Path KT7_EQView::createCurvePath() const
{
    const int bw = getWidth() / 7;
    const float h = (float) getHeight();

    juce::Point<float> p[7];

    // At a height of 210 the gains 1, 0.667, 0.333 and 0 land at y = 30, 83.3, 136.7 and 190,
    // close to the fixed grid lines that paint draws.
    for (int i = 0; i < 7; ++i)
        p[i] = { (float) (12 + i * bw), (1.0f - bandGains[(size_t) i]) * (h - 50.0f) + 30.0f };

    // Tangents of a cubic Hermite spline: half the distance between a point's two neighbours, and
    // at both ends half the distance to the single neighbour. Equal gains give tangents without a
    // y part, so the curve is then a straight line.
    juce::Point<float> m[7];
    m[0] = (p[1] - p[0]) / 2.0f;

    for (int i = 1; i < 6; ++i)
        m[i] = (p[i + 1] - p[i - 1]) / 2.0f;

    m[6] = (p[6] - p[5]) / 2.0f;

    // Control points far off the panel would make the stroke's bounds huge; keep them near it.
    auto clampY = [] (juce::Point<float> c)
    {
        c.y = juce::jmin (juce::jmax (c.y, 20.0f), 300.0f);
        return c;
    };

    juce::Path path;
    path.startNewSubPath (p[0]);

    // A Hermite segment becomes a Bézier segment with its control points a third of the tangent
    // away from each end. With bw = 100 the first segment runs from x = 12 to 112 with controls at
    // 28.7 and 78.7. Neighbouring segments share a tangent, which keeps the joints smooth.
    for (int i = 1; i < 7; ++i)
        path.cubicTo (clampY (p[i - 1] + m[i - 1] / 3.0f), clampY (p[i] - m[i] / 3.0f), p[i]);

    return path;
}

void KT7_EQView::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    const int bw = w / 7;

    // An opaque base, because the gradient and the grid above it are translucent.
    g.fillAll (rgba (0.0f, 0.0f, 0.0f, 1.0f));

    {
        juce::ColourGradient background (rgba (0.05f, 0.05f, 0.05f, 0.5f), 0.0f, 0.0f,
                                         rgba (0.05f, 0.05f, 0.05f, 0.5f), 0.0f, 210.0f, false);
        background.addColour (0.15, rgba (0.7f, 0.2f, 0.5f, 0.2f));
        background.addColour (0.5, rgba (0.4f, 0.5f, 0.7f, 0.2f));
        g.setGradientFill (background);
        g.fillAll();
    }

    g.setColour (rgba (0.4f, 0.4f, 0.4f, 0.25f));

    // The grid and its labels have fixed pixel positions and do not follow the component's size,
    // whereas the curve and points do.
    for (float y : { 30.0f, 82.0f, 136.0f, 188.0f })
        g.fillRect (juce::Rectangle<float> (20.0f, y, 180.0f, 0.7f));

    g.setColour (rgba (0.2f, 0.2f, 0.2f, 0.25f));

    for (float x : { 40.0f, 95.7f, 123.0f, 138.0f, 151.0f, 162.0f, 172.0f, 181.0f, 189.0f, 196.0f })
        g.fillRect (juce::Rectangle<float> (x, 30.0f, 0.5f, 170.0f));

    g.setColour (rgba (0.7f, 0.7f, 0.75f, 0.5f));
    g.setFont (g.getCurrentFont().withHeight (11.0f));
    g.drawText ("+10", juce::Rectangle<float> (2.0f, 20.0f, 20.0f, 20.0f), juce::Justification::left, true);
    g.drawText ("0dB", juce::Rectangle<float> (2.0f, 72.0f, 20.0f, 20.0f), juce::Justification::left, true);
    g.drawText ("-10", juce::Rectangle<float> (2.0f, 126.0f, 20.0f, 20.0f), juce::Justification::left, true);
    g.drawText ("-20", juce::Rectangle<float> (2.0f, 178.0f, 20.0f, 20.0f), juce::Justification::left, true);

    // A negative selectedBand must not reach bandGains as an index: the cast to size_t would make
    // it huge.
    if (isValidBand (selectedBand))
    {
        g.setColour (rgba (0.7f, 0.7f, 0.75f, 1.0f));
        g.setFont (KT7_LAFColours::getReadoutFont (14.0f));
        g.drawText (getBandLabel (selectedBand), juce::Rectangle<float> (40.0f, 4.0f, 40.0f, 20.0f),
                    juce::Justification::right, true);
        g.drawText (formatGain (bandGains[(size_t) selectedBand]), juce::Rectangle<float> (100.0f, 4.0f, 50.0f, 20.0f),
                    juce::Justification::right, true);
    }

    {
        juce::ColourGradient curveFill (rgba (0.2f, 0.3f, 0.6f, 0.9f), 0.0f, 0.0f,
                                        rgba (0.2f, 0.5f, 0.7f, 0.9f), 200.0f, 0.0f, false);
        g.setGradientFill (curveFill);
        g.strokePath (createCurvePath(), juce::PathStrokeType (2.0f, juce::PathStrokeType::mitered,
                                                               juce::PathStrokeType::butt));
    }

    for (int i = 0; i < 7; ++i)
    {
        const float x = (float) (12 + i * bw);
        // Has to stay the same formula as in createCurvePath, or the points leave the curve.
        const float y = (1.0f - bandGains[(size_t) i]) * ((float) h - 50.0f) + 30.0f;
        g.setColour (i == selectedBand ? rgba (0.7f, 0.8f, 0.9f, 0.7f) : rgba (0.5f, 0.6f, 0.7f, 0.5f));
        g.fillEllipse (x - 3.0f, y - 3.0f, 6.0f, 6.0f);
    }

    g.setColour (rgba (0.03f, 0.03f, 0.03f, 1.0f));
    g.drawRect (getLocalBounds(), 1);
}
