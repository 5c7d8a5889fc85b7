// The editor in a real top-level window on the display: fixed size, a screenshot, and repeated
// opening and closing while the audio thread runs.
#include <gtest/gtest.h>
#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <thread>
#include "EditorWindowTestAccess.h"
#include "QuillaneColours.h"

namespace
{
    /** Xvfb runs no window manager, so nobody has created the window-manager atoms that JUCE
        only looks up (never creates) when it opens its display; it then sets a property named
        by atom 0 and Xlib aborts the program. Creating them before main, through libX11 loaded
        the way JUCE loads it, gives the test the same display a desktop session has. The
        connection stays open: Xvfb resets, atoms and all, when its last client goes. */
    struct WindowManagerAtoms
    {
        WindowManagerAtoms()
        {
            if (std::getenv ("DISPLAY") == nullptr)
                return;
            auto* lib = dlopen ("libX11.so.6", RTLD_NOW);
            if (lib == nullptr)
                return;
            using OpenDisplay = void* (*) (const char*);
            using InternAtom = unsigned long (*) (void*, const char*, int);
            auto openDisplay = (OpenDisplay) dlsym (lib, "XOpenDisplay");
            auto internAtom = (InternAtom) dlsym (lib, "XInternAtom");
            closeDisplay = (CloseDisplay) dlsym (lib, "XCloseDisplay");
            if (openDisplay == nullptr || internAtom == nullptr || closeDisplay == nullptr)
                return;
            display = openDisplay (nullptr);
            if (display != nullptr)
                for (auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                    "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                                    "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE_NORMAL", "_MOTIF_WM_HINTS",
                                    "_NET_WM_ALLOWED_ACTIONS", "_NET_FRAME_EXTENTS", "_NET_WORKAREA" })
                    internAtom (display, name, 0);
        }

        ~WindowManagerAtoms()
        {
            if (display != nullptr)
                closeDisplay (display);
        }

        using CloseDisplay = int (*) (void*);
        CloseDisplay closeDisplay = nullptr;
        void* display = nullptr;
    };

    WindowManagerAtoms windowManagerAtoms;

    /** A label of the window, found in the screenshot as it looks drawn whole, alone on black in
        the window's default font at its height: its text pixels match pixel for pixel. A label cut
        short, with or without an ellipsis, would differ in its last letters. */
    void expectLabelWhole (const juce::Image& shot, const juce::String& text, float height, juce::Rectangle<int> box)
    {
        SCOPED_TRACE (text.toStdString());
        juce::Image whole (juce::Image::ARGB, shot.getWidth(), shot.getHeight(), true);
        {
            juce::Graphics g (whole);
            g.fillAll (juce::Colours::black);
            g.setColour (textColour);
            g.setFont (juce::Font (height));
            g.drawText (text, box.withWidth (box.getWidth() + 100), juce::Justification::left, false);
        }
        const auto isText = [] (juce::Colour c) { return c.getBlue() > 100; };
        int textPixels = 0, differing = 0;
        const auto area = box.expanded (2);
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                textPixels += isText (whole.getPixelAt (x, y)) ? 1 : 0;
                differing += isText (whole.getPixelAt (x, y)) != isText (shot.getPixelAt (x, y)) ? 1 : 0;
            }
        EXPECT_GT (textPixels, 50);
        EXPECT_LE (differing, 2);
    }

    void runMessageLoopFor (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    /** What a host does with a plug-in's editor: a window around it, resizable only when the
        editor says so. */
    struct HostWindow : public juce::DocumentWindow
    {
        explicit HostWindow (juce::AudioProcessorEditor& editor)
            : DocumentWindow ("Quillane", juce::Colours::black, 0, false)
        {
            setUsingNativeTitleBar (false);   // Xvfb runs no window manager to draw one
            setContentNonOwned (&editor, true);
            setResizable (editor.isResizable(), false);
            // Editor tests run in parallel on one display: this window must not take the
            // keyboard focus from another test's window, nor lie over it or under the pointer.
            setTopLeftPosition (900, 620);
            addToDesktop (getDesktopWindowStyleFlags() | juce::ComponentPeer::windowIgnoresKeyPresses);
            setVisible (true);
        }

        ~HostWindow() override { clearContentComponent(); }
    };

    /** Runs blocks through the processor under its callback lock, as a host's audio thread does. */
    struct AudioThread
    {
        explicit AudioThread (QuillaneAudioProcessor& p) : processor (p)
        {
            processor.setPlayConfigDetails (2, 2, 48000.0, 512);
            processor.prepareToPlay (48000.0, 512);
            thread = std::thread ([this] { run(); });
        }

        ~AudioThread()
        {
            running.store (false);
            thread.join();
            processor.releaseResources();
        }

        void run()
        {
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            float phase = 0.0f;
            while (running.load())
            {
                for (int n = 0; n < 512; ++n, phase += 0.05f)
                    buffer.setSample (0, n, 0.5f * std::sin (phase)), buffer.setSample (1, n, 0.25f * std::sin (phase));
                {
                    const juce::ScopedLock sl (processor.getCallbackLock());
                    processor.processBlock (buffer, midi);
                }
                ++blocks;
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }
        }

        QuillaneAudioProcessor& processor;
        std::atomic<bool> running { true };
        std::atomic<int> blocks { 0 };
        std::thread thread;
    };
}

TEST (EditorScreenshot, OpensAtFixedSizeAndCapturesAScreenshot)
{
    PresetsTestHome home;
    QuillaneAudioProcessor processor;
    AudioThread audio (processor);

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    ASSERT_NE (dynamic_cast<QuillaneAudioProcessorEditor*> (editor.get()), nullptr);
    {
        HostWindow window (*editor);
        runMessageLoopFor (400);

        ASSERT_NE (editor->getPeer(), nullptr);
        EXPECT_TRUE (editor->isShowing());
        EXPECT_FALSE (editor->isResizable());
        EXPECT_FALSE (window.isResizable());
        EXPECT_EQ (editor->resizableCorner, nullptr);
        EXPECT_EQ ((window.getPeer()->getStyleFlags() & juce::ComponentPeer::windowIsResizable), 0);
        EXPECT_EQ (editor->getBounds().getWidth(), 800);
        EXPECT_EQ (editor->getBounds().getHeight(), 360);
        EXPECT_EQ (window.getContentComponent()->getWidth(), 800);

        const auto shot = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        EXPECT_EQ (shot.getWidth(), 800);
        EXPECT_EQ (shot.getHeight(), 360);
        // The bottom bar's labels, whose boxes leave the least room.
        expectLabelWhole (shot, "Input", 16.0f, { 225, 319, 50, 28 });
        expectLabelWhole (shot, "Springs", 16.0f, { 530, 319, 50, 28 });
        expectLabelWhole (shot, "Pre-delay", 16.0f, { 345, 319, 55, 28 });

        const auto file = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                              .getParentDirectory().getChildFile ("editor.png");
        file.deleteFile();
        {
            juce::FileOutputStream out (file);
            ASSERT_TRUE (out.openedOk());
            juce::PNGImageFormat png;
            ASSERT_TRUE (png.writeImageToStream (shot, out));
        }
        const auto back = juce::ImageFileFormat::loadFrom (file);
        EXPECT_EQ (back.getWidth(), 800);
        EXPECT_EQ (back.getHeight(), 360);
    }
    editor.reset();
    EXPECT_EQ (processor.getActiveEditor(), nullptr);
    EXPECT_GT (audio.blocks.load(), 0);
}

TEST (EditorScreenshot, OpensAndClosesTwentyTimesWhileProcessing)
{
    PresetsTestHome home;
    QuillaneAudioProcessor processor;
    AudioThread audio (processor);
    const auto desktopComponents = juce::Desktop::getInstance().getNumComponents();
    const auto blocksBefore = audio.blocks.load();

    for (int i = 0; i < 20; ++i)
    {
        SCOPED_TRACE (i);
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        {
            HostWindow window (*editor);
            runMessageLoopFor (60);   // a tick or so of the meter timer with blocks arriving
            EXPECT_TRUE (editor->isShowing());
        }
        editor.reset();
        EXPECT_EQ (processor.getActiveEditor(), nullptr);
        EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), desktopComponents);
    }
    runMessageLoopFor (50);   // messages posted to closed windows must find nothing to touch
    EXPECT_GT (audio.blocks.load(), blocksBefore);   // the audio thread ran all along
}
