// Host-thread automation and state flushes while the window is open: no component is touched off
// the message thread, and the views catch up once the message thread runs.
#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include "EditorWindowTestAccess.h"
#include "QuillaneIdentifiers.h"

TEST (ConcurrentEditor, HostAutomationReachesTheViewsThroughTheMessageThread)
{
    PresetsTestHome home;
    QuillaneAudioProcessor processor;
    QuillaneAudioProcessorEditor editor (processor, processor.parameters);
    QuillaneAudioProcessorEditorTestAccess access { editor };
    processor.parameters.state.setProperty (idCurrentPreset, 1, nullptr);   // a preset file is loaded
    ASSERT_FALSE (access.presetsBar().isPresetModified());

    auto* balance = processor.parameters.getParameter (paramIdBalance);
    auto* band3 = processor.parameters.getParameter (paramIdBand3);
    std::atomic<bool> done { false };

    std::thread host ([&]
    {
        for (int i = 0; i < 3000; ++i)
        {
            balance->setValueNotifyingHost ((float) (i % 101) / 100.0f);
            band3->setValueNotifyingHost ((float) (i % 37) / 36.0f);
            // A host saving the state: the parameter tree writes the values into the state tree
            // on this thread, which reaches the window's tree listener here too.
            if (i % 250 == 0)
                processor.parameters.copyState();
        }
        balance->setValueNotifyingHost (balance->convertTo0to1 (-0.5f));
        band3->setValueNotifyingHost (band3->convertTo0to1 (-20.0f));
        processor.parameters.copyState();
        done.store (true);
    });

    // The message thread keeps running its timers and painting the window meanwhile, so a view
    // written from the host thread would be read here at the same time.
    juce::Image image (juce::Image::ARGB, 800, 360, true);
    while (! done.load())
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        juce::Graphics g (image);
        editor.paintEntireComponent (g, true);
    }
    host.join();

    juce::MessageManager::getInstance()->runDispatchLoopUntil (150);   // a few 43 ms ticks

    EXPECT_NEAR (access.springView (1).getBrightness(), 1.0f, 1e-4f);
    EXPECT_NEAR (access.springView (2).getBrightness(), 0.2f + 0.8f * 0.5f, 1e-4f);
    EXPECT_NEAR (access.eqView().bandGains[3], 0.0f, 1e-5f);
    EXPECT_NEAR (access.balanceSlider().getValue(), -0.5, 1e-6);
    EXPECT_TRUE (access.presetsBar().isPresetModified());
}

TEST (ConcurrentEditor, CurrentPresetWrittenOffTheMessageThreadRefreshesLater)
{
    PresetsTestHome home;
    QuillaneAudioProcessor processor;
    QuillaneAudioProcessorEditor editor (processor, processor.parameters);
    QuillaneAudioProcessorEditorTestAccess access { editor };

    auto state = processor.parameters.state;
    state.setProperty (idEchoTime1, 0.125, nullptr);
    access.springView (1).echoTime = -1.0f;

    std::thread other ([&] { state.setProperty (idCurrentPreset, 9, nullptr); });
    other.join();
    EXPECT_EQ (access.springView (1).echoTime, -1.0f);   // nothing touched from the other thread

    juce::MessageManager::getInstance()->runDispatchLoopUntil (120);
    EXPECT_FLOAT_EQ (access.springView (1).echoTime, 0.125f);
}
