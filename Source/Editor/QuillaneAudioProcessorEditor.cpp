/*
 * Builds the plug-in window at a fixed size, draws its background and labels, and keeps its views
 * in step with the parameter tree. Changes arrive through a parameter listener and a state
 * listener. On the message thread they update the views at once; on other threads view updates
 * become bits in pendingWork, which the timer takes and carries out with the values current by
 * then. updateFromState re-reads the state as a whole, at opening and when the current preset
 * changes. The same timer feeds the meters.
 */
#include "QuillaneAudioProcessorEditor.h"
#include "QuillaneColours.h"
#include "QuillaneIdentifiers.h"

namespace
{
    juce::Colour grey (float v) { return juce::Colour::fromFloatRGBA (v, v, v, 1.0f); }

    // Takes only the hue from the accent colour, so the window's gradients follow it if it
    // changes.
    juce::Colour tinted (float saturation, float brightness)
    {
        return juce::Colour (accentColour.getHue(), saturation, brightness, (juce::uint8) 255);
    }

    /** The parameters whose values the window mirrors into its views, in registration order. */
    const juce::String* const mirroredParameters[] = {
        &paramIdBalance, &paramIdPredelay,
        &paramIdBand0, &paramIdBand1, &paramIdBand2, &paramIdBand3, &paramIdBand4, &paramIdBand5, &paramIdBand6
    };

    // The index is the band number everywhere: in bandValues, in the pending bits and in the EQ
    // view. Reordering this list would show gains on the wrong bands.
    const juce::String* const bandParameters[] = {
        &paramIdBand0, &paramIdBand1, &paramIdBand2, &paramIdBand3, &paramIdBand4, &paramIdBand5, &paramIdBand6
    };

    // Maps -20 to +10 dB onto 0 to 1 without clamping: -5 dB gives 0.5, 0 dB about 0.667, and +13
    // dB gives 1.1.
    float bandDisplayValue (float dB) { return (dB + 20.0f) / 30.0f; }

    /** Fills the rows [top, bottom) inside the clip with a vertical gradient, one solid colour per
        row, sampled at the row's centre. */
    void fillRowsWithVerticalGradient (juce::Graphics& g, const juce::ColourGradient& gradient, int top, int bottom)
    {
        const auto clip = g.getClipBounds();
        // The gradient must be vertical with two different heights, because the row position is
        // divided by this span.
        const auto y1 = (double) gradient.point1.y, span = (double) gradient.point2.y - y1;
        // Only rows inside the clip are visited, so a small repaint costs little; an empty overlap
        // draws nothing.
        for (int y = juce::jmax (top, clip.getY()); y < juce::jmin (bottom, clip.getBottom()); ++y)
        {
            g.setColour (gradient.getColourAtPosition (((double) y + 0.5 - y1) / span));
            g.fillRect (clip.getX(), y, clip.getWidth(), 1);
        }
    }

    // Two timer ticks whose play positions differ by less than this count as a transport that
    // stands still.
    constexpr double playPositionStallSeconds = 0.00001;
}

//==============================================================================
QuillaneAudioProcessorEditor::QuillaneAudioProcessorEditor (QuillaneAudioProcessor& p,
                                                            juce::AudioProcessorValueTreeState& vts)
    : AudioProcessorEditor (p),
      audioProcessor (p),
      valueTreeState (vts),
      springView1 (vts),
      springView2 (vts),
      eqView (vts),
      freqDial1 (vts),
      freqDial2 (vts),
      preDelayDial (vts),
      presetsBar (p, vts, presetsDialog, presetNotes, mixLockButton),
      infoButton (&infoWindow)
{
    // The layout, the painted labels and the click areas use fixed pixel positions, so the window
    // must keep its size.
    setResizable (false, false);

    // The default look-and-feel is the product's, made so by the first member; it names
    // "Gill Sans MT" as its default sans-serif typeface from its construction on.
    auto& defaultLookAndFeel = juce::LookAndFeel::getDefaultLookAndFeel();

    // Set on the default look-and-feel, where alert windows and buttons without a look-and-feel of
    // their own find their colours.
    defaultLookAndFeel.setColour (juce::AlertWindow::backgroundColourId, juce::Colour::fromFloatRGBA (0.1f, 0.1f, 0.1f, 1.0f));
    defaultLookAndFeel.setColour (juce::TextButton::buttonOnColourId, juce::Colour::fromFloatRGBA (0.22f, 0.22f, 0.23f, 1.0f));
    defaultLookAndFeel.setColour (juce::TextButton::buttonColourId, juce::Colour::fromFloatRGBA (0.12f, 0.12f, 0.13f, 1.0f));

    addAndMakeVisible (springView1);
    addAndMakeVisible (springView2);
    // Both spring views start as number 1; without this, clicks on the second would write the
    // first spring's echo time.
    springView2.springNumber = 2;

    addAndMakeVisible (eqView);
    // Opaque tells JUCE not to paint the window behind this view, so its paint has to cover its
    // whole area.
    eqView.setOpaque (true);

    addAndMakeVisible (freqDial1);
    addAndMakeVisible (freqDial2);
    freqDial2.springNumber = 2;

    addAndMakeVisible (preDelayDial);

    addAndMakeVisible (balanceSlider);
    balanceSlider.setLookAndFeel (&horizSliderLookAndFeel);
    balanceAttachment = std::make_unique<SliderAttachment> (valueTreeState, paramIdBalance, balanceSlider);

    // Holds references, so the loop below fills the editor's own attachment members.
    struct Rotary { juce::Slider& slider; std::unique_ptr<SliderAttachment>& attachment; const juce::String& id; };
    for (auto& r : { Rotary { dampingSlider, dampingAttachment, paramIdDamping },
                     Rotary { toneSlider, toneAttachment, paramIdTone },
                     Rotary { boingSlider, boingAttachment, paramIdBoing },
                     Rotary { driveSlider, driveAttachment, paramIdDrive } })
    {
        addAndMakeVisible (r.slider);
        r.slider.setLookAndFeel (&rotarySliderLookAndFeel);
        r.attachment = std::make_unique<SliderAttachment> (valueTreeState, r.id, r.slider);
        // Dropping the parameter's own text conversion, which the attachment installs, leaves the
        // read-out as the whole value followed by "%".
        r.slider.setTextValueSuffix ("%");
        r.slider.textFromValueFunction = nullptr;
        r.slider.setNumDecimalPlacesToDisplay (0);
        r.slider.setTextBoxIsEditable (false);
    }

    addAndMakeVisible (inputMeters);
    inputMeters.setOpaque (true);
    addAndMakeVisible (springMeters);
    springMeters.setOpaque (true);
    inputLevelAttachment = std::make_unique<SliderAttachment> (valueTreeState, paramIdInputLevel, inputMeters.levelSlider);
    springLevelAttachment = std::make_unique<SliderAttachment> (valueTreeState, paramIdSpringLevel, springMeters.levelSlider);

    addAndMakeVisible (mixLockButton);

    addAndMakeVisible (infoButton);
    infoButton.setOpaque (true);

    addAndMakeVisible (presetsBar);
    presetsBar.setWantsKeyboardFocus (true);
    presetsBar.setOpaque (true);
    presetsBar.refreshPresetMenu();
    presetsBar.notesEnabled = false;

    // Added last and left hidden: when shown, the dialog and the info overlay lie above all the
    // other children.
    addChildComponent (presetsDialog);
    addChildComponent (infoWindow);

    // An empty product folder gives an empty path text instead of a path built from nothing.
    infoWindow.presetsFolder = audioProcessor.productFolder.isEmpty()
                                   ? juce::String()
                                   : juce::File (audioProcessor.productFolder).getChildFile ("Presets").getFullPathName();

    // These pointers to the live atomic values spare a lookup by ID later. getRawParameterValue
    // gives null for an unknown ID and the pointers are used unchecked, so the tree must contain
    // all these parameters.
    balanceValue = valueTreeState.getRawParameterValue (paramIdBalance);
    predelayValue = valueTreeState.getRawParameterValue (paramIdPredelay);
    for (size_t k = 0; k < bandValues.size(); ++k)
        bandValues[k] = valueTreeState.getRawParameterValue (*bandParameters[k]);

    setSize (800, 360);
    // About 23 ticks a second. Ticks come through the message loop, so none interrupts this
    // constructor.
    startTimer (43);
    updateFromState();

    // The balance only reaches the spring views when it changes; without this a window opened
    // on a turned-down spring would show it fully lit until the next change.
    showBalance (balanceValue->load());

    // Attached last, so that a callback finds the cached pointers and the views ready.
    valueTreeState.state.addListener (this);
    for (auto* id : mirroredParameters)
        valueTreeState.addParameterListener (*id, this);
}

QuillaneAudioProcessorEditor::~QuillaneAudioProcessorEditor()
{
    // Listeners go first, so no change reaches the window while it is being taken apart.
    valueTreeState.state.removeListener (this);
    for (auto* id : mirroredParameters)
        valueTreeState.removeParameterListener (*id, this);
    stopTimer();

    // The look-and-feels outlive the sliders anyway; detaching first keeps JUCE's weak
    // references tidy when a slider is torn down.
    balanceSlider.setLookAndFeel (nullptr);
    // Lists only sliders that use the editor's look-and-feels; the meters hold the one for their
    // level sliders themselves.
    for (auto* s : { &dampingSlider, &driveSlider, &boingSlider, &toneSlider })
        s->setLookAndFeel (nullptr);
}

//==============================================================================
void QuillaneAudioProcessorEditor::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    // Black, the window's gradient and the two panels are all opaque, and their gradients are
    // vertical (one colour per row), so each area is drawn once, row by row: the window's gradient
    // only between the panels, each panel's gradient in the rows it covers entirely, and the panel
    // paths only in the few rows where their curved edges run (45 .. 48 and h - 58 .. h - 55).
    // The pixels are those of all four fills drawn over each other, without the renderer's
    // per-pixel gradient blend, which alone cost a third of the window's repaint budget.
    const auto panelTop = 45, panelBottom = getHeight() - 55;
    // Spans the full height although only the middle rows are drawn, so each row keeps its place
    // in the window's gradient: at height 360, row 45 is sampled at 45.5 / 360, about 0.126.
    const juce::ColourGradient background (tinted (0.2f, 0.12f), 0.0f, 0.0f, tinted (0.2f, 0.08f), 0.0f, h, false);
    fillRowsWithVerticalGradient (g, background, panelTop, panelBottom);

    {
        juce::Path edge;
        edge.startNewSubPath (0.0f, 45.0f);
        edge.lineTo (220.0f, 45.0f);
        edge.lineTo (250.0f, 48.0f);
        edge.lineTo (w - 250.0f, 48.0f);
        edge.lineTo (w - 220.0f, 45.0f);
        edge.lineTo (w, 45.0f);
        // Rounds the bends of the open edge only. The outer corners are added afterwards and stay
        // square.
        auto panel = edge.createPathWithRoundedCorners (20.0f);
        panel.lineTo (w, 0.0f);
        panel.lineTo (0.0f, 0.0f);
        panel.lineTo (0.0f, 45.0f);
        panel.closeSubPath();

        const juce::ColourGradient fill (juce::Colours::black, 0.0f, 0.0f, tinted (0.2f, 0.1f), 0.0f, 100.0f, false);
        fillRowsWithVerticalGradient (g, fill, 0, panelTop);
        // Restores the clip at the end of the block; otherwise all later drawing would be confined
        // to these four rows.
        juce::Graphics::ScopedSaveState edgeRows (g);
        g.reduceClipRegion (0, panelTop, getWidth(), 4);
        g.setGradientFill (fill);
        g.fillPath (panel);
    }

    {
        juce::Path edge;
        edge.startNewSubPath (0.0f, h - 55.0f);
        edge.lineTo (220.0f, h - 55.0f);
        edge.lineTo (250.0f, h - 58.0f);
        edge.lineTo (w - 250.0f, h - 58.0f);
        edge.lineTo (w - 220.0f, h - 55.0f);
        edge.lineTo (w, h - 55.0f);
        auto panel = edge.createPathWithRoundedCorners (20.0f);
        panel.lineTo (w, h);
        panel.lineTo (0.0f, h);
        panel.lineTo (0.0f, h - 55.0f);
        panel.closeSubPath();

        // The gradient covers just the last 20 rows; rows above it take its first colour, black.
        // At height 360, row 350 is sampled at (350.5 - 340) / 20 = 0.525.
        const juce::ColourGradient fill (juce::Colours::black, 0.0f, h - 20.0f, tinted (0.2f, 0.03f), 0.0f, h, false);
        fillRowsWithVerticalGradient (g, fill, panelBottom, getHeight());
        juce::Graphics::ScopedSaveState edgeRows (g);
        // At height 360 these are rows 301 to 304, which hold the whole bend from 302 to 305.
        g.reduceClipRegion (0, panelBottom - 4, getWidth(), 4);
        g.setGradientFill (fill);
        g.fillPath (panel);
    }

    const auto centred = juce::Justification::centred;
    const auto left = juce::Justification::left;
    auto label = [&g] (const char* text, float height, juce::Colour colour, int x, int y, int bw, int bh, juce::Justification j)
    {
        g.setColour (colour);
        // Names no typeface, so the text uses JUCE's default sans-serif, which the product's
        // lookup answers with its embedded face.
        g.setFont (juce::Font (height));
        g.drawText (text, x, y, bw, bh, j, true);
    };

    // The offsets centre each 80-pixel label over its slider: Damping spans 20 to 100 and its
    // slider 30 to 90, both centred on 60. The narrower sliders below need 15 instead of 10.
    label ("Damping",   16.0f, textColour, dampingSlider.getX() - 10, 55, 80, 28, centred);
    label ("Tone",      16.0f, textColour, toneSlider.getX() - 10, 55, 80, 28, centred);
    label ("Boing",     16.0f, textColour, boingSlider.getX() - 15, 193, 80, 28, centred);
    label ("Drive",     16.0f, textColour, driveSlider.getX() - 15, 193, 80, 28, centred);
    label ("Input",     16.0f, textColour, 225, 319, 50, 28, left);
    label ("Springs",   16.0f, textColour, 530, 319, 50, 28, left);
    label ("Pre-delay", 16.0f, textColour, 345, 319, 55, 28, left);
    label ("Mix lock",  14.0f, textColour, 650, 11, 60, 27, left);
    label ("X-fade",    14.0f, textColour, 385, 235, 60, 27, left);
    // The two Spread texts act as switches: bright when on, grey when off. mouseDown tests fixed
    // areas around them, so moving a text means moving its area too.
    label ("Spread",    16.0f, spread1On ? textColour : grey (0.3f), 333, 170, 60, 27, centred);
    g.setColour (grey (0.6f));
    g.drawRect (400, 175, 1, 20, 1);
    label ("Spread",    16.0f, spread2On ? textColour : grey (0.3f), 406, 170, 60, 27, centred);
    label ("BRACKENFOLD", 20.0f, grey (0.3f), 20, 10, 170, 24, left);

    g.setColour (grey (0.0f));
    // A rectangle one pixel wide serves as a vertical line.
    g.drawRect (240, 70, 1, 215, 1);
    g.drawRect (555, 70, 1, 215, 1);
}

// Positions are absolute for an 800 by 360 window. The dialog and the info overlay cover all of
// it, so while visible they lie over every control.
void QuillaneAudioProcessorEditor::resized()
{
    springView1.setBounds (270, 75, 30, 210);
    springView2.setBounds (500, 75, 30, 210);
    eqView.setBounds (580, 72, 200, 210);
    freqDial1.setBounds (326, 75, 75, 50);
    freqDial2.setBounds (400, 75, 75, 50);
    preDelayDial.setBounds (400, 317, 60, 32);
    balanceSlider.setBounds (320, 262, 160, 18);
    dampingSlider.setBounds (30, 84, 60, 90);
    toneSlider.setBounds (145, 84, 60, 90);
    boingSlider.setBounds (35, 220, 50, 80);
    driveSlider.setBounds (150, 220, 50, 80);
    inputMeters.setBounds (13, 320, 200, 26);
    springMeters.setBounds (580, 320, 200, 26);
    mixLockButton.setBounds (625, 7, 14, 24);
    infoButton.setBounds (760, 7, 30, 30);
    infoWindow.setBounds (0, 0, 800, 360);
    presetsBar.setBounds (250, 8, 300, 30);
    presetsDialog.setBounds (0, 0, 800, 360);
}

//==============================================================================
void QuillaneAudioProcessorEditor::parameterChanged (const juce::String& parameterID, float newValue)
{
    // Automation can call this on the host's audio thread: off the message thread it only
    // records what to refresh (no allocation, no lock) and the timer shows the latest value.
    const auto onMessageThread = juce::MessageManager::existsAndIsCurrentThread();

    if (parameterID == paramIdBalance)
    {
        if (onMessageThread)
            showBalance (newValue);
        else
            pendingWork.fetch_or (pendingBalance);
    }
    else if (parameterID == paramIdPredelay)
    {
        if (onMessageThread)
            showPredelay (newValue);
        else
            pendingWork.fetch_or (pendingPredelay);
    }
    else
    {
        // The band's position in the list gives both its view index and its pending bit. An ID
        // that matches nothing here has no effect.
        for (int k = 0; k < 7; ++k)
        {
            if (parameterID == *bandParameters[k])
            {
                if (onMessageThread)
                    showBand (k, newValue);
                else
                    pendingWork.fetch_or (pendingBand0 << k);
                break;
            }
        }
    }
}

void QuillaneAudioProcessorEditor::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    // The parameter tree flushes its values into the state on the host's thread while the host
    // saves: then the tree must not be read here, so the check is left to the timer.
    const auto onMessageThread = juce::MessageManager::existsAndIsCurrentThread();

    // A change of the current preset re-reads everything and returns early, so it does not itself
    // count as an edit.
    if (property == idCurrentPreset)
    {
        if (onMessageThread)
            updateFromState();
        else
            pendingWork.fetch_or (pendingRefresh);
        return;
    }

    // Any other property counts as an edit. That includes parameter values, because a listener on
    // the state also hears changes in its child trees.
    if (onMessageThread)
        markModifiedIfPresetLoaded();
    else
        pendingWork.fetch_or (pendingModified);

    // The spread flags are not listed, as toggleSpread makes its own request.
    if (property == idEchoTime1 || property == idEchoTime2 || property == idCutoff1 || property == idCutoff2)
        audioProcessor.requestSpringRebuild();
}

void QuillaneAudioProcessorEditor::mouseDown (const juce::MouseEvent& event)
{
    // Both limits are exclusive, so rows 171 to 198 respond.
    if (! (event.y > 170 && event.y < 199))
        return;

    // Columns 334 to 399 switch the first spring and 401 to 464 the second; column 400, where the
    // dividing line runs, switches neither.
    if (event.x > 333 && event.x < 400)
        toggleSpread (spread1On, idSpread1On);
    else if (event.x > 400 && event.x < 465)
        toggleSpread (spread2On, idSpread2On);
}

void QuillaneAudioProcessorEditor::toggleSpread (bool& flag, const juce::Identifier& property)
{
    flag = ! flag;
    // Written before the rebuild is requested, so the new setting is already in the state by then.
    // The write also calls valueTreePropertyChanged, which marks a loaded preset as modified.
    // Without an undo manager the step cannot be undone.
    valueTreeState.state.setProperty (property, flag ? 1 : 0, nullptr);
    audioProcessor.requestSpringRebuild();
    // The flag shows only in the colour of a label that paint draws, so the window itself must
    // repaint.
    repaint();
}

void QuillaneAudioProcessorEditor::timerCallback()
{
    if (pendingWork.load() != 0)
        runPendingWork();

    float dryLeft = 0.0f, dryRight = 0.0f, springLeft = 0.0f, springRight = 0.0f;
    audioProcessor.getMeterLevels (dryLeft, dryRight, springLeft, springRight);
    inputMeters.setLevels (dryLeft, dryRight);
    springMeters.setLevels (springLeft, springRight);

    const auto now = audioProcessor.hostPlayPosition.load();
    // A lastHostTime of 0 means there is no earlier position to compare with, as after a reset.
    if (lastHostTime > 0.0 && now - lastHostTime < playPositionStallSeconds)
    {
        // A transport that stands still (or a host that stopped processing) would otherwise
        // leave the last block's peaks on the meters.
        audioProcessor.resetMeters();
        // Makes the next tick only record the position. A transport standing at 5.0 seconds
        // therefore resets the meters on every second tick.
        lastHostTime = 0.0;
    }
    else
    {
        lastHostTime = now;
    }
}

void QuillaneAudioProcessorEditor::runPendingWork()
{
    // Takes and clears all bits in one atomic step, before any value is read. A change that
    // arrives meanwhile sets its bit again and is shown at the next tick, so none is lost.
    const auto work = pendingWork.exchange (0);

    if ((work & pendingBalance) != 0)
        showBalance (balanceValue->load());
    if ((work & pendingPredelay) != 0)
        showPredelay (predelayValue->load());
    // Band k owns the bit pendingBand0 << k, so the other flags must stay clear of the seven bits
    // starting there.
    for (int k = 0; k < 7; ++k)
        if ((work & (pendingBand0 << k)) != 0)
            showBand (k, bandValues[(size_t) k]->load());
    if ((work & pendingRefresh) != 0)
        updateFromState();
    if ((work & pendingModified) != 0)
        markModifiedIfPresetLoaded();
}

// Only reads the tree, so running it from valueTreePropertyChanged does not set off that listener
// again. It touches components and therefore belongs on the message thread.
void QuillaneAudioProcessorEditor::updateFromState()
{
    const auto& state = valueTreeState.state;

    // A property absent from the state reads as 0.
    springView1.echoTime = (float) (double) state.getProperty (idEchoTime1, 0.0);
    springView1.repaint();
    springView2.echoTime = (float) (double) state.getProperty (idEchoTime2, 0.0);
    springView2.repaint();
    freqDial1.cutoff = (float) (double) state.getProperty (idCutoff1, 0.0);
    freqDial1.repaint();
    freqDial2.cutoff = (float) (double) state.getProperty (idCutoff2, 0.0);
    freqDial2.repaint();

    spread1On = (int) state.getProperty (idSpread1On, 0) != 0;
    spread2On = (int) state.getProperty (idSpread2On, 0) != 0;

    // This value is in milliseconds, not the 0 to 1 range a host uses, so it goes to the dial
    // unconverted.
    preDelayDial.delayMs = (float) (double) valueTreeState.getParameterAsValue (paramIdPredelay).getValue();
    preDelayDial.repaint();

    for (int k = 0; k < 7; ++k)
    {
        const auto dB = (float) (double) valueTreeState.getParameterAsValue (*bandParameters[k]).getValue();
        if (k < 3)
        {
            eqView.bandGains[(size_t) k] = bandDisplayValue (dB);
            eqView.repaint();
        }
        else
        {
            eqView.setBandGainDb (k, dB);
        }
    }

    // The Spread labels are painted by the window, so repainting the child views would not refresh
    // them.
    repaint();
}

//==============================================================================
void QuillaneAudioProcessorEditor::showBalance (float balance)
{
    // The spring the balance turns towards stays at full level while the other fades: -0.25 gives
    // 1.0 and 0.75, 0.4 gives 0.6 and 1.0, and 0 leaves both at 1.0.
    if (balance < 0.0f)
    {
        springView1.setLevel (1.0f);
        springView2.setLevel (1.0f + balance);
    }
    else
    {
        springView1.setLevel (1.0f - balance);
        springView2.setLevel (1.0f);
    }
}

// Also runs for the dial's own drags, as these change the parameter too.
void QuillaneAudioProcessorEditor::showPredelay (float delayMs)
{
    preDelayDial.delayMs = delayMs;
    preDelayDial.repaint();
}

void QuillaneAudioProcessorEditor::showBand (int band, float dB)
{
    // The index is not checked, so callers must pass 0 to 6.
    eqView.bandGains[(size_t) band] = bandDisplayValue (dB);
    eqView.repaint();
}

void QuillaneAudioProcessorEditor::markModifiedIfPresetLoaded()
{
    // Only a number above 0 counts as a loaded preset. A missing property reads as 0, so edits
    // made without a preset leave the presets bar alone.
    if ((int) valueTreeState.state.getProperty (idCurrentPreset, 0) > 0)
        presetsBar.markPresetModified();
}
