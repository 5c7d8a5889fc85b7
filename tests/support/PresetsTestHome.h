#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

//==============================================================================
/**
    A fresh, empty HOME for one test: the application-data folder, and so the presets
    folder, lives inside it. The previous HOME is put back and the folder deleted when the
    object goes. Create it before any processor and destroy it after them.
*/
class PresetsTestHome
{
public:
    PresetsTestHome()
        : root (juce::File::getSpecialLocation (juce::File::tempDirectory)
                    .getChildFile ("quillane-presets-" + juce::Uuid().toString()))
    {
        root.createDirectory();

        if (const char* previous = std::getenv ("HOME"))
        {
            hadHome = true;
            previousHome = previous;
        }

        ::setenv ("HOME", root.getFullPathName().toRawUTF8(), 1);
    }

    ~PresetsTestHome()
    {
        if (hadHome)
            ::setenv ("HOME", previousHome.toRawUTF8(), 1);
        else
            ::unsetenv ("HOME");

        root.deleteRecursively();
    }

    /** The temporary home folder itself. */
    juce::File getHome() const                { return root; }

    /** Where the product folder must be under this home. */
    juce::File getProductFolder() const       { return root.getChildFile (".config/Brackenfold/Quillane"); }

    /** Where the presets folder must be under this home. */
    juce::File getPresetsFolder() const       { return getProductFolder().getChildFile ("Presets"); }

    /** Every file (not folder) anywhere under the home, for checks that nothing leaked. */
    juce::Array<juce::File> findAllFiles() const
    {
        return root.findChildFiles (juce::File::findFiles, true, "*");
    }

private:
    juce::File root;
    juce::String previousHome;
    bool hadHome = false;

    JUCE_DECLARE_NON_COPYABLE (PresetsTestHome)
};
