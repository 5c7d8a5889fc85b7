// Cost of reading a tree through the guarded reader, which every state restore and preset load
// pays before anything else. The reference is a fresh processor's state chunk; against it, the
// worst trees the caps admit and the largest inputs it refuses. Target for each: well under 50 ms,
// also under AddressSanitizer (the reader's tests guard that bound).

#include "BenchSupport.h"
#include "HostileTrees.h"
#include "QuillaneAudioProcessor.h"
#include "QuillaneStateXml.h"

#include <benchmark/benchmark.h>

namespace
{
    std::string freshTreeText()
    {
        BenchHome home;
        QuillaneAudioProcessor processor;
        return processor.parameters.copyState().createXml()->toString (juce::XmlElement::TextFormat().singleLine()).toStdString();
    }

    void timeReading (benchmark::State& state, const std::string& text, bool taken)
    {
        for (auto _ : state)
        {
            auto xml = QuillaneStateXml::parseTreeBytes (text.data(), text.size());

            if ((xml != nullptr) != taken)
                state.SkipWithError ("the reader decided otherwise");

            benchmark::DoNotOptimize (xml.get());
        }

        state.SetBytesProcessed ((int64_t) (state.iterations() * text.size()));
    }

    std::string withNotes (const std::string& notes)
    {
        return hostiletrees::withRoot (freshTreeText(), "presetnotes=\"" + notes + "\"");
    }
}

//==============================================================================
static void StateReader_ReferenceFreshTree (benchmark::State& state)
{
    timeReading (state, freshTreeText(), true);
}

/** The worst notes the reader keeps: every character its own 4-byte reference. */
static void StateReader_NotesAtTheCapInTheWidestEscapes (benchmark::State& state)
{
    timeReading (state, withNotes (hostiletrees::repeat ("&#1114111;", (size_t) QuillaneStateXml::maxNotesChars)), true);
}

static void StateReader_NotesNearTheSizeCapCut (benchmark::State& state)
{
    timeReading (state, withNotes (hostiletrees::repeat ("&#128512;", 100000)), true);
}

static void StateReader_LargestTreeTheCapsAdmit (benchmark::State& state)
{
    timeReading (state, hostiletrees::largestAdmittedTree()->toString().toStdString(), true);
}

static void StateReader_RefusedNestingAtTheSizeCap (benchmark::State& state)
{
    const auto levels = (size_t) QuillaneStateXml::maxTreeTextBytes / 8;
    timeReading (state, hostiletrees::withRoot (freshTreeText(), {}, hostiletrees::repeat ("<a>", levels)
                                                                      + hostiletrees::repeat ("</a>", levels)), false);
}

BENCHMARK (StateReader_ReferenceFreshTree)->Unit (benchmark::kMicrosecond);
BENCHMARK (StateReader_NotesAtTheCapInTheWidestEscapes)->Unit (benchmark::kMicrosecond);
BENCHMARK (StateReader_NotesNearTheSizeCapCut)->Unit (benchmark::kMicrosecond);
BENCHMARK (StateReader_LargestTreeTheCapsAdmit)->Unit (benchmark::kMicrosecond);
BENCHMARK (StateReader_RefusedNestingAtTheSizeCap)->Unit (benchmark::kMicrosecond);
