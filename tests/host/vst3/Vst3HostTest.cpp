// The built VST3 bundle, loaded the way a VST3 host loads it (JUCE's VST3 hosting).
#include "Vst3HostFixture.h"

using namespace vst3host;

//==============================================================================
TEST_F (Vst3Host, ScanFindsTheProductAsAReverbEffect)
{
    // Each field is compared with a literal, so a change to the product's name, version or
    // category fails here until the matching line changes too.
    EXPECT_EQ (description.name, "Quillane");
    EXPECT_EQ (description.manufacturerName, "Brackenfold");
    EXPECT_EQ (description.version, "3.1.7");
    EXPECT_EQ (description.category, "Fx|Reverb");
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, 2);
    EXPECT_EQ (description.numOutputChannels, 2);
}

TEST_F (Vst3Host, InstanceListsFifteenParametersAndTheHostsBypass)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);

    // The order counts as much as the names: each entry is compared with the parameter at the same
    // index, so two parameters changing places fails even though both still exist.
    const juce::StringArray expected { "Input level", "Spring level", "Balance", "Damping", "Tone", "Boing", "Drive",
                                       "Predelay", "Band0", "Band1", "Band2", "Band3", "Band4", "Band5", "Band6" };
    const auto parameters = instance->getParameters();
    // The 15 names above plus the host's bypass. This stops the test on a wrong count, before the
    // loop and parameters[15] index into the list.
    ASSERT_EQ (parameters.size(), 16);

    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ (parameters[i]->getName (100), expected[i]) << i;

    auto* bypass = instance->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    // The same object, not just an equal name: the bypass comes last, after indices 0 to 14.
    EXPECT_EQ (bypass, parameters[15]);

    EXPECT_EQ (instance->getName(), "Quillane");
    EXPECT_NEAR (instance->getTailLengthSeconds(), 20.0, 1.0e-3);   // the processor's measured bound
    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
}

// A disabled bus is not a layout in VST3 (hosts deactivate buses instead), so it is not asked here.
TEST_F (Vst3Host, OnlyMonoToMonoAndStereoToStereoAreAccepted)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);

    using Set = juce::AudioChannelSet;
    const struct { const char* label; Set in, out; bool accepted; } cases[] {
        { "mono to mono",       Set::mono(),          Set::mono(),          true },
        { "stereo to stereo",   Set::stereo(),        Set::stereo(),        true },
        { "mono to stereo",     Set::mono(),          Set::stereo(),        false },
        { "stereo to mono",     Set::stereo(),        Set::mono(),          false },
        { "5.1 to 5.1",         Set::create5point1(), Set::create5point1(), false },
        { "quad to quad",       Set::quadraphonic(),  Set::quadraphonic(),  false },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        // This only asks about the layout and does not apply it, so one instance serves all the
        // cases and their order does not matter.
        EXPECT_EQ (instance->checkBusesLayoutSupported (layout), c.accepted) << c.label;
    }
}

// A child process renders a burst to a file, then the loaded bundle renders the same burst here.
// The samples are compared with no tolerance, so rate, block size, input and length have to agree
// on both sides.
TEST_F (Vst3Host, RenderMatchesTheInProcessProcessorSampleForSample)
{
    // A first instance writes the factory presets into the fresh HOME, so the reference render
    // and the measured instance both start from a processor that finds its presets in place.
    load().reset();

    const auto in = home.file ("in.wav");
    const auto reference = home.file ("reference.wav");
    ASSERT_TRUE (hosting::writeWav (in, hosting::makeBurst (2, rate, 0.2, 0.5), rate));

    const auto run = hosting::runProcess ({ QUILLANE_HOST_EXE, "render", in.getFullPathName(), reference.getFullPathName(),
                                            "--block", juce::String (blockSize) });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto expected = hosting::readWav (reference);
    ASSERT_TRUE (expected.ok);

    auto instance = load();
    ASSERT_NE (instance, nullptr);
    instance->setRateAndBufferSizeDetails (rate, blockSize);
    instance->prepareToPlay (rate, blockSize);

    // The input with silence after it for as long as quillane-host rendered the tail.
    auto audio = hosting::makeBurst (2, rate, 0.2, 0.5);
    // Holds only if the reference has a tail after the burst; a shorter one would make the resize
    // below cut the input.
    ASSERT_GT (expected.samples.getNumSamples(), audio.getNumSamples());
    // The two flags keep the burst and zero the added samples. Without the second, the tail would
    // be fed whatever the new memory held.
    audio.setSize (2, expected.samples.getNumSamples(), true, true);

    renderInBlocks (*instance, audio);
    instance->releaseResources();

    int mismatches = 0;
    float worst = 0.0f;

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (audio.getSample (ch, i) != expected.samples.getSample (ch, i))
            {
                ++mismatches;
                // Only for the failure message: it tells a rounding difference from a wholly
                // different sound.
                worst = juce::jmax (worst, std::abs (audio.getSample (ch, i) - expected.samples.getSample (ch, i)));
            }

    EXPECT_EQ (mismatches, 0) << "largest difference " << worst;
    // Two silent renders would also match, so the output has to be audible as well.
    EXPECT_GT (audio.getMagnitude (0, audio.getNumSamples()), 0.01f);
}

TEST_F (Vst3Host, StateRoundTripsThroughTheHostsStatePath)
{
    auto source = load();
    ASSERT_NE (source, nullptr);

    const auto parameters = source->getParameters();
    ASSERT_GE (parameters.size(), 15);

    // Steps of 0.05 from 0.13 to 0.83 (0.13 + 0.05 * 14) give each parameter its own value, so two
    // that swapped places in the state would show. The bypass at index 15 is left alone.
    for (int i = 0; i < 15; ++i)
        parameters[i]->setValueNotifyingHost (0.13f + 0.05f * (float) i);   // none of them a default

    // Hosts hand parameter changes to the processor with the next block.
    source->prepareToPlay (rate, blockSize);
    juce::AudioBuffer<float> silence (2, blockSize);
    silence.clear();
    // One block is enough to deliver the changes, and it has to run before the state is read.
    renderInBlocks (*source, silence);

    juce::MemoryBlock state;
    source->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    auto restored = load();
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (state.getData(), (int) state.getSize());

    const auto restoredParameters = restored->getParameters();

    for (int i = 0; i < 15; ++i)
    {
        EXPECT_NEAR (restoredParameters[i]->getValue(), parameters[i]->getValue(), 1.0e-6f) << parameters[i]->getName (100);
        // Had the changes never arrived, both instances could sit at their defaults and pass the
        // comparison above; this rules that out.
        EXPECT_NE (restoredParameters[i]->getValue(), parameters[i]->getDefaultValue()) << parameters[i]->getName (100);
    }

    juce::MemoryBlock again;
    restored->getStateInformation (again);
    // Compares size and bytes: saving what was just restored has to reproduce the chunk exactly,
    // though this instance was never prepared and ran no block.
    EXPECT_EQ (again, state);
}
