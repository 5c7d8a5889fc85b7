// The presets folder in states a user's machine can be in: something else in the way of the
// folder (as root, permissions stop nothing, so a file where a folder should be stands in for
// a read-only one), a full disk, stray entries, and a folder that vanishes while presets are
// written and read. The processor must come up, play, save and load without crashing, and
// never change or cut short a preset that was already there.

#include "StressFixture.h"

#include "HostileTrees.h"
#include "PresetFiles.h"
#include "PresetsBarTestRig.h"
#include "PresetsTestHome.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace stresstest;

namespace
{
    /** Lowers the file-size limit, so writes past `maxBytes` fail as on a full disk. */
    class StressDiskFull
    {
    public:
        // With `active` false the object does nothing, so a test can declare it for every case.
        // The limit holds for the whole process, not just for the calling thread.
        explicit StressDiskFull (bool active, rlim_t maxBytes = 100) : on (active)
        {
            if (! on)
                return;

            // The signal is ignored before the limit drops, because a write past the limit raises
            // SIGXFSZ, which by default ends the process. Once ignored, the write just returns an
            // error. Only the soft limit is lowered, so the destructor may raise it again without
            // privileges.
            getrlimit (RLIMIT_FSIZE, &previous);
            previousHandler = std::signal (SIGXFSZ, SIG_IGN);
            rlimit limited = previous;
            limited.rlim_cur = maxBytes;
            setrlimit (RLIMIT_FSIZE, &limited);
        }

        ~StressDiskFull()
        {
            if (! on)
                return;

            // Undone in reverse order: the limit goes up first, so no write can meet the low limit
            // with the default signal action back in place.
            setrlimit (RLIMIT_FSIZE, &previous);
            std::signal (SIGXFSZ, previousHandler);
        }

    private:
        bool on;
        // Both saved values mean something only while `on` is true.
        rlimit previous {};
        void (*previousHandler) (int) = nullptr;
    };

    /** Every file under the home with its bytes. */
    std::map<juce::String, juce::MemoryBlock> snapshotFiles (const PresetsTestHome& home)
    {
        // Keyed by full path, so two snapshots can be compared file by file and a lost file shows
        // up as a missing key.
        std::map<juce::String, juce::MemoryBlock> files;

        for (const auto& f : home.findAllFiles())
        {
            juce::MemoryBlock bytes;
            f.loadFileAsData (bytes);
            files[f.getFullPathName()] = bytes;
        }

        return files;
    }

    /** True when every listed preset reads back as a whole parameter tree. */
    bool everyListedPresetIsWhole (const juce::File& folder, juce::String& broken)
    {
        // Stops at the first bad file and names it in `broken`, which is left alone on success. A
        // folder that lists no presets counts as whole.
        for (const auto& f : PresetFiles::listPresetFiles (folder))
        {
            const auto xml = PresetFiles::readPresetFile (f);

            // A file cut short fails here either because it gives no XML or because it lacks some
            // of the 15 children, one for each parameter.
            if (xml == nullptr || xml->getTagName() != idTreeType.toString()
                || xml->getNumChildElements() != 15)
            {
                broken = f.getFileName();
                return false;
            }
        }

        return true;
    }

    int countTemporaryFiles (const PresetsTestHome& home)
    {
        // Searches the whole home, not just the presets folder, so a temporary file left behind by
        // a failed save is found wherever it was put.
        int n = 0;

        for (const auto& f : home.findAllFiles())
            n += f.getFileName().endsWith (".tmp") ? 1 : 0;

        return n;
    }

    // setUp runs before the disk limit is applied and before the case's processor exists, so it
    // can write freely and sees a home without factory presets.
    struct FolderCase
    {
        const char* name;
        std::function<void (const PresetsTestHome&, const juce::ValueTree&)> setUp;
        bool diskFull;
        bool brokenPresetPresent;   // a preset file that is not XML, which loads nothing
    };

    /** Writes a preset of the user's own, made from `state` with another damping. */
    void writeUserPreset (const PresetsTestHome& home, const juce::ValueTree& state, const juce::String& name, float damping)
    {
        // No processor has run in this home yet, so the folder may not exist.
        home.getPresetsFolder().createDirectory();
        // A deep copy, because a ValueTree shares its data and setting the damping would otherwise
        // change the caller's `state` for later cases.
        auto tree = state.createCopy();
        tree.getChildWithProperty ("id", paramIdDamping).setProperty ("value", damping, nullptr);
        // A failed ASSERT leaves only this helper, so the test itself has to look for it with
        // HasFatalFailure.
        ASSERT_TRUE (PresetFiles::writePresetFile (PresetFiles::getPresetFile (home.getPresetsFolder(), name), tree));
    }
}

TEST (StressFiles, BlockedFullOrClutteredFolderNeverCrashesAndKeepsEveryPreset)
{
    // Taken in the suite's home, before any test home exists, so no case starts with factory presets.
    const auto state = prepared (44100.0, 512)->parameters.copyState();

    const FolderCase cases[] = {
        { "a file where the presets folder should be",
          [] (const PresetsTestHome& h, const juce::ValueTree&) { h.getProductFolder().createDirectory(); ASSERT_TRUE (h.getPresetsFolder().replaceWithText ("not a folder")); },
          false, false },
        { "a file where the product folder should be",
          [] (const PresetsTestHome& h, const juce::ValueTree&) { h.getProductFolder().getParentDirectory().createDirectory(); ASSERT_TRUE (h.getProductFolder().replaceWithText ("x")); },
          false, false },
        { "a file where the maker's folder should be",
          [] (const PresetsTestHome& h, const juce::ValueTree&) { h.getHome().getChildFile (".config").createDirectory(); ASSERT_TRUE (h.getProductFolder().getParentDirectory().replaceWithText ("x")); },
          false, false },
        { "a full disk and an empty folder", [] (const PresetsTestHome&, const juce::ValueTree&) {}, true, false },
        { "a full disk and the user's own presets",
          [] (const PresetsTestHome& h, const juce::ValueTree& t) { writeUserPreset (h, t, "Mine", 12.0f); writeUserPreset (h, t, "Theirs", 34.0f); },
          true, false },
        { "a folder named like a preset and a preset that is not XML",
          [] (const PresetsTestHome& h, const juce::ValueTree& t)
          {
              writeUserPreset (h, t, "Mine", 12.0f);
              // A folder with a preset's extension. The file inside belongs to the snapshot, so
              // the later comparison also shows that nobody emptied or replaced the folder.
              const auto stray = h.getPresetsFolder().getChildFile ("Zed.bfpreset");
              ASSERT_TRUE (stray.createDirectory());
              ASSERT_TRUE (stray.getChildFile ("inside.txt").replaceWithText ("keep"));
              ASSERT_TRUE (h.getPresetsFolder().getChildFile ("Broken.bfpreset").replaceWithText ("<APVTSQuillanepluginin damping="));
          },
          false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PresetsTestHome home;
        c.setUp (home, state);
        // Catches an ASSERT that failed inside setUp, which returned from the lambda but not from
        // the test.
        ASSERT_FALSE (HasFatalFailure());
        // An empty home is accepted only with a full disk, since the case with an empty folder
        // deliberately sets nothing up.
        ASSERT_FALSE (home.findAllFiles().isEmpty() && ! c.diskFull) << "the case set itself up";
        // Taken before the processor is made, so it holds only what the case put there and no
        // factory presets.
        const auto before = snapshotFiles (home);

        {
            // Declared before the processor, so it is destroyed after it: construction, saving,
            // loading and destruction all run under the limit, and it is lifted before the second
            // snapshot.
            StressDiskFull full (c.diskFull);
            auto p = std::make_unique<QuillaneAudioProcessor>();
            EXPECT_EQ (p->productFolder, home.getProductFolder().getFullPathName());
            EXPECT_FALSE (p->rebuildRequested.load());
            prepare (*p, 48000.0, 512);

            auto b = noise (2, 24000, 1);
            render (*p, b, { 512 });
            EXPECT_TRUE (allFinite (b));

            // Saving over the user's preset and under a new name, default springs, then every
            // listed preset loaded in turn, with audio running in between.
            p->writePresetFile ("Mine", p->parameters.copyState());
            p->writePresetFile ("New one", p->parameters.copyState());
            p->loadDefaultSprings();
            // The default springs ask for a rebuild, which has to finish before the presets are
            // loaded one by one.
            EXPECT_TRUE (renderUntilIdle (*p, 2, 512));

            const auto folder = PresetFiles::getPresetsFolder (p->productFolder);

            for (const auto& f : PresetFiles::listPresetFiles (folder))
            {
                const bool loaded = loadPresetFile (*p, f);
                // Only Broken.bfpreset is excused. Any other entry that is listed has to load,
                // including those saved a moment ago.
                EXPECT_TRUE (loaded || (c.brokenPresetPresent && f.getFileName() == "Broken.bfpreset")) << f.getFileName();
                EXPECT_TRUE (renderUntilIdle (*p, 2, 512)) << f.getFileName();
            }

            b = noise (2, 24000, 2);
            render (*p, b, { 512 });
            EXPECT_TRUE (allFinite (b));
        }

        // Every file that was there is still there, byte for byte, unless this run could write
        // and replaced "Mine" whole.
        const auto after = snapshotFiles (home);
        const auto mine = home.getPresetsFolder().getChildFile ("Mine.bfpreset").getFullPathName();

        for (const auto& [path, bytes] : before)
        {
            // An ASSERT, because the lookup with at() below would throw for a missing path.
            ASSERT_EQ (after.count (path), 1u) << path << " was lost";

            // "Mine" may differ only when the disk had room, as it was saved over above. On a full
            // disk even "Mine" must keep its old bytes, so a failed save may not truncate the file
            // it was to replace.
            if (path != mine || c.diskFull)
                EXPECT_TRUE (after.at (path) == bytes) << path << " was changed";
        }

        juce::String broken;
        auto folder = home.getPresetsFolder();

        // The broken preset was put there by the case itself and would fail the check for whole
        // presets. It has already been compared with its snapshot, so it can go.
        if (c.brokenPresetPresent)
            folder.getChildFile ("Broken.bfpreset").deleteFile();

        EXPECT_TRUE (everyListedPresetIsWhole (folder, broken)) << broken;
        EXPECT_EQ (countTemporaryFiles (home), 0);
    }
}

TEST (StressFiles, FolderVanishingMidRunNeverCrashesOrLeavesAHalfPreset)
{
    ensureHome();
    PresetsTestHome home;
    const auto folder = home.getPresetsFolder();
    std::atomic<bool> stop { false };
    std::atomic<int> vanished { 0 };

    // Another program (a cleaner, a sync client, the user) removing and re-making the folder.
    std::thread vanisher ([&]
    {
        std::mt19937 rng (1);

        while (! stop.load())
        {
            // A random pause of 0.1 to 3 ms makes the removal fall at different points of a save,
            // a listing or a load.
            std::this_thread::sleep_for (std::chrono::microseconds (std::uniform_int_distribution<int> (100, 3000) (rng)));
            folder.deleteRecursively();
            vanished.fetch_add (1);

            // The folder comes back only about half the time, so the processor also meets a folder
            // that stays away until something else creates it.
            if (rng() % 2 == 0)
                folder.createDirectory();
        }
    });

    // With scaleDown() at 1 this is 2000 ms; at 10 it would be 650 ms. The fixed 500 ms keep a
    // heavily scaled run from becoming too short to see removals.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) (1500 / scaleDown() + 500);
    int processors = 0, saves = 0, loads = 0;

    while (juce::Time::getMillisecondCounter() < end)
    {
        auto p = std::make_unique<QuillaneAudioProcessor>();
        ++processors;
        prepare (*p, 44100.0, 1024);

        for (int i = 0; i < 10; ++i)
        {
            // Three names shared by ten saves, so "Saved 0" is written four times and most saves
            // may find an older file to replace.
            p->writePresetFile ("Saved " + juce::String (i % 3), p->parameters.copyState());
            ++saves;

            // Successful loads are counted but not required, since a listed file can be gone
            // before it is opened.
            for (const auto& f : PresetFiles::listPresetFiles (folder))
                loads += loadPresetFile (*p, f) ? 1 : 0;

            auto b = noise (2, 2048, (unsigned) i);
            render (*p, b, { 1024 });
            ASSERT_TRUE (allFinite (b));
        }
    }

    // The other thread must have ended before the checks, or the folder could change while it is
    // being examined.
    stop.store (true);
    vanisher.join();

    std::cout << "[ tally    ] " << processors << " processors, " << saves << " saves, " << loads
              << " loads, folder removed " << vanished.load() << " times" << std::endl;

    juce::String broken;
    EXPECT_TRUE (everyListedPresetIsWhole (folder, broken)) << broken;
    EXPECT_EQ (countTemporaryFiles (home), 0);
    // Shows that the folder really was removed during the run; without it the test could pass with
    // nothing having happened.
    EXPECT_GT (vanished.load(), 10);

    // Once the folder is left alone, the next processor restores the factory presets.
    folder.deleteRecursively();
    // Constructing the processor is enough, no prepare is needed. The folder was deleted just
    // before, so the saved presets do not add to the 21 expected files, a number that has to
    // follow the set of factory presets.
    QuillaneAudioProcessor restored;
    EXPECT_EQ (PresetFiles::listPresetFiles (folder).size(), 21);
}

//==============================================================================
namespace
{
    /** A preset file's text with one attribute of the root, or of one parameter's child,
        replaced by `text`. */
    juce::File writeHostilePreset (const juce::File& folder, const juce::ValueTree& state,
                                   const juce::String& attribute, const juce::String& text)
    {
        auto xml = state.createXml();

        // "param:damping" sets the `value` of the child whose id is "damping"; a name without the
        // prefix is set on the root, and is added there if the root lacks it.
        if (attribute.startsWith ("param:"))
        {
            const auto id = attribute.fromFirstOccurrenceOf ("param:", false, false);

            for (auto* child : xml->getChildIterator())
                if (child->getStringAttribute ("id") == id)
                    child->setAttribute ("value", text);
        }
        else
        {
            xml->setAttribute (attribute, text);
        }

        const auto file = folder.getChildFile ("Hostile.bfpreset");
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE (PresetFiles::writePresetFile (file, *xml));
        return file;
    }
}

TEST (StressFiles, HostileValuesInAPresetFileOrChunkLoadWithoutHarm)
{
    ensureHome();
    presetsbar::Rig rig;
    auto& p = *rig.processor;
    prepare (p, 44100.0, 512);
    // Every hostile file is made from this one state, so each case differs from a good preset in a
    // single attribute.
    const auto state = p.parameters.copyState();
    const auto folder = rig.folder();

    // Seven root attributes and ten parameters. With all eleven values that makes 187 cases, each
    // loaded in two ways.
    const char* attributes[] = { "echotime1", "echotime2", "cutoff1", "cutoff2", "spread1on", "spread2on",
                                 "currentpreset", "param:inputlevel", "param:springlevel", "param:balance",
                                 "param:damping", "param:tone", "param:boing", "param:drive", "param:predelay",
                                 "param:band0", "param:band3" };
    // Every case redesigns and fades twice; under a sanitizer one value of each kind is enough.
    const std::vector<const char*> values = scaleDown() > 1
        ? std::vector<const char*> { "nan", "-inf", "1e999", "-1", "abc" }
        : std::vector<const char*> { "nan", "inf", "-inf", "1e38", "-1e38", "1e999", "0", "-1", "", "abc", "2" };
    int restores = 0, presetLoads = 0;

    // The ASSERT inside returns from this lambda only; the test then goes on with the next step.
    const auto expectSaneOutput = [&]
    {
        ASSERT_TRUE (renderUntilIdle (p, 2, 512, 30000));
        auto b = noise (2, 8192, 3);
        render (p, b, { 512 });
        EXPECT_TRUE (allFinite (b));
        EXPECT_LT (peak (b, 2), 16.0f);

        for (auto* param : p.getParameters())
            EXPECT_TRUE (std::isfinite (param->getValue())) << param->getName (20);
    };

    // Puts the good state back after each load, so one hostile value cannot hide or cause the
    // result of the next.
    const auto backToSane = [&]
    {
        const juce::MemoryBlock chunk = [&] { juce::MemoryBlock m; juce::AudioProcessor::copyXmlToBinary (*state.createXml(), m); return m; }();
        p.setStateInformation (chunk.getData(), (int) chunk.getSize());
    };

    for (const auto* attribute : attributes)
    {
        for (const auto* value : values)
        {
            SCOPED_TRACE (juce::String (attribute) + "=\"" + value + "\"");
            const auto file = writeHostilePreset (folder, state, attribute, value);

            // As a host restores it.
            juce::MemoryBlock chunk;
            // The pointer is used unchecked, so this relies on the file being well-formed XML:
            // only its values are hostile, not its syntax.
            juce::AudioProcessor::copyXmlToBinary (*PresetFiles::readPresetFile (file), chunk);
            p.setStateInformation (chunk.getData(), (int) chunk.getSize());
            ++restores;
            expectSaneOutput();
            backToSane();

            // As the presets bar loads it (or refuses it).
            rig.bar->refreshPresetMenu();
            // Preset numbers start at 1. indexOf gives -1 for a file that is not listed, which
            // becomes 0 and fails the ASSERT.
            const int number = PresetFiles::listPresetFiles (folder).indexOf (file) + 1;
            ASSERT_GT (number, 0);
            rig.bar->loadPresetFile ("Hostile", number);
            ++presetLoads;
            expectSaneOutput();
            backToSane();
        }
    }

    std::cout << "[ tally    ] " << restores << " hostile state restores, " << presetLoads
              << " hostile preset loads" << std::endl;
}

//==============================================================================
TEST (StressFiles, MutatedPresetFilesLoadOrAreRefusedWithoutHarm)
{
    ensureHome();
    presetsbar::Rig rig;
    auto& p = *rig.processor;
    prepare (p, 48000.0, 256);

    // Seeds: a factory preset file as written, byte for byte.
    const auto factory = PresetFiles::listPresetFiles (rig.folder());
    // The seed is the first entry, so an empty list would leave nothing to mutate.
    ASSERT_FALSE (factory.isEmpty());
    juce::MemoryBlock seed;
    factory[0].loadFileAsData (seed);

    const auto target = rig.folder().getChildFile ("Mutant.bfpreset");
    // A fixed seed makes the run repeatable, so the execution number in a failure message leads
    // back to the same mutant.
    std::mt19937 rng (20261227);
    const int executions = scaled (3000, 300);
    int loaded = 0;

    for (int i = 0; i < executions; ++i)
    {
        // Each execution starts again from the whole seed; only the one to eight mutations of this
        // round add up.
        juce::MemoryBlock bytes (seed);
        auto* data = static_cast<unsigned char*> (bytes.getData());
        const int mutations = 1 + (int) (rng() % 8);

        for (int m = 0; m < mutations; ++m)
        {
            const auto at = rng() % bytes.getSize();

            switch (rng() % 5)
            {
                case 0: data[at] = (unsigned char) rng(); break;
                case 1: data[at] ^= (unsigned char) (1u << (rng() % 8)); break;
                // Cuts the file at `at`, possibly to nothing. The pointer is fetched again because
                // resizing may move the block.
                case 2: bytes.setSize (at, false); data = static_cast<unsigned char*> (bytes.getData()); break;
                // Ten characters are written out, among them a zero byte and two bytes that are
                // not valid UTF-8 on their own; index 10 is the literal's own terminating zero.
                case 3: data[at] = "\"<>=&/\0\xff\xc3."[rng() % 11]; break;
                default:
                {
                    // A digit run becomes a hostile number.
                    static const char* numbers[] = { "nan", "1e999", "-0", "99999999", "1e-45" };
                    const juce::String text (numbers[rng() % 5]);
                    juce::MemoryBlock spliced;
                    // The number is inserted and nothing is removed: "nan" at offset 1 of "12.5"
                    // gives "1nan2.5".
                    spliced.append (data, at);
                    spliced.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
                    spliced.append (data + at, bytes.getSize() - at);
                    bytes = spliced;
                    data = static_cast<unsigned char*> (bytes.getData());
                    break;
                }
            }

            // A further round would take rng() modulo zero. Only the mutation loop ends here, so
            // the empty file is still written and loaded.
            if (bytes.getSize() == 0)
                break;
        }

        ASSERT_TRUE (target.replaceWithData (bytes.getData(), bytes.getSize()));
        rig.bar->refreshPresetMenu();
        const int number = PresetFiles::listPresetFiles (rig.folder()).indexOf (target) + 1;
        const auto before = p.parameters.copyState();
        rig.bar->loadPresetFile ("Mutant", number);
        // Counts loads that changed the state. A mutant that was accepted but holds the same
        // values counts as unchanged, so this is a tally and not a pass condition.
        loaded += p.parameters.copyState().isEquivalentTo (before) ? 0 : 1;

        // Just one block per mutant, so the next load often arrives while an earlier rebuild or
        // fade is still under way. The wait for idle comes once, after the loop.
        auto b = noise (2, 256, (unsigned) i);
        render (p, b, { 256 });
        ASSERT_TRUE (allFinite (b)) << "execution " << i;

        for (auto* param : p.getParameters())
            ASSERT_TRUE (std::isfinite (param->getValue())) << "execution " << i;
    }

    EXPECT_TRUE (renderUntilIdle (p, 2, 256, 30000));
    auto b = noise (2, 48000, 1);
    render (p, b, { 256 });
    EXPECT_TRUE (allFinite (b));
    EXPECT_GT (peak (b, 2, 24000), 0.01f);

    std::cout << "[ tally    ] " << executions << " mutated preset files, " << loaded << " changed the state" << std::endl;
}

// A number with an exponent of 10+ digits overflows the framework's number parser (UBSan: signed
// overflow in juce::CharacterFunctions::readDoubleValue); preset loads and restores drop it first.
TEST (StressFiles, HugeExponentInAPresetOrChunkIsReadWithoutUndefinedBehaviour)
{
    ensureHome();
    presetsbar::Rig rig;
    auto& p = *rig.processor;
    prepare (p, 44100.0, 512);

    for (const auto* attribute : { "echotime1", "cutoff2", "param:damping" })
    {
        SCOPED_TRACE (attribute);
        // The state is copied afresh on each pass, so the file also carries whatever the previous
        // pass left in the processor.
        const auto file = writeHostilePreset (rig.folder(), p.parameters.copyState(), attribute, "1e99999999999");

        rig.bar->refreshPresetMenu();
        rig.bar->loadPresetFile ("Hostile", PresetFiles::listPresetFiles (rig.folder()).indexOf (file) + 1);

        juce::MemoryBlock chunk;
        juce::AudioProcessor::copyXmlToBinary (*PresetFiles::readPresetFile (file), chunk);
        p.setStateInformation (chunk.getData(), (int) chunk.getSize());

        // One wait covers both the load through the bar and the restore from the chunk.
        ASSERT_TRUE (renderUntilIdle (p, 2, 512, 30000));
        auto b = noise (2, 8192, 3);
        render (p, b, { 512 });
        EXPECT_TRUE (allFinite (b));
    }
}

TEST (StressFiles, RandomPresetNamesNeverLeaveThePresetsFolder)
{
    ensureHome();
    PresetsTestHome home;
    // Made after the test home, so that its saves go there.
    QuillaneAudioProcessor processor;
    const auto folder = home.getPresetsFolder();
    const auto state = processor.parameters.copyState();
    std::mt19937 rng (7);
    // Separators, dots, wildcards, control characters and letters of two, three and four bytes.
    // CharPointer_UTF8 decodes the bytes, so the loop below picks whole characters and never half
    // of one.
    const juce::String alphabet = juce::CharPointer_UTF8 ("ab ./\\~-_()$*?:\"<>|\t\n\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5");
    const int executions = scaled (4000, 400);
    int written = 0;

    for (int i = 0; i < executions; ++i)
    {
        juce::String name;
        // Lengths run from 0 to 23, so the empty name is tried too.
        const int length = (int) (rng() % 24);

        for (int k = 0; k < length; ++k)
            name += alphabet[(int) (rng() % (unsigned) alphabet.length())];

        // Between 240 and 258 bytes before the extension, around the usual limit of 255 bytes for
        // a file name: 123 letters and ".bfpreset" make exactly 255, while 124 make 257.
        if (rng() % 50 == 0)
            name = juce::String::repeatedString (juce::String (juce::CharPointer_UTF8 ("\xc3\xa9")), 120 + (int) (rng() % 10));

        const auto file = PresetFiles::getPresetFile (folder, name);

        // An empty File means the name was refused. An accepted name must be used unchanged, so
        // replacing awkward characters would fail here too.
        if (file != juce::File())
        {
            ASSERT_EQ (file.getParentDirectory(), folder) << name;
            ASSERT_EQ (file.getFileName(), name + ".bfpreset") << name;
        }

        // Every tenth name is also saved through the processor.
        if (i % 10 == 0)
        {
            // Refused names are passed on as well, to see that the processor writes nothing
            // elsewhere for them.
            processor.writePresetFile (name, state);
            written += file != juce::File() && file.existsAsFile() ? 1 : 0;
        }
    }

    // Nothing anywhere but directly in the presets folder.
    for (const auto& f : home.findAllFiles())
        EXPECT_EQ (f.getParentDirectory(), folder) << f.getFullPathName();

    std::cout << "[ tally    ] " << executions << " random names, " << written << " saved" << std::endl;
    // Guards against a run in which every name was refused and the check on the folder proved
    // nothing.
    EXPECT_GT (written, 0);
}

//==============================================================================
// Entries named like presets that are no regular file, picked from the menu. Before, a FIFO
// held the message thread until something wrote to it, and a link to an endless device read
// until memory ran out. Each must now be refused at once, replacing nothing.
TEST (StressFiles, NonRegularPresetEntriesArePickedWithoutBlockingAndReplaceNothing)
{
    ensureHome();
    presetsbar::Rig rig (false);
    const auto folder = rig.folder();
    rig.writePreset ("good");
    rig.bar->refreshPresetMenu();
    rig.pick ("good");

    const auto path = [&folder] (const char* name) { return folder.getChildFile (name).getFullPathName(); };
    const auto link = [&path] (const char* name, const char* target) { return ::symlink (target, path (name).toRawUTF8()) == 0; };

    // A FIFO that a writer holds open but never writes to: a blocking read would never return.
    ASSERT_EQ (::mkfifo (path ("zz fifo held.bfpreset").toRawUTF8(), 0644), 0);
    const int heldOpen = ::open (path ("zz fifo held.bfpreset").toRawUTF8(), O_RDWR | O_NONBLOCK);
    ASSERT_GE (heldOpen, 0);

    struct Case { const char* name; std::function<bool()> make; };

    const Case cases[] =
    {
        { "zz fifo.bfpreset",       [&] { return ::mkfifo (path ("zz fifo.bfpreset").toRawUTF8(), 0644) == 0; } },
        { "zz fifo held.bfpreset",  [] { return true; } },
        { "zz zero.bfpreset",       [&] { return link ("zz zero.bfpreset", "/dev/zero"); } },
        { "zz urandom.bfpreset",    [&] { return link ("zz urandom.bfpreset", "/dev/urandom"); } },
        { "zz tty.bfpreset",        [&] { return link ("zz tty.bfpreset", "/dev/tty"); } },
        { "zz dangling.bfpreset",   [&] { return link ("zz dangling.bfpreset", "/nonexistent/x.bfpreset"); } },
        { "zz loop.bfpreset",       [&] { return link ("zz loop.bfpreset", "zz loop.bfpreset"); } },
        { "zz huge.bfpreset",       [&] { return folder.getChildFile ("zz huge.bfpreset")
                                                     .replaceWithText (juce::String::repeatedString (" ", 8 << 20)); } },
    };

    for (const auto& c : cases)
        ASSERT_TRUE (c.make()) << c.name;

    rig.bar->refreshPresetMenu();
    const auto before = rig.state().toXmlString();
    juce::String times;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto name = juce::String (c.name).dropLastCharacters (PresetFiles::extensionLength);
        ASSERT_TRUE (rig.presetItems().contains (name));

        const auto fastest = hostiletrees::fastestOfThreeMs ([&] { rig.pick (name); }, {}, [&]
        {
            EXPECT_EQ (rig.state().toXmlString(), before);
            EXPECT_EQ (rig.box().getText(), "good");
            EXPECT_FALSE (rig.processor->springsHeld.load());
        });

        EXPECT_LT (fastest, 50.0);
        times << name << " " << juce::String (fastest, 2) << " ms; ";
    }

    ::close (heldOpen);
    std::cout << "[ tally    ] fastest refused picks: " << times << std::endl;
}

//==============================================================================
// Entries whose names are not well-formed UTF-8, as a file copied from another system or out
// of an archive can carry. The framework's string of such a name can need fewer bytes than the
// name has (an overlong form decodes to a shorter one, an overlong NUL ends the string) while
// it copies every byte, past its end. They are left out of the listing; the processor comes up
// with every well-formed preset listed as before, non-ASCII names included.
TEST (StressFiles, PresetFileNamesThatAreNotWellFormedUtf8AreLeftOutOfTheListing)
{
    PresetsTestHome home;
    std::make_unique<QuillaneAudioProcessor>().reset();   // writes the factory presets
    const auto folder = home.getPresetsFolder();
    const auto factory = PresetFiles::listPresetFiles (folder);
    ASSERT_EQ (factory.size(), 21);

    juce::MemoryBlock preset;
    ASSERT_TRUE (factory.getFirst().loadFileAsData (preset));

    const auto rawPath = [&folder] (const std::string& name)
    {
        return folder.getFullPathName().toStdString() + "/" + name + ".bfpreset";
    };

    const std::string wellFormed = "Caf\xc3\xa9 \xe2\x80\x93 \xce\xa9";
    const std::string malformed[] = {
        "Overlong NUL \xc0\x80 x", "Overlong A \xc1\x81", "Overlong three \xe0\x80\x80", "Surrogate \xed\xa0\x80",
        "Past U+10FFFF \xf4\x90\x80\x80", "Latin-1 caf\xe9", "Lone continuation \x80", "Cut short \xe2\x82",
    };

    std::vector<std::string> names (std::begin (malformed), std::end (malformed));
    names.push_back (wellFormed);

    for (const auto& name : names)
    {
        std::FILE* f = std::fopen (rawPath (name).c_str(), "wb");
        ASSERT_NE (f, nullptr) << name;
        EXPECT_EQ (std::fwrite (preset.getData(), 1, preset.getSize(), f), preset.getSize());
        std::fclose (f);
    }

    {
        auto p = std::make_unique<QuillaneAudioProcessor>();
        prepare (*p, 48000.0, 512);
        auto b = noise (2, 4800, 3);
        render (*p, b);
        EXPECT_TRUE (allFinite (b));
    }

    const auto listed = PresetFiles::listPresetFiles (folder);
    EXPECT_EQ (listed.size(), factory.size() + 1);

    for (const auto& f : factory)
        EXPECT_TRUE (listed.contains (f)) << f.getFileName();

    const auto wellFormedFile = folder.getChildFile (juce::String::fromUTF8 (wellFormed.c_str()) + PresetFiles::fileExtension);
    EXPECT_TRUE (listed.contains (wellFormedFile));
    EXPECT_NE (PresetFiles::readPresetFile (wellFormedFile), nullptr);

    // The home is deleted through the framework's own listing, which must not meet them.
    for (const auto& name : malformed)
        EXPECT_EQ (std::remove (rawPath (name).c_str()), 0) << name;
}
