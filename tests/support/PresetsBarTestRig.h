#pragma once
// A presets bar on a real processor, in its own HOME, as the editor window wires it.

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include "KT7_LockButton.h"
#include "PluginEditorPresets.h"
#include "PresetFiles.h"
#include "PresetNotes.h"
#include "PresetsDialog.h"
#include "PresetsTestHome.h"
#include "QuillaneAudioProcessor.h"
#include "QuillaneIdentifiers.h"

#include <cstdlib>
#include <unistd.h>
#include <functional>
#include <memory>

namespace presetsbar
{
    /** HOME first, so the processor's presets folder lands in it; the bar last, as the editor
        declares it after the dialog, the notes and the lock button. */
    struct Rig
    {
        /** With `keepFactoryPresets` false the folder is emptied before the bar is built. */
        explicit Rig (bool keepFactoryPresets = true)
        {
            ::unsetenv ("XDG_CONFIG_HOME");
            processor = std::make_unique<QuillaneAudioProcessor>();

            if (! keepFactoryPresets)
                for (const auto& f : folder().findChildFiles (juce::File::findFiles, false, "*"))
                    f.deleteFile();

            makeBar();
        }

        ~Rig()
        {
            bar.reset();
            processor.reset();
        }

        /** Builds the bar anew, as a newly opened editor does (notes switched off). */
        void makeBar()
        {
            bar.reset();
            bar = std::make_unique<PluginEditorPresets> (*processor, processor->parameters, dialog, notes, lock);
            bar->setBounds (0, 0, 300, 30);
            bar->refreshPresetMenu();
            bar->notesEnabled = false;
        }

        juce::File folder() const { return home.getPresetsFolder(); }
        juce::ValueTree& state() { return processor->parameters.state; }
        int currentPreset() { return (int) state().getProperty (idCurrentPreset); }
        juce::ComboBox& box() { return bar->presetsBox; }

        double param (const juce::String& id) { return (double) processor->parameters.getParameterAsValue (id).getValue(); }
        void setParam (const juce::String& id, double v) { processor->parameters.getParameterAsValue (id) = v; }

        /** Writes a preset file holding the processor's current state, changed by `edit`. */
        void writePreset (const juce::String& name, const std::function<void (juce::ValueTree&)>& edit = {})
        {
            auto copy = state().createCopy();

            if (edit)
                edit (copy);

            ASSERT_TRUE (PresetFiles::writePresetFile (folder().getChildFile (name + ".bfpreset"), copy));
        }

        /** Picks a menu item as the pop-up menu does, but with the change handled at once. */
        void pick (int itemId) { box().setSelectedId (itemId, juce::sendNotificationSync); }

        /** Picks the preset item with this text. */
        void pick (const juce::String& text)
        {
            for (int i = 0; i < box().getNumItems(); ++i)
                if (box().getItemId (i) >= 5 && box().getItemText (i) == text)
                    return pick (box().getItemId (i));

            FAIL() << "no item " << text;
        }

        /** Types a name into the dialog and presses "Ok". */
        void saveAs (const juce::String& name)
        {
            pick (2);
            dialog.nameEditor.setText (name, false);
            dialog.okButton.triggerClick();
            settle();
        }

        /** The preset items' texts in menu order. */
        juce::StringArray presetItems()
        {
            juce::StringArray items;

            for (int i = 0; i < box().getNumItems(); ++i)
                if (box().getItemId (i) >= 5)
                    items.add (box().getItemText (i));

            return items;
        }

        /** Delivers pending asynchronous messages (arrow steps, button clicks). */
        static void settle() { juce::MessageManager::getInstance()->runDispatchLoopUntil (30); }

        /** Delivers messages until the display has done what the test waits for: a loaded machine
            can take far longer than one short pump to give focus or open a menu. */
        template <typename Condition>
        static bool settleUntil (Condition done, int timeoutMs = 5000)
        {
            const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

            while (! done())
            {
                if (juce::Time::getMillisecondCounter() > end)
                    return false;

                settle();
            }

            return true;
        }

        PresetsTestHome home;
        std::unique_ptr<QuillaneAudioProcessor> processor;
        PresetsDialog dialog;
        PresetNotes notes;
        KT7_LockButton lock;
        std::unique_ptr<PluginEditorPresets> bar;
    };

    /** Makes a folder refuse new files for its lifetime: read-only, and immutable when the
        tests run as root, whom permissions do not stop. `ok` is false where the system
        cannot lock it. */
    struct LockedFolder
    {
        explicit LockedFolder (juce::File f) : folder (std::move (f))
        {
            apply (true);
            const auto probe = folder.getChildFile ("probe.tmp");
            ok = probe.create().failed();
            probe.deleteFile();
        }

        ~LockedFolder() { apply (false); }

        void apply (bool locked)
        {
            folder.setReadOnly (locked);

            if (::geteuid() == 0)
            {
                juce::ChildProcess chattr;

                if (chattr.start (juce::StringArray { "chattr", locked ? "+i" : "-i", folder.getFullPathName() }))
                    chattr.waitForProcessToFinish (5000);
            }
        }

        juce::File folder;
        bool ok = false;
    };

    /** Sets one PARAM child's value in a tree copy. */
    inline void setParamIn (juce::ValueTree& tree, const juce::String& id, double value)
    {
        tree.getChildWithProperty ("id", id).setProperty ("value", value, nullptr);
    }

    /** A mouse event at `pos` on `c` with the given buttons. */
    inline juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> pos,
                                     juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier, int clicks = 1)
    {
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), pos, mods,
                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                 juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                 juce::MouseInputSource::defaultTiltY, &c, &c, now, pos, now, clicks, false };
    }

    /** A press and release at `pos`, with the step it triggers delivered. */
    inline void click (juce::Component& c, juce::Point<float> pos)
    {
        c.mouseDown (mouseAt (c, pos));
        Rig::settle();
        c.mouseUp (mouseAt (c, pos));
    }
}
