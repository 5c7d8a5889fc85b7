#include "QuillaneStateXml.h"
#include "QuillaneIdentifiers.h"

#include <cmath>

namespace
{
    // Far more exponent digits than any double needs, far fewer than overflow an int.
    constexpr int maxExponentDigits = 6;

    bool hasOverlongExponent (const juce::String& text)
    {
        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        {
            if (*p != 'e' && *p != 'E')
                continue;

            auto digits = p + 1;

            if (*digits == '+' || *digits == '-')
                ++digits;

            int count = 0;

            for (; juce::CharacterFunctions::isDigit (*digits); ++digits)
                if (++count > maxExponentDigits)
                    return true;
        }

        return false;
    }
}

bool QuillaneStateXml::isReadableNumber (const juce::String& text)
{
    return text.isNotEmpty() && ! hasOverlongExponent (text) && std::isfinite (text.getDoubleValue());
}

void QuillaneStateXml::removeUnreadableNumbers (juce::XmlElement& tree)
{
    for (const auto& id : { idEchoTime1, idEchoTime2, idCutoff1, idCutoff2, idSpread1On, idSpread2On, idCurrentPreset })
        if (tree.hasAttribute (id.toString()) && ! isReadableNumber (tree.getStringAttribute (id.toString())))
            tree.removeAttribute (id.toString());

    // The parameter tree finds a parameter's child by its "id" whatever the child's tag, so
    // every child is looked at.
    for (auto* child : tree.getChildIterator())
        if (child->hasAttribute ("value") && ! isReadableNumber (child->getStringAttribute ("value")))
            child->removeAttribute ("value");
}
