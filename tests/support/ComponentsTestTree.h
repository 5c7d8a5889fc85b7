#pragma once
// A stand-in processor with the plug-in's 15 parameters and its state properties, so the
// editor's components can be driven without the signal chain, plus a host-side recorder of
// change gestures and helpers that synthesise mouse events.
#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>
#include "QuillaneAudioProcessor.h"
#include "QuillaneIdentifiers.h"
#include "StubAudioProcessor.h"
#include <map>
#include <vector>

namespace componentstest
{
    /** A passive processor whose parameter tree matches the plug-in's ids, ranges and defaults. */
    class TreeProcessor : public StubAudioProcessor
    {
    public:
        TreeProcessor()
            : parameters (*this, nullptr, idTreeType, QuillaneAudioProcessor::createParameterLayout())
        {
            parameters.state.setProperty (idEchoTime1, (double) 0.8f, nullptr);
            parameters.state.setProperty (idEchoTime2, (double) 0.7f, nullptr);
            parameters.state.setProperty (idCutoff1, 5.5, nullptr);
            parameters.state.setProperty (idCutoff2, (double) 5.1f, nullptr);
            parameters.state.setProperty (idSpread1On, 0, nullptr);
            parameters.state.setProperty (idSpread2On, 0, nullptr);
            parameters.state.setProperty (idCurrentPreset, 0, nullptr);
        }

        const juce::String getName() const override { return "ComponentsTestTree"; }

        juce::AudioProcessorValueTreeState parameters;
    };

    /** What a host sees of the parameters: begun and ended gestures and value changes, by id. */
    class GestureRecorder : private juce::AudioProcessorParameter::Listener
    {
    public:
        explicit GestureRecorder (juce::AudioProcessor& p) : processor (p)
        {
            for (auto* param : processor.getParameters())
                param->addListener (this);
        }

        ~GestureRecorder() override
        {
            for (auto* param : processor.getParameters())
                param->removeListener (this);
        }

        int begins (const juce::String& id) const { return count (gestureBegins, id); }
        int ends (const juce::String& id) const { return count (gestureEnds, id); }
        int changes (const juce::String& id) const { return count (valueChanges, id); }
        int totalBegins() const { return total (gestureBegins); }
        int totalEnds() const { return total (gestureEnds); }

        /** Open gestures over all parameters; 0 once every begun gesture has ended. */
        int openGestures() const { return totalBegins() - totalEnds(); }

    private:
        juce::String idOf (int index) const
        {
            if (auto* p = dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[index]))
                return p->paramID;
            return {};
        }

        void parameterValueChanged (int index, float) override { ++valueChanges[idOf (index)]; }
        void parameterGestureChanged (int index, bool starting) override
        {
            ++(starting ? gestureBegins : gestureEnds)[idOf (index)];
        }

        static int count (const std::map<juce::String, int>& m, const juce::String& id)
        {
            auto it = m.find (id);
            return it == m.end() ? 0 : it->second;
        }

        static int total (const std::map<juce::String, int>& m)
        {
            int n = 0;
            for (auto& kv : m)
                n += kv.second;
            return n;
        }

        juce::AudioProcessor& processor;
        std::map<juce::String, int> gestureBegins, gestureEnds, valueChanges;
    };

    /** A left-button mouse event at (x, y) on a component, as JUCE delivers it to the handlers. */
    inline juce::MouseEvent mouseAt (juce::Component& c, float x, float y, bool buttonDown = true)
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto mods = buttonDown ? juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys();
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (source, { x, y }, mods, juce::MouseInputSource::defaultPressure,
                                 juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
                                 juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY,
                                 &c, &c, now, { x, y }, now, 1, false);
    }

    /** Wheel details with the given vertical delta. */
    inline juce::MouseWheelDetails wheel (float deltaY)
    {
        juce::MouseWheelDetails d;
        d.deltaX = 0.0f;
        d.deltaY = deltaY;
        d.isReversed = false;
        d.isSmooth = false;
        d.isInertial = false;
        return d;
    }

    /** The parameter's value in its own units. */
    inline float parameterValue (juce::AudioProcessorValueTreeState& tree, const juce::String& id)
    {
        return tree.getRawParameterValue (id)->load();
    }
}
