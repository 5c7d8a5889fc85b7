// How long the output goes on after a full-scale input stops, searched over the dials and the
// four rates, against the tail length the host is told.
//
// The tail ends when the springs fall asleep: from then on they output exact zeros and the
// interpolators drain within milliseconds. A spring sleeps once its falling level tracker, fed by
// its first output, sinks below 1e-5, so the tail is long where the modes decay slowly and ring
// loudly at the end of the input.
//
// Dials held at their longest-ringing end, because each moves every mode one way:
// - damping 0 and tone 100: a mode's decay rate grows with damping and, through the high-mode
//   term, with falling tone; nothing else depends on them;
// - all seven bands at +10 dB: the largest weights, so the loudest output for the same decay;
// - predelay 100 ms: the springs hear the input's end that much later;
// - spring level 100 and balance 0: both springs at full level. The input level scales only the
//   dry signal, which ends with the input.
// Searched: the spring settings (cutoff, echo time, spread), which reshape the modes; drive,
// which reshapes the input; boing, which moves the modes; the rate.
//
// The input is a full-scale square wave at the frequency of the mode that rings longest, held
// for six seconds (five time constants of the slowest modes, so the mode reaches its full swing).
// At damping 0 a mode's band is a fraction of a hertz wide, so a periodic input tuned to it builds
// that mode up by its Q (about 10^4 here), while a noise burst spreads the same power over some
// 1500 modes and an impulse gives each mode one small kick; and for a given peak level a square
// carries the most of its fundamental (4/pi of a sine's). At the worst corner a full-scale impulse
// leaves 7.7 s of tail, a two-second noise burst 13.1 s, a sine at the mode 17.7 s and the square
// 18.0 s. The search measures the others there as well and takes the longest of all.

#include "EngineProcessorFixture.h"
#include "SanitizedBuild.h"

#include <complex>
#include <cstdio>

using namespace enginetest;

namespace
{
    // The sanitizer builds check memory and threads, not the bound: the same search, coarser.
    constexpr bool reducedSearch = QUILLANE_SANITIZED;

    constexpr double pi = juce::MathConstants<double>::pi;

    struct Corner
    {
        double rate = 44100.0;
        float cutoff = 3.0f, echo = 0.0f;
        bool spread = false;
        float boing = 0.0f, drive = 0.0f;
        float damping = 0.0f, tone = 100.0f, bands = 10.0f, predelay = 100.0f;
    };

    juce::String describe (const Corner& c)
    {
        return juce::String (c.rate) + " Hz, cutoff " + juce::String (c.cutoff) + ", echo " + juce::String (c.echo)
             + (c.spread ? ", spread" : "") + ", boing " + juce::String (c.boing) + ", drive " + juce::String (c.drive)
             + ", damping " + juce::String (c.damping) + ", tone " + juce::String (c.tone) + ", bands "
             + juce::String (c.bands) + ", predelay " + juce::String (c.predelay);
    }

    enum class Input { tunedSquare, tunedSine, noiseBurst, impulse };

    const char* name (Input i)
    {
        switch (i)
        {
            case Input::tunedSquare: return "square at the mode";
            case Input::tunedSine:   return "sine at the mode";
            case Input::noiseBurst:  return "noise burst";
            case Input::impulse:     return "impulse";
        }

        return "";
    }

    /** The mode of a designed spring that a full-scale square at its frequency leaves ringing
        longest, by the mode's own steady-state swing at its first output and its decay. */
    struct RingingMode
    {
        double seconds = -1.0;    // predicted time for that swing to decay to 1e-5
        double hertz = 0.0;
    };

    std::vector<RingingMode> longestRingingModes (const BF_SpringReverb& s, size_t count)
    {
        const double fs = s.getSampleRate(), T = s.getTimeStep();
        std::vector<RingingMode> modes;

        for (int i = 0; i < s.getNumModes(); ++i)
        {
            const double theta = s.getModeFrequencies()[i] * T;
            const double a1 = s.getCoefA1()[i], a2 = s.getCoefA2()[i];

            if (a2 >= 0.0 || theta <= 0.0 || theta >= pi)
                continue;

            const auto z = std::polar (1.0, -theta);
            const double gain = std::abs ((double) s.getCoefB()[i] * s.getInputGain()) / std::abs (1.0 - a1 * z - a2 * z * z);
            const double swing = 4.0 / pi * gain * std::abs ((double) s.getWeights (0)[i]) * std::abs (1.0 - z);
            const double decayPerSample = -0.5 * std::log (-a2);

            if (swing > 1.0e-5)
                modes.push_back ({ std::log (swing / 1.0e-5) / decayPerSample / fs, theta * fs / (2.0 * pi) });
        }

        std::sort (modes.begin(), modes.end(), [] (const auto& a, const auto& b) { return a.seconds > b.seconds; });
        modes.resize (std::min (count, modes.size()));
        return modes;
    }

    std::unique_ptr<QuillaneAudioProcessor> preparedAt (const Corner& c)
    {
        auto p = makeProcessor();
        const std::pair<const juce::String*, float> settings[] = {
            { &paramIdDamping, c.damping }, { &paramIdTone, c.tone }, { &paramIdBoing, c.boing },
            { &paramIdDrive, c.drive }, { &paramIdPredelay, c.predelay }, { &paramIdSpringLevel, 100.0f },
            { &paramIdInputLevel, 100.0f }, { &paramIdBalance, 0.0f }, { &paramIdBand0, c.bands },
            { &paramIdBand1, c.bands }, { &paramIdBand2, c.bands }, { &paramIdBand3, c.bands },
            { &paramIdBand4, c.bands }, { &paramIdBand5, c.bands }, { &paramIdBand6, c.bands } };

        for (const auto& [id, value] : settings)
            setParameter (*p, *id, value);

        // Both springs alike; the input is tuned to spring A.
        auto& state = p->parameters.state;
        for (const auto* id : { &idEchoTime1, &idEchoTime2 })
            state.setProperty (*id, (double) c.echo, nullptr);
        for (const auto* id : { &idCutoff1, &idCutoff2 })
            state.setProperty (*id, (double) c.cutoff, nullptr);
        for (const auto* id : { &idSpread1On, &idSpread2On })
            state.setProperty (*id, c.spread ? 1 : 0, nullptr);

        prepare (*p, c.rate, 4096);
        return p;
    }

    /** Seconds from the end of the input to the last non-zero output sample. `mode` picks which
        of the processor's own spring A modes (longest ringing first) a tuned input aims at. */
    double measureTail (const Corner& c, Input input, int mode = 0)
    {
        auto p = preparedAt (c);
        const double hertz = longestRingingModes (TA::springA (*p), (size_t) mode + 1).back().hertz;
        const long inputLength = input == Input::noiseBurst ? (long) (2.0 * c.rate)
                               : input == Input::impulse    ? 1
                                                            : (long) (6.0 * c.rate);
        const long limit = inputLength + (long) (60.0 * c.rate);
        constexpr int blockSize = 4096;

        std::mt19937 rng (5);
        std::uniform_real_distribution<float> full (-1.0f, 1.0f);
        juce::AudioBuffer<float> block (2, blockSize);
        long position = 0, lastSound = -1;

        for (; position < limit; position += blockSize)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                const long n = position + i;
                const double phase = 2.0 * pi * hertz * (double) n / c.rate;
                float x = 0.0f;

                if (n < inputLength)
                {
                    switch (input)
                    {
                        case Input::tunedSquare: x = std::sin (phase) >= 0.0 ? 1.0f : -1.0f; break;
                        case Input::tunedSine:   x = (float) std::sin (phase); break;
                        case Input::noiseBurst:  x = full (rng); break;
                        case Input::impulse:     x = 1.0f; break;
                    }
                }

                block.setSample (0, i, x);
                block.setSample (1, i, x);
            }

            render (*p, block, { blockSize });

            for (int i = 0; i < blockSize; ++i)
                if (block.getSample (0, i) != 0.0f || block.getSample (1, i) != 0.0f)
                    lastSound = position + i;

            // A resting chain stays silent; with drive the chain never rests, but asleep springs
            // give zeros and what is left drains long before a second of silence.
            const bool asleep = ! TA::springA (*p).isActive() && ! TA::springB (*p).isActive();

            if (position + blockSize > inputLength
                && (TA::chainResting (*p) || (asleep && position + blockSize - lastSound > (long) c.rate)))
                break;
        }

        EXPECT_LT (position, limit) << "no silence within a minute: " << describe (c) << ", " << name (input);
        return (double) (lastSound + 1 - inputLength) / c.rate;
    }
}

//==============================================================================
TEST (ProcessorTail, ReportedTailCoversTheLongestRingOutAndNotByMuchMore)
{
    makeProcessor();   // writes the factory presets, so every processor below starts alike

    // Coarse: every spring setting on a grid at both internal rates, judged by its designed modes
    // alone, which takes no audio.
    struct Candidate { Corner corner; double predicted; };
    std::vector<Candidate> candidates;
    auto spring = std::make_unique<BF_SpringReverb>();
    const float cutoffStep = reducedSearch ? 0.5f : 0.25f, echoStep = reducedSearch ? 0.25f : 0.125f;

    for (const double rate : { 44100.0, 48000.0 })
        for (float cutoff = 3.0f; cutoff <= 6.0f; cutoff += cutoffStep)
            for (float echo = 0.0f; echo <= 1.0f; echo += echoStep)
                for (const bool spread : { false, true })
                {
                    spring->setSampleRate (rate == 44100.0);
                    spring->buildModes (echo, cutoff, spread);
                    spring->applyBoing (0.0);
                    spring->updateDecay (0.0, 100.0);

                    for (int band = 0; band < 7; ++band)
                        spring->setBandGain (band, 10.0f);

                    Corner c;
                    c.rate = rate;
                    c.cutoff = cutoff;
                    c.echo = echo;
                    c.spread = spread;
                    candidates.push_back ({ c, longestRingingModes (*spring, 1).front().seconds });
                }

    std::sort (candidates.begin(), candidates.end(), [] (const auto& a, const auto& b) { return a.predicted > b.predicted; });

    // Refine: the most promising settings through the processor, then everything else around the
    // worst of them.
    Corner worst;
    double longest = -1.0;
    juce::String found;

    const auto tryCorner = [&] (const Corner& c, Input input, int mode = 0)
    {
        const double seconds = measureTail (c, input, mode);
        std::printf ("%6.3f s  %s, %s%s\n", seconds, describe (c).toRawUTF8(), name (input),
                     mode > 0 ? (", mode " + juce::String (mode + 1)).toRawUTF8() : "");

        if (seconds > longest)
        {
            longest = seconds;
            worst = c;
            found = describe (c) + ", " + name (input);
        }

        return seconds;
    };

    // The best few distinct settings; each at the internal rate it rings longest at.
    std::vector<Corner> tried;

    for (const auto& candidate : candidates)
    {
        const auto& c = candidate.corner;
        const auto same = [&c] (const Corner& t) { return t.cutoff == c.cutoff && t.echo == c.echo && t.spread == c.spread; };

        if (tried.size() < (reducedSearch ? 1u : 4u) && std::none_of (tried.begin(), tried.end(), same))
        {
            tried.push_back (c);
            tryCorner (c, Input::tunedSquare);
        }
    }

    const Corner best = worst;
    const double bestSeconds = longest;

    for (const double rate : { 44100.0, 48000.0, 88200.0, 96000.0 })
    {
        if (rate != best.rate)
        {
            auto c = best;
            c.rate = rate;
            tryCorner (c, Input::tunedSquare);
        }
    }

    for (const auto input : { Input::noiseBurst, Input::impulse })
        tryCorner (best, input);

    if (! reducedSearch)
    {
        for (int mode = 1; mode < 3; ++mode)
            tryCorner (best, Input::tunedSquare, mode);

        tryCorner (best, Input::tunedSine);

        const auto varied = [&] (auto change)
        {
            auto c = best;
            change (c);
            return tryCorner (c, Input::tunedSquare);
        };

        varied ([] (Corner& c) { c.boing = 100.0f; });
        varied ([] (Corner& c) { c.boing = 50.0f; });
        varied ([] (Corner& c) { c.drive = 2.0f; });
        varied ([] (Corner& c) { c.drive = 100.0f; });

        // Each dial held at its end, moved away from it, rings shorter.
        EXPECT_LT (varied ([] (Corner& c) { c.damping = 10.0f; }), bestSeconds);
        EXPECT_LT (varied ([] (Corner& c) { c.tone = 0.0f; }), bestSeconds);
        EXPECT_LT (varied ([] (Corner& c) { c.bands = 5.0f; }), bestSeconds);
    }

    std::printf ("longest: %.3f s at %s\n", longest, found.toRawUTF8());
    RecordProperty ("longestTailSeconds", juce::String (longest, 3).toStdString());
    RecordProperty ("worstCorner", found.toStdString());

    auto p = makeProcessor();
    EXPECT_GE (p->getTailLengthSeconds(), longest) << found;
    EXPECT_LE (p->getTailLengthSeconds(), 1.5 * longest) << found;
}
