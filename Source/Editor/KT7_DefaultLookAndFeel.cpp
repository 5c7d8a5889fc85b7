/*
 * Loads three embedded faces once at construction, makes itself JUCE's default look-and-feel, and
 * answers font lookups from those faces, passing any other name on to LookAndFeel_V4.
 */
#include "KT7_DefaultLookAndFeel.h"
#include "QuillaneFonts.h"

const char* const KT7_DefaultLookAndFeel::sansSerifTypefaceName = "Gill Sans MT";
const char* const KT7_DefaultLookAndFeel::readoutTypefaceName = "Consolas";

KT7_DefaultLookAndFeel::KT7_DefaultLookAndFeel()
    : sansSerif (juce::Typeface::createSystemTypefaceFor (QuillaneFonts::GilliusADFCond_otf,
                                                          (size_t) QuillaneFonts::GilliusADFCond_otfSize)),
      sansSerifItalic (juce::Typeface::createSystemTypefaceFor (QuillaneFonts::GilliusADFCondItalic_otf,
                                                                (size_t) QuillaneFonts::GilliusADFCondItalic_otfSize)),
      readout (juce::Typeface::createSystemTypefaceFor (QuillaneFonts::Inconsolata_otf,
                                                        (size_t) QuillaneFonts::Inconsolata_otfSize))
{
    // The faces are initialised before this body runs, so the first lookup through the new default
    // already finds them.
    juce::LookAndFeel::setDefaultLookAndFeel (this);
    // Faces that fonts resolved under the previous default are cached by name.
    juce::Typeface::clearTypefaceCache();
}

KT7_DefaultLookAndFeel::~KT7_DefaultLookAndFeel()
{
    // Steps down only while it is still the default, so one installed later by other code stays in
    // place.
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == this)
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    juce::Typeface::clearTypefaceCache();
}

juce::Typeface::Ptr KT7_DefaultLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    const auto name = font.getTypefaceName();
    // Only the italic flag picks the face; bold gets the same one as plain.
    if (name == juce::Font::getDefaultSansSerifFontName() || name == sansSerifTypefaceName)
        return getSansSerifTypeface (font.isItalic());
    if (name == readoutTypefaceName)
        return readout;
    return juce::LookAndFeel_V4::getTypefaceForFont (font);
}
