// The built VST3 driven the way hosts drive it, through JUCE's VST3 hosting: every supported
// rate, fixed and random block sizes, mono and stereo, preparing again, resetting, releasing
// and bypassing (the host's bypass parameter) mid-stream.
//
// The partition into blocks does not change the sound: the springs' turns run over the whole
// stream, and only the level smoothers read their targets once per block. So with steady
// parameters every partition gives the bits of any other, through the wrapper too.
//
// Spring detuning is drawn afresh at every design (each activation), so instances are compared
// only after the same sequence of prepare/release/reset calls.
#include "Vst3HostFixture.h"
#include <random>

using namespace vst3host;

namespace
{
constexpr double supportedRates[] { 44100.0, 48000.0, 88200.0, 96000.0 };

// Far above anything half-scale noise gives through the default chain; a broken recursion
// shows up as inf/NaN or as a runaway past it.
constexpr float sanePeak = 16.0f;

std::string label (double sampleRate, int size, bool mono)
{
    return (juce::String (sampleRate) + " Hz, block " + juce::String (size) + (mono ? ", mono" : ", stereo")).toStdString();
}

juce::AudioBuffer<float> noise (int channels, int length, int seed, float level = 0.5f)
{
    juce::AudioBuffer<float> b (channels, length);
    juce::Random random (seed);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < length; ++i)
            b.setSample (ch, i, level * (random.nextFloat() * 2.0f - 1.0f));

    return b;
}

juce::AudioBuffer<float> silence (int channels, int length)
{
    juce::AudioBuffer<float> b (channels, length);
    b.clear();
    return b;
}

float peak (const juce::AudioBuffer<float>& b) { return b.getMagnitude (0, b.getNumSamples()); }

/** The first sample index where the two differ on any channel, -1 if none does. */
int firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return 0;

    for (int i = 0; i < a.getNumSamples(); ++i)
        for (int ch = 0; ch < a.getNumChannels(); ++ch)
            if (a.getSample (ch, i) != b.getSample (ch, i))
                return i;

    return -1;
}

bool setLayout (juce::AudioPluginInstance& instance, bool mono)
{
    const auto set = mono ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    return instance.setBusesLayout (layout)
        && instance.getTotalNumInputChannels() == set.size()
        && instance.getTotalNumOutputChannels() == set.size();
}
} // namespace

//==============================================================================
class Vst3HostMatrix : public Vst3Host
{
protected:
    void SetUp() override
    {
        Vst3Host::SetUp();
        // The first instance in a fresh HOME writes the factory presets and so starts from other
        // springs than every later one; load it once so that all measured instances are alike.
        load().reset();
    }

    /** A loaded instance with the layout set and prepared, as a host sets one up. */
    std::unique_ptr<juce::AudioPluginInstance> prepared (double sampleRate, int size, bool mono)
    {
        auto instance = load (sampleRate, size);

        if (instance == nullptr)
            return instance;

        EXPECT_TRUE (setLayout (*instance, mono)) << label (sampleRate, size, mono);
        instance->prepareToPlay (sampleRate, size);
        return instance;
    }

    juce::AudioBuffer<float> renderFresh (const juce::AudioBuffer<float>& input, double sampleRate, int size, bool mono)
    {
        auto out = input;
        auto instance = prepared (sampleRate, size, mono);

        if (instance != nullptr)
            renderInBlocks (*instance, out, size);

        return out;
    }
};

//==============================================================================
TEST_F (Vst3HostMatrix, FixedBlockSizesStayFiniteAndMatchExactly)
{
    int runs = 0;

    for (const double sampleRate : supportedRates)
    {
        for (const bool mono : { false, true })
        {
            const int channels = mono ? 1 : 2;
            const auto input = noise (channels, (int) (0.5 * sampleRate), 5);   // half a second
            const auto reference = renderFresh (input, sampleRate, 4096, mono);

            for (const int size : { 1, 3, 7, 64, 441, 512, 4096 })
            {
                SCOPED_TRACE (label (sampleRate, size, mono));
                auto instance = prepared (sampleRate, size, mono);
                ASSERT_NE (instance, nullptr);
                auto out = input;
                renderInBlocks (*instance, out, size);
                ++runs;

                ASSERT_TRUE (hosting::allFinite (out));
                EXPECT_LT (peak (out), sanePeak);
                EXPECT_GT (peak (out), 0.1f);
                EXPECT_EQ (firstDifference (out, reference), -1);
            }
        }
    }

    RecordProperty ("matrixRuns", runs);
}

TEST_F (Vst3HostMatrix, RandomBlockSizesStayFiniteAndMatchExactly)
{
    std::mt19937 rng (20261227);

    for (const double sampleRate : supportedRates)
    {
        for (const bool mono : { false, true })
        {
            SCOPED_TRACE (label (sampleRate, 0, mono));
            const int channels = mono ? 1 : 2;
            const auto input = noise (channels, (int) sampleRate, 9);   // a second
            const auto reference = renderFresh (input, sampleRate, 4096, mono);

            // Any length from 1 to 4096, as hosts with variable buffers deliver, and the small
            // ones that sample-accurate automation splits give.
            for (const int longest : { 4096, 16 })
            {
                SCOPED_TRACE (longest);
                auto instance = prepared (sampleRate, 4096, mono);
                ASSERT_NE (instance, nullptr);
                auto out = input;
                std::uniform_int_distribution<int> any (1, longest);
                renderPartitioned (*instance, out, [&] { return any (rng); });

                ASSERT_TRUE (hosting::allFinite (out));
                EXPECT_LT (peak (out), sanePeak);
                EXPECT_EQ (firstDifference (out, reference), -1);
            }
        }
    }
}

//==============================================================================
TEST_F (Vst3HostMatrix, PreparingAgainMidStreamStartsCleanAtTheNewSettings)
{
    const struct { double rate1; int block1; double rate2; int block2; bool releaseFirst; } cases[] {
        { 44100.0, 512,  48000.0, 512,  false },
        { 48000.0, 64,   96000.0, 4096, false },
        { 96000.0, 4096, 44100.0, 7,    false },
        { 88200.0, 256,  88200.0, 1024, false },
        { 44100.0, 512,  44100.0, 512,  true },   // the same settings: only the release makes it re-activate
        { 96000.0, 128,  48000.0, 333,  true },
    };

    for (const auto& c : cases)
    {
        for (const bool mono : { false, true })
        {
            SCOPED_TRACE (label (c.rate1, c.block1, mono) + " -> " + label (c.rate2, c.block2, mono)
                          + (c.releaseFirst ? ", released first" : ""));
            const int channels = mono ? 1 : 2;
            auto instance = prepared (c.rate1, c.block1, mono);
            ASSERT_NE (instance, nullptr);

            auto first = noise (channels, 8192, 3);
            renderInBlocks (*instance, first, c.block1);
            ASSERT_TRUE (hosting::allFinite (first));

            if (c.releaseFirst)
                instance->releaseResources();

            instance->prepareToPlay (c.rate2, c.block2);

            const auto input = noise (channels, 16384, 4);
            auto second = input;
            renderInBlocks (*instance, second, c.block2);
            ASSERT_TRUE (hosting::allFinite (second));
            EXPECT_LT (peak (second), sanePeak);
            EXPECT_GT (peak (second), 0.1f) << "the output is not faded";

            // The same calls without the first stream: nothing of it may be left in the sound.
            auto clean = prepared (c.rate1, c.block1, mono);
            ASSERT_NE (clean, nullptr);
            clean->releaseResources();
            clean->prepareToPlay (c.rate2, c.block2);
            auto expected = input;
            renderInBlocks (*clean, expected, c.block2);

            EXPECT_EQ (firstDifference (second, expected), -1);
        }
    }
}

//==============================================================================
TEST_F (Vst3HostMatrix, ResetMidTailSilencesAtOnceAndRestartsLikeAnInstanceThatHeardNothing)
{
    for (const double sampleRate : supportedRates)
    {
        for (const bool mono : { false, true })
        {
            SCOPED_TRACE (label (sampleRate, 512, mono));
            const int channels = mono ? 1 : 2;
            const auto input = noise (channels, 16384, 12);

            auto instance = prepared (sampleRate, 512, mono);
            ASSERT_NE (instance, nullptr);
            auto loud = noise (channels, 16384, 11, 0.8f);
            renderInBlocks (*instance, loud);
            instance->reset();

            // Silent input right after the reset: every state is zero, so is every output sample.
            auto quiet = silence (channels, 8192);
            renderInBlocks (*instance, quiet);
            EXPECT_EQ (peak (quiet), 0.0f);

            auto out = input;
            renderInBlocks (*instance, out);
            ASSERT_TRUE (hosting::allFinite (out));

            // The same calls on an instance that heard only silence before the reset.
            auto fresh = prepared (sampleRate, 512, mono);
            ASSERT_NE (fresh, nullptr);
            auto before = silence (channels, 16384);
            renderInBlocks (*fresh, before);
            fresh->reset();
            auto freshQuiet = silence (channels, 8192);
            renderInBlocks (*fresh, freshQuiet);
            auto expected = input;
            renderInBlocks (*fresh, expected);

            EXPECT_EQ (firstDifference (out, expected), -1);
        }
    }
}

TEST_F (Vst3HostMatrix, ReleasingThenPreparingAgainBehavesLikeTheFirstPrepare)
{
    for (const double sampleRate : { 44100.0, 88200.0 })
    {
        for (const bool mono : { false, true })
        {
            SCOPED_TRACE (label (sampleRate, 256, mono));
            const int channels = mono ? 1 : 2;
            const auto input = noise (channels, 16384, 21);

            auto instance = prepared (sampleRate, 256, mono);
            ASSERT_NE (instance, nullptr);

            for (int round = 0; round < 3; ++round)
            {
                auto out = input;
                renderInBlocks (*instance, out, 256);
                ASSERT_TRUE (hosting::allFinite (out)) << "round " << round;
                EXPECT_LT (peak (out), sanePeak);
                EXPECT_GT (peak (out), 0.1f);
                instance->releaseResources();
                instance->prepareToPlay (sampleRate, 256);
            }
        }
    }
}

//==============================================================================
TEST_F (Vst3HostMatrix, HostBypassPassesTheInputExactlyAndProcessingResumesFinite)
{
    for (const double sampleRate : { 44100.0, 96000.0 })
    {
        for (const bool mono : { false, true })
        {
            SCOPED_TRACE (label (sampleRate, 256, mono));
            const int channels = mono ? 1 : 2;
            auto instance = prepared (sampleRate, 256, mono);
            ASSERT_NE (instance, nullptr);
            auto* bypass = instance->getBypassParameter();
            ASSERT_NE (bypass, nullptr);
            int bypassedBlocks = 0, processedDifferently = 0;

            for (int block = 0; block < 200; ++block)
            {
                // Runs of processed and bypassed blocks of varying length. The host hands the
                // parameter to the plug-in with the next block, so that block is already bypassed.
                const bool bypassed = (block / 7) % 3 == 1;
                bypass->setValueNotifyingHost (bypassed ? 1.0f : 0.0f);

                const auto input = noise (channels, 256, block);
                auto b = input;
                renderInBlocks (*instance, b, 256);

                if (bypassed)
                {
                    ++bypassedBlocks;
                    ASSERT_EQ (firstDifference (b, input), -1) << "block " << block;
                }
                else
                {
                    ASSERT_TRUE (hosting::allFinite (b)) << "block " << block;
                    EXPECT_LT (peak (b), sanePeak) << "block " << block;
                    processedDifferently += firstDifference (b, input) >= 0 ? 1 : 0;
                }
            }

            EXPECT_GT (bypassedBlocks, 50);
            EXPECT_EQ (processedDifferently, 200 - bypassedBlocks) << "every processed block is not the input";
        }
    }
}
