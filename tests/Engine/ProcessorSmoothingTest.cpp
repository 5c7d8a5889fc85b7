// Parameter smoothing: speeds per rate, the no-final-jump rule, and snapping.

#include "EngineProcessorFixture.h"

using namespace enginetest;

// Periods are counted in samples and stay the same at each rate, so only the step shrinks as the
// rate rises. Slot 2 moves 0.0012093727 every 8 samples at 44.1 kHz and about 0.00055556 at 96
// kHz; both come to about 6.667 units per second.
TEST (ProcessorSmoothing, StepsAndPeriodsGiveTheSameSpeedAtEveryRate)
{
    // Smoother slot, period, step at 44.1 kHz.
    struct Row { int slot; int period; float step44k; };
    const Row rows[] = { { 0, 16, 0.12093726f }, { 1, 16, 0.12093726f }, { 2, 8, 0.0012093727f },
                         { 3, 4, 0.045351475f }, { 4, 1, 0.0074829934f }, { 5, 64, 0.48374903f },
                         { 6, 64, 0.48374903f }, { 7, 64, 0.48374903f }, { 8, 1, 0.0034013605f },
                         { 10, 1, 0.0034013605f }, { 11, 4, 0.013605442f }, { 14, 4, 0.013605442f } };

    for (double rate : { 44100.0, 96000.0 })
    {
        auto p = makePrepared (rate, 512);

        for (const auto& r : rows)
        {
            const auto& s = TA::smoother (*p, r.slot);
            EXPECT_EQ (s.period, r.period) << r.slot;
            EXPECT_FLOAT_EQ (s.step, r.step44k * (float) (44100.0 / rate)) << r.slot << " at " << rate;
            EXPECT_EQ (s.counter, 0);
        }
    }
}

// Exact equality matters here: a smoother that began at zero or at a default would ramp audibly
// after prepare. Band n sits in slot 8 + n, as the rows for bands 0, 4 and 6 show.
TEST (ProcessorSmoothing, SmoothersStartOnTheirParameters)
{
    auto p = makePrepared (48000.0, 256, false, { { paramIdDamping, 12.5f }, { paramIdBand4, -7.0f },
                                                  { paramIdBalance, 0.3f } });
    const std::pair<int, const juce::String*> slots[] = {
        { 0, &paramIdInputLevel }, { 1, &paramIdSpringLevel }, { 2, &paramIdBalance }, { 3, &paramIdDrive },
        { 4, &paramIdPredelay }, { 5, &paramIdDamping }, { 6, &paramIdTone }, { 7, &paramIdBoing },
        { 8, &paramIdBand0 }, { 12, &paramIdBand4 }, { 14, &paramIdBand6 } };

    for (const auto& [slot, id] : slots)
        EXPECT_EQ (TA::smoother (*p, slot).current, parameterValue (*p, *id)) << *id;
}

// From 90 to 100 in steps of 0.12093726, 82 moves reach about 99.917 and leave less than one step,
// so the smoother stops there. 82 moves of 16 samples end at sample 1312; rounding in each float
// addition explains the last digits.
TEST (ProcessorSmoothing, InputLevelJumpStopsShortOfTheTarget)
{
    auto p = makePrepared (44100.0, 512);
    setParameter (*p, paramIdInputLevel, 100.0f);

    int moves = 0, lastMove = 0;
    float previous = TA::smoother (*p, 0).current;
    ASSERT_EQ (previous, 90.0f);

    for (int n = 1; n <= 3000; ++n)
    {
        // One sample per block lets each move be dated exactly, and shows that the period counter
        // carries over from block to block.
        renderConstant (*p, 2, 1, 0.0f);
        const float now = TA::smoother (*p, 0).current;

        if (now != previous)
        {
            ++moves;
            lastMove = n;
            EXPECT_EQ (n % 16, 0) << "moves only every 16 samples";
        }

        previous = now;
    }

    EXPECT_EQ (moves, 82);
    EXPECT_EQ (lastMove, 1312);
    EXPECT_NEAR (previous, 99.91655f, 1.0e-4f);
    EXPECT_LT (previous, 100.0f);
}

TEST (ProcessorSmoothing, DifferenceSmallerThanTheStepIsNotFollowed)
{
    // The parameter's own grid is 0.01, so put the smoothed balance 0.001 off its target
    // (less than the 0.0012 step) instead.
    auto p = makePrepared (44100.0, 512, false, { { paramIdBalance, 0.2f } });
    TA::smoother (*p, 2).current = parameterValue (*p, paramIdBalance) - 0.001f;
    const float before = TA::smoother (*p, 2).current;
    // 4096 samples hold 512 periods of 8, so the smoother has many chances to move and must
    // decline each one.
    renderConstant (*p, 2, 4096, 0.0f);
    EXPECT_EQ (TA::smoother (*p, 2).current, before);
}
