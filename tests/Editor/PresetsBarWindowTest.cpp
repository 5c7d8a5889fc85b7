// The presets bar and its dialog in a real window: keyboard focus and the combo box's own
// pop-up menu, which need a display (run under xvfb-run).

#include <gtest/gtest.h>

#include "PresetsBarTestRig.h"

using presetsbar::Rig;
using presetsbar::setParamIn;

namespace
{
    /** An 800 x 360 window holding the bar and the dialog as the editor places them. */
    struct WindowRig : Rig
    {
        WindowRig() : Rig (false)
        {
            writePreset ("one", [] (juce::ValueTree& t) { setParamIn (t, paramIdTone, 11.0); });
            writePreset ("two", [] (juce::ValueTree& t) { setParamIn (t, paramIdTone, 22.0); });
            bar->refreshPresetMenu();

            window.setSize (800, 360);
            window.addAndMakeVisible (*bar);
            bar->setBounds (250, 8, 300, 30);
            window.addChildComponent (dialog);
            dialog.setBounds (0, 0, 800, 360);
            window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
            window.setVisible (true);
            window.toFront (true);
            settle();
        }

        ~WindowRig()
        {
            juce::PopupMenu::dismissAllActiveMenus();
            settle();
            window.removeFromDesktop();
            window.removeAllChildren();
        }

        juce::Component window;
    };
}

TEST (PresetsBarWindow, SaveAsDialogTakesTheKeyboardFocusAndReturnSaves)
{
    WindowRig rig;
    rig.pick (2);
    Rig::settleUntil ([&] { return rig.dialog.nameEditor.hasKeyboardFocus (false); });

    ASSERT_TRUE (rig.dialog.isShowing());
    EXPECT_TRUE (rig.dialog.nameEditor.hasKeyboardFocus (false));
    EXPECT_TRUE (rig.dialog.nameEditor.isEmpty());

    for (auto c : juce::String ("fresh"))
        rig.dialog.nameEditor.keyPressed (juce::KeyPress (0, juce::ModifierKeys(), c));

    rig.dialog.nameEditor.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    Rig::settleUntil ([&] { return ! rig.dialog.isVisible(); });

    EXPECT_FALSE (rig.dialog.isVisible());
    EXPECT_EQ (rig.presetItems().joinIntoString ("|"), "fresh|one|two");
    EXPECT_EQ (rig.box().getText(), "fresh");
    EXPECT_EQ (rig.currentPreset(), 1);

    // The delete question shows no name editor.
    rig.pick (3);
    EXPECT_TRUE (rig.dialog.isShowing());
    EXPECT_FALSE (rig.dialog.nameEditor.isShowing());
    rig.dialog.cancelButton.triggerClick();
    Rig::settle();
}

TEST (PresetsBarWindow, PickingFromThePopUpMenuLoadsThePreset)
{
    WindowRig rig;
    ASSERT_EQ (rig.box().getSelectedId(), 4);

    rig.box().showPopup();
    Rig::settleUntil ([] { return juce::Component::getCurrentlyModalComponent() != nullptr; });

    auto* menu = juce::Component::getCurrentlyModalComponent();
    ASSERT_NE (menu, nullptr);

    // The menu opens on the selected item: one step down is the first preset.
    menu->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    menu->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    Rig::settleUntil ([&] { return rig.box().getText() == "one"; });

    EXPECT_EQ (rig.box().getText(), "one");
    EXPECT_EQ (rig.currentPreset(), 1);
    EXPECT_DOUBLE_EQ (rig.param (paramIdTone), 11.0);
}
