// quillane-host: the command-line host. See QuillaneHost for the commands.
#include "QuillaneHost.h"
#include "QuillaneStateXml.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iostream>

int main (int argc, char** argv)
{
    // A reader that closes the pipe early turns into a write error with a message, instead of
    // a silent death that leaves the temporary files behind.
    std::signal (SIGPIPE, SIG_IGN);

    // A standard stream the caller closed would be the first descriptor the framework opens for
    // itself, and IN or OUT "-" would then read or write that. Read-only /dev/null in its place
    // reads as empty and refuses writes, so either ends with a message instead of a hang.
    for (int fd = 0; fd <= 2; ++fd)
        if (::fcntl (fd, F_GETFD) < 0 && errno == EBADF)
            ::open ("/dev/null", O_RDONLY);

    // The processor's parameter tree and the presets code expect the framework to be running.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
    {
        // The framework's string of bytes that are not well-formed UTF-8 can write past its end.
        if (! QuillaneStateXml::isWellFormedUtf8 (argv[i], std::strlen (argv[i])))
        {
            std::cerr << "quillane-host: error: argument " << i << " is not valid UTF-8" << std::endl;
            return QuillaneHost::exitUsage;
        }

        args.add (juce::String::fromUTF8 (argv[i]));
    }

    return QuillaneHost::run (args, std::cout, std::cerr);
}
