#include "PresetFiles.h"
#include "QuillaneStateXml.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
    /** What a preset file sorts by: its full path from the separator before its name on. The
        files of one folder share the path before it, so these keys sort as their full paths
        do, and comparing them spares walking the shared path in every comparison, which is
        most of a large folder's listing time. */
    juce::String orderKey (const juce::File& file)
    {
        const auto& path = file.getFullPathName();
        return path.substring (path.lastIndexOfChar (juce::File::getSeparatorChar()));
    }

    /** The framework's natural order, without regard to letter case, which is how the presets
        menu numbers its presets. Names that differ only in case are then ordered
        case-sensitively, so the numbering never depends on the order in which the directory
        happens to return them. */
    int compareOrderKeys (const juce::String& a, const juce::String& b)
    {
        if (const auto byName = a.compareNatural (b, false); byName != 0)
            return byName;

        return a.compare (b);
    }

    bool isControlCharacter (juce::juce_wchar c) noexcept
    {
        return c < 0x20 || (c >= 0x7f && c <= 0x9f);
    }

    bool isPresetFileName (const juce::String& fileName)
    {
        return fileName.length() > PresetFiles::extensionLength
            && fileName.endsWithIgnoreCase (PresetFiles::fileExtension);
    }

    /** Closes a descriptor on every way out. */
    struct ScopedDescriptor
    {
        explicit ScopedDescriptor (int d) noexcept : fd (d) {}
        ~ScopedDescriptor() { if (fd >= 0) ::close (fd); }
        const int fd;
        JUCE_DECLARE_NON_COPYABLE (ScopedDescriptor)
    };

    /** The whole content of a regular file of at most maxPresetFileBytes, or false. */
    bool readRegularFile (const juce::File& file, juce::MemoryBlock& data)
    {
        const auto path = file.getFullPathName();
        struct stat info {};

        // Only a path that leads to a regular file is opened at all: opening a device can do
        // something of its own (a tape rewinds, a serial line is raised).
        if (path.isEmpty() || ::stat (path.toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
            return false;

        // Non-blocking, so that an entry swapped for a FIFO since the look above cannot hold
        // the open; what counts is the type of what was opened, not of what was looked at.
        const ScopedDescriptor in (::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));

        if (in.fd < 0 || ::fstat (in.fd, &info) != 0 || ! S_ISREG (info.st_mode)
            || info.st_size > PresetFiles::maxPresetFileBytes)
            return false;

        // Read to the end rather than to the size seen: a file can grow while it is read, and
        // one byte past the cap is enough to know it is too large.
        constexpr auto limit = (size_t) PresetFiles::maxPresetFileBytes + 1;
        data.setSize (juce::jmin ((size_t) info.st_size + 1, limit), false);
        size_t numRead = 0;

        while (numRead < limit)
        {
            if (numRead == data.getSize())
                data.setSize (juce::jmin (data.getSize() * 2, limit), false);

            const auto n = ::read (in.fd, static_cast<char*> (data.getData()) + numRead, data.getSize() - numRead);

            if (n == 0)
                break;

            if (n < 0)
            {
                if (errno == EINTR)
                    continue;

                return false;
            }

            numRead += (size_t) n;
        }

        if (numRead > (size_t) PresetFiles::maxPresetFileBytes)
            return false;

        data.setSize (numRead, false);
        return true;
    }
}

//==============================================================================
juce::File PresetFiles::getProductFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
               .getChildFile ("Brackenfold")
               .getChildFile ("Quillane");
}

juce::File PresetFiles::getPresetsFolder (const juce::String& productFolder)
{
    // A relative path would be resolved against the working directory, which is nobody's folder.
    if (productFolder.isEmpty() || ! juce::File::isAbsolutePath (productFolder))
        return {};

    return juce::File (productFolder).getChildFile ("Presets");
}

juce::Array<juce::File> PresetFiles::listPresetFiles (const juce::File& presetsFolder)
{
    juce::Array<juce::File> files;

    if (presetsFolder == juce::File() || ! presetsFolder.isDirectory())
        return files;

    // Read here rather than through the framework's listing, which makes a string of every
    // entry's name: for a name that is not well-formed UTF-8 (an overlong form, say) that string
    // writes past its end. Such a name is no preset of ours. "Name.BFPRESET" is listed too;
    // every action then goes through the listed file's own name.
    if (DIR* dir = ::opendir (presetsFolder.getFullPathName().toRawUTF8()))
    {
        const auto prefix = juce::File::addTrailingSeparator (presetsFolder.getFullPathName());

        while (const dirent* entry = ::readdir (dir))
        {
            if (! QuillaneStateXml::isWellFormedUtf8 (entry->d_name, std::strlen (entry->d_name)))
                continue;

            const auto name = juce::String::fromUTF8 (entry->d_name);
            const auto file = juce::File::createFileWithoutCheckingPath (prefix + name);

            if (isPresetFileName (name) && ! file.isDirectory())
                files.add (file);
        }

        ::closedir (dir);
    }

    std::vector<std::pair<juce::String, juce::File>> keyed;
    keyed.reserve ((size_t) files.size());

    for (const auto& f : files)
        keyed.emplace_back (orderKey (f), f);

    std::sort (keyed.begin(), keyed.end(), [] (const auto& a, const auto& b) { return compareOrderKeys (a.first, b.first) < 0; });

    files.clearQuick();

    for (const auto& [key, f] : keyed)
        files.add (f);

    return files;
}

juce::File PresetFiles::findListedPresetFile (const juce::Array<juce::File>& listing, const juce::String& presetName)
{
    juce::File variant;

    for (const auto& f : listing)
    {
        if (getPresetName (f) != presetName)
            continue;

        if (f.getFileName().endsWith (fileExtension))
            return f;

        if (variant == juce::File())
            variant = f;
    }

    return variant;
}

int PresetFiles::countListedBefore (const juce::Array<juce::File>& listing, const juce::File& file)
{
    const auto key = orderKey (file);
    int before = 0;

    for (const auto& f : listing)
        before += compareOrderKeys (orderKey (f), key) < 0 ? 1 : 0;

    return before;
}

juce::String PresetFiles::getPresetName (const juce::File& presetFile)
{
    return presetFile.getFileName().dropLastCharacters (extensionLength);
}

bool PresetFiles::isValidPresetName (const juce::String& presetName)
{
    if (presetName.isEmpty() || (int) presetName.getNumBytesAsUTF8() > maxNameBytes)
        return false;

    for (auto p = presetName.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        // Both separators are refused on every platform: the same folder may be shared with
        // Windows, where a backslash in a name would open a path into another folder.
        if (c == '/' || c == '\\' || isControlCharacter (c))
            return false;
    }

    return true;
}

juce::File PresetFiles::getPresetFile (const juce::File& presetsFolder, const juce::String& presetName)
{
    return getPresetFileNamed (presetsFolder, presetName + fileExtension);
}

juce::File PresetFiles::getPresetFileNamed (const juce::File& presetsFolder, const juce::String& fileName)
{
    if (presetsFolder == juce::File() || ! isPresetFileName (fileName)
        || ! isValidPresetName (fileName.dropLastCharacters (extensionLength)))
        return {};

    // Composed as text rather than with getChildFile, which would treat a leading "~" or "."
    // of the name as a path of its own.
    const juce::File file (presetsFolder.getFullPathName() + juce::File::getSeparatorString() + fileName);

    if (file.getParentDirectory() != presetsFolder || file.getFileName() != fileName)
        return {};

    return file;
}

bool PresetFiles::writePresetFile (const juce::File& file, const juce::XmlElement& tree)
{
    if (file == juce::File())
        return false;

    const auto folder = file.getParentDirectory();

    if (! folder.isDirectory())
        return false;

    juce::MemoryOutputStream text;
    tree.writeTo (text, juce::XmlElement::TextFormat());

    // The temporary file sits in the same folder, so the final rename cannot cross file
    // systems, and its name is no preset name, so a listing never shows a half-written file.
    juce::TemporaryFile temporary (file, folder.getChildFile ("." + juce::Uuid().toString() + ".tmp"));

    {
        // Unbuffered, so write() itself reports a short write (a full disk, a file-size
        // limit); a buffered stream would drop that failure and the truncated text would be
        // renamed over the preset.
        juce::FileOutputStream out (temporary.getFile(), 0);

        if (! out.openedOk() || ! out.write (text.getData(), text.getDataSize()))
            return false;

        // Synced before the rename, so a power cut leaves the old preset or the new one, never
        // an empty file under a preset's name (which would also stop the factory presets from
        // being written again).
        out.flush();

        if (out.getStatus().failed())
            return false;
    }

    // One attempt: a target that cannot be replaced now (a folder of that name, for
    // instance) will not become replaceable by waiting. The destructor removes the temporary
    // file whenever it is still there.
    return temporary.getFile().replaceFileIn (file);
}

bool PresetFiles::writePresetFile (const juce::File& file, const juce::ValueTree& state)
{
    if (const auto xml = state.createXml())
        return writePresetFile (file, *xml);

    return false;
}

std::unique_ptr<juce::XmlElement> PresetFiles::readPresetFile (const juce::File& file)
{
    juce::MemoryBlock data;

    if (file == juce::File() || ! readRegularFile (file, data) || data.isEmpty())
        return nullptr;

    // Preset files are written as UTF-8; anything else, and text the framework's parser cannot
    // finish, is refused.
    auto xml = QuillaneStateXml::parseTreeBytes (data.getData(), data.getSize());

    // The framework's parser hands back whatever it got through when the text stops early,
    // so a truncated file (copied in part, written by a tool that missed a full disk) would
    // load as a preset with its last values missing. A whole document ends with its root.
    if (xml != nullptr)
    {
        const auto tail = juce::String::fromUTF8 (static_cast<const char*> (data.getData()), (int) data.getSize()).trimEnd();

        if (! tail.endsWith ("</" + xml->getTagName() + ">") && ! tail.endsWith ("/>"))
            return nullptr;
    }

    return xml;
}
