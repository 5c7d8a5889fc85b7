// Writes the impulse response of one spring at the default settings as a stereo WAV
// file, so the model can be heard on its own: spring-demo [output.wav]

#include "BF_SpringReverb.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
    // Shifting picks out the low byte first, so the output is little-endian, as RIFF needs,
    // whatever the machine's own byte order. 22050 is 0x5622 and comes out as 22 56 00 00.
    void putU32 (std::vector<uint8_t>& out, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            out.push_back ((uint8_t) (v >> (8 * i)));
    }

    void putU16 (std::vector<uint8_t>& out, uint16_t v)
    {
        out.push_back ((uint8_t) v);
        out.push_back ((uint8_t) (v >> 8));
    }

    void putTag (std::vector<uint8_t>& out, const char* tag)
    {
        // Copies exactly four characters and no terminator, so a tag must be at least four long;
        // "fmt " needs its trailing space.
        out.insert (out.end(), tag, tag + 4);
    }

    /** Builds a 32-bit float, two-channel RIFF/WAVE image of interleaved samples. */
    std::vector<uint8_t> makeFloatWav (const std::vector<float>& interleaved, uint32_t rate)
    {
        const uint32_t dataBytes = (uint32_t) (interleaved.size() * sizeof (float));
        std::vector<uint8_t> out;
        out.reserve (44 + dataBytes);

        putTag (out, "RIFF");
        // The RIFF size leaves out its own tag and size field: the 44-byte header less those 8
        // bytes is 36.
        putU32 (out, 36 + dataBytes);
        putTag (out, "WAVE");
        putTag (out, "fmt ");
        putU32 (out, 16);
        putU16 (out, 3);            // IEEE float
        putU16 (out, 2);
        putU32 (out, rate);
        // Bytes per second: 22050 frames of two 4-byte samples make 176400.
        putU32 (out, rate * 2 * 4);
        putU16 (out, 2 * 4);
        putU16 (out, 32);
        putTag (out, "data");
        putU32 (out, dataBytes);

        for (float v : interleaved)
        {
            uint32_t bits;
            static_assert (sizeof bits == sizeof v, "float must be 32 bits");
            // Copying the bytes reads the float's bit pattern without breaking the aliasing rules
            // that a pointer cast would.
            std::memcpy (&bits, &v, sizeof bits);
            putU32 (out, bits);
        }

        return out;
    }
}

int main (int argc, char** argv)
{
    const char* path = argc > 1 ? argv[1] : "spring-impulse.wav";
    constexpr uint32_t rate = 22050;
    // Four seconds, or 88200 frames, which become 705600 bytes of sample data.
    constexpr int length = (int) rate * 4;

    auto spring = std::make_unique<BF_SpringReverb>();
    spring->setSampleRate (true);
    spring->buildModes (0.8, 5.5, false);

    // The order the processor pushes parameters after every design.
    spring->applyBoing (90.0);
    spring->updateDecay (50.0, 80.0);
    const float bands[] = { -5.0f, -2.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f };
    // The bound must match the length of bands; a larger one would read past the array.
    for (int b = 0; b < 7; ++b)
        spring->setBandGain (b, bands[b]);

    std::vector<float> interleaved;
    interleaved.reserve ((size_t) length * 2);
    float peak = 0.0f;

    for (int t = 0; t < length; ++t)
    {
        float out0 = 0.0f, out1 = 0.0f;
        // Only the first sample is non-zero, so all later output is the spring's own ringing.
        spring->processSample (t == 0 ? 0.5f : 0.0f, out0, out1);
        interleaved.push_back (out0);
        interleaved.push_back (out1);
        // The peak is only reported; the samples are written unscaled.
        peak = std::max ({ peak, std::fabs (out0), std::fabs (out1) });
    }

    const auto wav = makeFloatWav (interleaved, rate);
    FILE* file = std::fopen (path, "wb");

    if (file == nullptr || std::fwrite (wav.data(), 1, wav.size(), file) != wav.size())
    {
        std::fprintf (stderr, "spring-demo: could not write %s\n", path);
        if (file != nullptr)
            std::fclose (file);
        return 1;
    }

    // Buffered data may reach the disk only at closing, so a full disk can first show up here.
    if (std::fclose (file) != 0)
    {
        std::fprintf (stderr, "spring-demo: could not write %s\n", path);
        return 1;
    }

    std::printf ("spring-demo: wrote %s: %d modes, %.1f s of stereo float at %u Hz, peak %.4f\n",
                 path, spring->getNumModes(), (double) length / rate, (unsigned) rate, (double) peak);
    return 0;
}
