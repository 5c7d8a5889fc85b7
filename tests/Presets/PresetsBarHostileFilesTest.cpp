// Hostile preset files picked from the presets menu: each is refused or taken at once, and none
// makes the state that is saved afterwards larger than a user's own can be.

#include <gtest/gtest.h>

#include "HostileTrees.h"
#include "PresetsBarTestRig.h"
#include "QuillaneStateXml.h"

#include <cmath>

using presetsbar::Rig;

TEST (PresetsBarLoad, HostileFilesAreRefusedOrTakenQuicklyAndNeverGrowTheState)
{
    Rig rig (false);
    const auto tree = rig.state().createXml()->toString (juce::XmlElement::TextFormat().singleLine()).toStdString();
    const auto file = rig.folder().getChildFile ("hostile.bfpreset");

    const auto savedStateSize = [&rig]
    {
        juce::MemoryBlock chunk;
        rig.processor->getStateInformation (chunk);
        return chunk.getSize();
    };

    // The largest state a user can have: notes at their cap, every character in its widest escape.
    rig.state().setProperty (idPresetNotes, juce::String::repeatedString (juce::String::charToString (0x10ffff),
                                                                          QuillaneStateXml::maxNotesChars), nullptr);
    const auto largestState = savedStateSize();

    for (const auto& c : hostiletrees::cases (tree))
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (file.replaceWithData (c.text.data(), c.text.size()));
        rig.bar->refreshPresetMenu();
        juce::String before;

        // "Default Springs" before each pick gives a known state and lets the item be picked again.
        const auto fastest = hostiletrees::fastestOfThreeMs ([&] { rig.pick ("hostile"); }, [&]
        {
            rig.pick (4);
            before = rig.state().toXmlString();
        });

        EXPECT_LT (fastest, hostiletrees::hangGuardMs);

        if (c.outcome == hostiletrees::Outcome::refused)
        {
            EXPECT_EQ (rig.state().toXmlString(), before);
            EXPECT_EQ (rig.currentPreset(), 0);
        }
        else
        {
            EXPECT_EQ (rig.currentPreset(), 1);
            EXPECT_EQ (rig.state().getProperty (idPresetNotes).toString().length(), QuillaneStateXml::maxNotesChars);
        }

        for (auto* parameter : rig.processor->getParameters())
            EXPECT_TRUE (std::isfinite (parameter->getValue()));

        EXPECT_LE (savedStateSize(), largestState);
    }
}
