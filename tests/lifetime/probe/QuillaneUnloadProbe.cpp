// A loadable library made of the plug-in's shared code, as the format bundles are, with a few C
// entry points that a test finds with dlsym: make a prepared processor, ask it for a spring
// rebuild as the editor does, run one block, destroy it. The bundles' own entry points give a
// host no way to start a rebuild (only the editor and the presets bar ask for one), so the
// load/unload test drives the processor through these.
#include "QuillaneAudioProcessor.h"
#include "QuillaneIdentifiers.h"

#define QUILLANE_PROBE_API extern "C" __attribute__ ((visibility ("default")))

namespace
{
    struct Probe
    {
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        QuillaneAudioProcessor processor;
        juce::AudioBuffer<float> block;
        juce::MidiBuffer midi;
    };
}

/** A processor prepared at `rate` for blocks of `blockSize`. */
QUILLANE_PROBE_API void* quillaneProbeCreate (double rate, int blockSize)
{
    auto* probe = new Probe();
    probe->block.setSize (2, blockSize);
    probe->processor.setRateAndBufferSizeDetails (rate, blockSize);
    probe->processor.prepareToPlay (rate, blockSize);
    return probe;
}

/** Sets spring 1's echo time and asks for a rebuild, as the editor does. */
QUILLANE_PROBE_API void quillaneProbeRequestRebuild (void* handle, double echoTime)
{
    auto& p = static_cast<Probe*> (handle)->processor;
    p.parameters.state.setProperty (idEchoTime1, echoTime, nullptr);
    p.requestSpringRebuild();
}

/** Runs one silent block under the callback lock. Returns 0 when no rebuild is pending after
    it, 1 while the output fades out for one, 2 in the rebuild phase (faded out, designing). */
QUILLANE_PROBE_API int quillaneProbeProcess (void* handle)
{
    auto& probe = *static_cast<Probe*> (handle);
    auto& p = probe.processor;
    probe.block.clear();
    {
        const juce::ScopedLock sl (p.getCallbackLock());
        p.processBlock (probe.block, probe.midi);
    }

    if (! p.rebuildRequested.load())
        return 0;

    return p.fadeGain.load() <= 0.0f ? 2 : 1;
}

QUILLANE_PROBE_API void quillaneProbeDestroy (void* handle)
{
    delete static_cast<Probe*> (handle);
}
