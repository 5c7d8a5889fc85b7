#pragma once
#include <juce_core/juce_core.h>
#include <stdexcept>

//==============================================================================
/** A failure that ends a quillane-host command with one line of text and an exit code.
    QuillaneHost::run catches it; nothing else does. */
class HostFailure : public std::runtime_error
{
public:
    HostFailure (int exitCode, const juce::String& message)
        : std::runtime_error (message.toStdString()), code (exitCode) {}

    int code;
};

[[noreturn]] inline void fail (int code, const juce::String& message)
{
    throw HostFailure (code, message);
}
