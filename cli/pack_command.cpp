#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <set>

#include "catalogue/catalogue.h"
#include "cli/cli.h"
#include "cli/installer_options.h"
#include "cli/progress_line.h"
#include "cli/zip_source.h"
#include "common/zip_numbers.h"
#include "common/zip_records.h"
#include "platform/dos_time.h"
#include "files/file_io.h"
#include "methods/method_table.h"
#include "methods/zip_crypto.h"
#include "platform/crypto.h"
#include "platform/platform.h"
#include "writer/pe_resources.h"
#include "writer/zip_writer.h"

namespace fs = std::filesystem;

namespace ombrex::cli {
namespace {

const char usage[] =
    "usage: ombrex pack -o OUT.exe [--force] [--stub FILE|none] [-p PASSWORD [--encryption aes|zipcrypto]]\n"
    "                   [--method METHOD] [--level 0-22] [-C DIR] [-x PATTERN]... [--autorun COMMAND] [-q]\n"
    "                   [installer options] INPUT...\n"
    "Packs files and folders into a self-extracting file, or copies the entries of one\n"
    "INPUT.zip into one. A folder is stored under its own name; DIR/ or DIR/. stores what\n"
    "is in DIR (dotfiles included) at the top of the archive.\n"
    "  -o, --output OUT      the file to write\n"
    "  --force               replace OUT when it exists\n"
    "  --stub FILE           the extractor program to put in front (default: ombrex-sfx.exe\n"
    "                        from $OMBREX_STUB, beside ombrex, or the win32 build tree);\n"
    "                        'none' writes a plain ZIP file\n"
    "  -p, --password PASSWORD  encrypt every file with PASSWORD, with AES-256 (UTF-8)\n"
    "  --encryption aes      WinZip AES-256 (the default); unzip 6.0 cannot read it\n"
    "  --encryption zipcrypto  the traditional ZIP encryption, for old readers (printable\n"
    "                        ASCII passwords); weak: known-plaintext attacks break it in minutes\n";
// After the --method line, which names the writer's methods.
const char usageRest[] =
    "  --level N             0 stores, 1 to 12 compress (default 6; bzip2 takes 1 to 9,\n"
    "                        lzma and xz 0 to 9, default 6; zstd 1 to 22, default 3)\n"
    "  -C, --directory DIR   read the INPUTs from DIR, as tar -C does\n"
    "  -x, --exclude PATTERN leave out what PATTERN matches ('*' and '?'; a name without '/'\n"
    "                        matches any file or folder of that name, a folder with all in it)\n"
    "  --autorun COMMAND     add AUTORUN.INF, whose OPEN command the extractor runs\n"
    "                        in the destination after a clean run\n"
    "  --no-follow-outside   leave out a link inside a folder that leads outside the\n"
    "                        inputs (without it, it is packed as what it points to)\n"
    "  -q, --quiet           no progress line, no summary line\n"
    "SOURCE_DATE_EPOCH (seconds since 1970), when set, is the latest time stored: two packs\n"
    "of the same files then give the same bytes (without -p, whose salts are random).\n";

// The exit status of the failure that *error describes: an input the archive
// cannot hold, unless the step that failed says otherwise.
int failure = exitDataError;
const char autorunName[] = "AUTORUN.INF";

// Everything that goes into the archive, and what the walk needs to refuse.
struct Collected {
    std::vector<writer::WriterEntry> entries;
    std::vector<fs::path> sources;     // per entry: the file its data is read from when written, or empty
    std::vector<writer::SourceRange> ranges;  // per entry: the part of that file
    std::vector<uint64_t> entrySizes;  // per entry: the size of a whole file read from disk
    std::set<std::string> upperNames;  // names in upper case, for clashes Windows would see
    std::string archiveComment;
    fs::path output;                   // left out when met inside an input folder
    std::vector<fs::path> roots;       // the inputs, every link resolved
    bool followOutside = true;         // a link inside that leads outside them is packed
    std::vector<std::string> excluded; // -x patterns
    int64_t latestTime = INT64_MAX;    // SOURCE_DATE_EPOCH: no stored time is later
    uint64_t totalBytes = 0;           // of the files read from disk
};

// Whether path (links resolved) lies in one of the inputs.
bool insideInputs(const Collected& c, const fs::path& path) {
    for (const fs::path& root : c.roots) {
        auto mismatch = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
        if (mismatch.first == root.end()) return true;
    }
    return false;
}

// The writer's method whose word (the method table's id) is `word`, or
// null for a word that names no method the writer makes.
const writer::WritableMethod* writerMethod(const char* word) {
    const MethodInfo* row = findMethodById(word);
    return row ? writer::writableMethod(row->number) : nullptr;
}

// The words of the methods the writer makes, "a, b or c"; with `marked`,
// the default's word says so.
std::string methodWords(bool marked, writer::Mode byDefault) {
    size_t count = 0;
    const writer::WritableMethod* rows = writer::writableMethods(&count);
    std::string words;
    for (size_t i = 0; i < count; ++i) {
        words += i == 0 ? "" : i + 1 == count ? " or " : ", ";
        words += findMethod(rows[i].method)->id;
        if (marked && rows[i].mode == byDefault) words += " (the default)";
    }
    return words;
}

// The levels that --level takes, "0 to 12 (zstd 22)": the default method's
// range and the methods that go beyond it; *highest is the highest of all.
std::string levelRange(writer::Mode byDefault, int* highest) {
    size_t count = 0;
    const writer::WritableMethod* rows = writer::writableMethods(&count);
    const int usual = writer::writableMethod(byDefault)->mostLevel;
    std::string beyond;
    *highest = usual;
    for (size_t i = 0; i < count; ++i) {
        if (rows[i].mostLevel <= usual) continue;
        beyond += (beyond.empty() ? " (" : ", ") + std::string(findMethod(rows[i].method)->id) + " " +
                  std::to_string(rows[i].mostLevel);
        if (rows[i].mostLevel > *highest) *highest = rows[i].mostLevel;
    }
    return "0 to " + std::to_string(usual) + beyond + (beyond.empty() ? "" : ")");
}

// The limit of three digits keeps std::stoi in the callers within range. "012" passes and reads as
// 12, while "0012" and "-1" are refused.
bool isUnsignedNumber(const std::string& s) {
    return !s.empty() && s.size() <= 3 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string upper(std::string s) {
    // The cast matters: toupper is undefined for negative values, which bytes above 0x7F are where
    // char is signed.
    for (char& c : s) c = char(std::toupper(uint8_t(c)));
    return s;
}

bool endsWithZip(const std::string& path) {
    // There must be a name before the extension: "a.zip" counts, ".zip" alone does not.
    return path.size() > 4 && upper(path.substr(path.size() - 4)) == ".ZIP";
}

// One name component as it is stored: ASCII as it stands, any other name as
// UTF-8 (flag bit 11 marks it). Refused when it is not UTF-8 or Windows could
// not create it.
bool storedComponent(const std::string& utf8, std::string* stored, std::string* error) {
    if (!isUtf8(utf8)) {
        *error = "the name \"" + withoutControls(utf8) + "\" holds a byte sequence that is not UTF-8";
        return false;
    }
    *stored = utf8;
    for (char c : *stored) {
        // The control test comes first, which also keeps a zero byte from strchr, where it would
        // match the terminator. The slash is not in the set because callers pass a single path
        // component.
        if (uint8_t(c) < 0x20 || c == 0x7F || std::strchr("\\:*?\"<>|", c)) {
            std::string shown = uint8_t(c) < 0x20 || c == 0x7F ? "a control character" : std::string("'") + c + "'";
            *error = "the name \"" + utf8 + "\" holds " + shown + ", which Windows does not allow in names";
            return false;
        }
    }
    return true;
}

// The characters of a UTF-8 name (bytes of any other).
size_t characters(const std::string& name) {
    if (!isUtf8(name)) return name.size();
    // Bytes of the form 10xxxxxx continue a character and are not counted, so "é", stored as C3
    // A9, counts as one.
    return size_t(std::count_if(name.begin(), name.end(), [](char ch) { return (uint8_t(ch) & 0xC0) != 0x80; }));
}

// Older extractors take paths of 259 characters, the destination folder
// included: a name that passes them with the shortest one ("C:\") is noted.
void noteLongNames(const Collected& c) {
    constexpr size_t oldPathChars = 259, shortestDestination = 3;
    size_t count = 0;
    const std::string* first = nullptr;
    for (const writer::WriterEntry& e : c.entries)
        if (characters(e.name) + shortestDestination > oldPathChars && !count++) first = &e.name;
    if (count == 0) return;
    complain("note: " + (count == 1 ? std::string("the stored name ") : std::to_string(count) + " stored names, the first ") +
                 "\"" + *first + "\", " + (count == 1 ? "is" : "are") +
                 " longer than older extractors take (259 characters with the destination folder)",
             0);
}

bool addEntry(Collected* c, writer::WriterEntry e, const std::string& shownPath, std::string* error,
              const fs::path& source = {}, writer::SourceRange range = {}, uint64_t fileSize = 0) {
    std::string name = e.name;
    if (!name.empty() && name.back() == '/') name.pop_back();
    if (e.name.size() > 0xFFFF) {
        *error = shownPath + ": the stored name is longer than the 65535 bytes a ZIP entry holds";
        return false;
    }
    if (!c->upperNames.insert(upper(name)).second) {
        *error = shownPath + ": \"" + name + "\" is in the archive already (Windows names ignore case)";
        return false;
    }
    c->entries.push_back(std::move(e));
    c->sources.push_back(source);
    c->ranges.push_back(range);
    c->entrySizes.push_back(fileSize);
    return true;
}

bool readWholeFile(const fs::path& path, std::string* out, std::string* error) {
    out->clear();
    FILE* f = openFile(textOf(path), "rb");
    if (!f) {
        // A missing file and one that cannot be opened get different exit statuses. errno is read
        // here before any other call that might change it.
        failure = errno == ENOENT ? int(ResultCode::OpenError) : int(ResultCode::ReadError);
        *error = textOf(path) + ": " + (errno == ENOENT ? "no such file" : std::strerror(errno));
        return false;
    }
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) out->append(buffer, got);
    bool failed = std::ferror(f) != 0;
    // Saved before fclose, which may set errno itself and so hide the reason for the failed read.
    int savedErrno = errno;
    std::fclose(f);
    if (failed) {
        failure = int(ResultCode::ReadError);
        *error = textOf(path) + ": " + std::strerror(savedErrno);
        return false;
    }
    return true;
}

// A Unix time as the local date and time, for a message.
std::string shownTime(int64_t seconds) {
    std::tm tm{};
    bool ok = writer::localTimeOf(seconds, &tm);
    char text[32];
    if (!ok || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm) == 0) return std::to_string(seconds) + " s";
    return text;
}

// The entry's times: its MS-DOS time, and the exact ones of an extended
// timestamp field, which also holds the years before 1980 that the MS-DOS
// time cannot (shown is the file named when it says what it stored).
void stampTimes(const Collected& c, writer::WriterEntry* e, int64_t modified, const std::string& shown) {
    modified = std::min(modified, c.latestTime);
    e->unixTimes = true;
    e->modified = modified;
    // No access time: reading the file to pack it moves it, and two packs of
    // the same files must give the same bytes.
    e->accessed = writer::noUnixTime;
    if (writer::dosDateTimeOf(modified, &e->dosDate, &e->dosTime)) return;
    std::string dos = modified < 0 || e->dosDate == packDosDate(1980, 1, 1) ? "1980-01-01 00:00:00" : "2107-12-31 23:59:58";
    std::string exact = writer::fitsUnixTimeField(modified) ? "its UT field holds the exact time"
                                                            : "no UT field can hold it either";
    complain(shown + ": modified " + shownTime(modified) + ", which the MS-DOS time cannot hold: it says " + dos +
                 "; " + exact,
             0);
}

// The entry's times, and the host and mode of a file that has one (POSIX):
// its file type and permission bits, never a set-id or sticky bit.
void stamp(const Collected& c, writer::WriterEntry* e, const PathInfo& info, const std::string& shown) {
    stampTimes(c, e, info.modified, shown);
    if (info.unixMode == 0) return;
    e->versionMadeBy = uint16_t(hostSystem::unixHost << 8 | (e->versionMadeBy & 0xFF));
    e->hostAttributes = (info.unixMode & (unixModeBits::typeMask | unixModeBits::permissions)) << 16;
}

// Whether a -x pattern leaves out the stored name: a pattern without '/'
// matches any one part of the name (a folder's name leaves out the folder and
// everything in it), one with '/' the whole name or a folder it lies in.
bool isExcluded(const Collected& c, const std::string& storedName) {
    for (const std::string& pattern : c.excluded) {
        bool whole = pattern.find('/') != std::string::npos;
        std::string p = pattern;
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        for (size_t from = 0;;) {
            size_t cut = storedName.find('/', from);
            std::string part = whole ? storedName.substr(0, cut) : storedName.substr(from, cut - from);
            if (wildcardMatch(p.c_str(), part.c_str(), false)) return true;
            if (cut == std::string::npos) break;
            from = cut + 1;
        }
    }
    return false;
}

bool addPath(Collected* c, const fs::path& path, const std::string& storedName, int level,
             std::vector<fs::path>* folderStack, std::string* error);

// Adds what is in the folder at path, each under prefix/ (or at the top for
// an empty prefix), dotfiles included, in name order.
bool addChildren(Collected* c, const fs::path& path, const std::string& prefix, int level,
                 std::vector<fs::path>* folderStack, std::string* error) {
    std::error_code ec;
    std::vector<fs::path> children;
    for (fs::directory_iterator it(path, ec), stop; !ec && it != stop; it.increment(ec))
        children.push_back(it->path());
    if (ec) {
        failure = int(ResultCode::ReadError);
        *error = textOf(path) + ": " + ec.message();
        return false;
    }
    std::sort(children.begin(), children.end());
    folderStack->push_back(fs::canonical(path, ec));
    for (const fs::path& child : children) {
        std::string stored;
        if (!storedComponent(textOf(child.filename()), &stored, error)) {
            *error = textOf(child) + ": " + *error;
            return false;
        }
        if (!addPath(c, child, prefix.empty() ? stored : prefix + "/" + stored, level, folderStack, error))
            return false;
    }
    folderStack->pop_back();
    return true;
}

bool addPath(Collected* c, const fs::path& path, const std::string& storedName, int level,
             std::vector<fs::path>* folderStack, std::string* error) {
    const std::string shown = textOf(path);
    if (isExcluded(*c, storedName)) return true;
    PathInfo info;
    std::string reason;
    std::error_code ec;
    // A link inside an input folder: one that leads nowhere is left out, one
    // that leads outside the inputs is packed as what it points to (or left
    // out with --no-follow-outside), each with a line that names it.
    if (!folderStack->empty() && fs::is_symlink(path, ec)) {
        fs::path target = fs::canonical(path, ec);
        if (ec) {
            complain(shown + ": a link that leads nowhere, left out", 0);
            return true;
        }
        if (!insideInputs(*c, target)) {
            if (!c->followOutside) {
                complain(shown + ": a link to " + textOf(target) + ", outside what is packed, left out", 0);
                return true;
            }
            complain(shown + ": a link to " + textOf(target) + ", outside what is packed: packed as what it points to",
                     0);
            // What it leads to is packed now: links within it are not told again.
            c->roots.push_back(target);
        }
    }
    if (!pathInfo(shown, &info, &reason)) {
        failure = int(ResultCode::OpenError);
        *error = shown + ": " + reason;
        return false;
    }
    if (!c->output.empty() && fs::equivalent(path, c->output, ec)) return true;  // the file being written
    bool readOnly = info.readOnly;

    if (info.isFolder) {
        fs::path real = fs::canonical(path, ec);
        if (std::find(folderStack->begin(), folderStack->end(), real) != folderStack->end()) {
            std::fprintf(stderr, "ombrex: %s: a link back to a folder above it, left out\n", shown.c_str());
            return true;
        }
        writer::WriterEntry e = writer::folderEntry(storedName + "/");
        e.utf8Name = true;
        stamp(*c, &e, info, shown);
        if (!addEntry(c, std::move(e), shown, error)) return false;
        return addChildren(c, path, storedName, level, folderStack, error);
    }
    if (!info.isFile) {
        std::fprintf(stderr, "ombrex: %s: not a file or folder, left out\n", shown.c_str());
        return true;
    }
    writer::WriterEntry e = writer::fileEntry(storedName, "", level > 0 ? writer::Mode::Deflate : writer::Mode::Stored,
                                              level);
    e.storeWhenLarger = true;
    e.utf8Name = true;
    e.attributes = uint8_t(0x20 | (readOnly ? 0x01 : 0));
    stamp(*c, &e, info, shown);
    c->totalBytes += info.size;
    return addEntry(c, std::move(e), shown, error, path, {}, info.size);
}

// True when the input names what is in a folder rather than the folder:
// "DIR/", "DIR/." and ".".
bool namesContents(const std::string& input) {
    fs::path given = pathOf(input);
    return !given.has_filename() || given.filename() == ".";
}

// An input, found under base (-C) unless it is absolute. A folder keeps its
// own name in the archive; "DIR/" and "DIR/." put what it holds at the top.
bool addInput(Collected* c, const std::string& input, const std::string& base, int level, std::string* error) {
    const std::string located =
        base.empty() || pathOf(input).is_absolute() ? input : textOf(pathOf(base) / pathOf(input));
    PathInfo info;
    std::string reason;
    std::error_code ec;
    if (fs::is_symlink(pathOf(located), ec) && !fs::exists(pathOf(located), ec)) {
        complain(located + ": a link that leads nowhere, left out", 0);
        return true;
    }
    if (!pathInfo(located, &info, &reason)) {
        failure = int(ResultCode::OpenError);
        *error = located + ": " + reason;
        return false;
    }
    fs::path path = fs::absolute(pathOf(located)).lexically_normal();
    if (!path.has_filename()) path = path.parent_path();
    std::vector<fs::path> folderStack;
    if (namesContents(input)) {
        if (!info.isFolder) {
            failure = int(ResultCode::OpenError);
            *error = located + ": not a folder";
            return false;
        }
        return addChildren(c, path, "", level, &folderStack, error);
    }
    if (path == path.root_path()) {
        *error = input + ": the root folder has no name to pack under (\"" + input + "/.\" packs what it holds)";
        return false;
    }
    std::string stored;
    if (!storedComponent(textOf(path.filename()), &stored, error)) {
        *error = input + ": " + *error;
        return false;
    }
    return addPath(c, path, stored, level, &folderStack, error);
}

// Copies the directory of a ZIP file, not its data: the entries share one source path, and
// ranges[i] says which part of that file belongs to entry i. The input must therefore stay
// unchanged until writeArchive has read it. The archive comment is carried over as well.
bool addZip(Collected* c, const std::string& input, std::string* error) {
    std::vector<writer::WriterEntry> entries;
    std::vector<writer::SourceRange> ranges;
    if (!readZipEntries(input, &entries, &ranges, &c->archiveComment, error)) {
        *error = input + ": " + *error;
        return false;
    }
    for (size_t i = 0; i < entries.size(); ++i)
        if (!addEntry(c, std::move(entries[i]), input, error, pathOf(input), ranges[i])) return false;
    return true;
}

// The stub named by --stub or $OMBREX_STUB, else the first found of: beside
// this program, in ../share/ombrex/ (an installed tool), in the win32 tree
// beside this build tree (build/native/cli/ombrex finds build/win32/shell/).
bool findStub(const ParsedArgs& parsed, std::string* path, std::string* error) {
    // A path named by the user is returned without a look at the disk; loadStub reports it if it
    // does not exist. There is no fallback to the search below, so a mistyped --stub cannot
    // silently pick another program.
    if (parsed.has("stub")) {
        *path = parsed.last("stub");
        return true;
    }
    // A variable that is set but empty counts as not set.
    if (const char* env = std::getenv("OMBREX_STUB"); env && *env) {
        *path = env;
        return true;
    }
    std::vector<std::string> tried;
    std::error_code ec;
    const std::string self = programPath();
    if (!self.empty()) {
        const fs::path here = pathOf(self).parent_path();
        tried.push_back(textOf(here / "ombrex-sfx.exe"));
        tried.push_back(textOf((here / ".." / "share" / "ombrex" / "ombrex-sfx.exe").lexically_normal()));
        // build/native/cli/ finds build/win32/shell/, and build/win32/cli/ its own tree's shell/.
        tried.push_back(textOf((here / ".." / ".." / "win32" / "shell" / "ombrex-sfx.exe").lexically_normal()));
        tried.push_back(textOf((here / ".." / "shell" / "ombrex-sfx.exe").lexically_normal()));
    }
    // The order of tried is the order of preference, and the first regular file wins. If the
    // program's own path is unknown, the list is empty and the search fails.
    for (const std::string& candidate : tried) {
        if (fs::is_regular_file(pathOf(candidate), ec)) {
            *path = candidate;
            return true;
        }
    }
    failure = int(ResultCode::OpenError);
    *error = "no ombrex-sfx.exe found (set OMBREX_STUB, build the win32 tree, or use --stub FILE; "
             "--stub none writes a plain ZIP file)";
    return false;
}

// The stub's bytes, when the extractor will find the archive right after them.
bool loadStub(const std::string& path, std::string* stub, std::string* error) {
    std::error_code ec;
    std::string name;
    if (!fs::is_regular_file(pathOf(path), ec)) {
        failure = int(ResultCode::OpenError);
        *error = path + ": no such file";
        return false;
    }
    if (!readWholeFile(path, stub, error)) return false;
    // A signature covers the program as it is: not with resources branded into
    // it, nor with an archive after it. The output is signed once packed.
    if (writer::dropCertificates(stub))
        complain(path + ": its signature would not cover the archive and is left out; sign the packed file instead",
                 0);
    FileHandle handle = noFile;
    // The checks run from left to right: the MZ mark that opens a Windows program is tested on the
    // bytes in memory, and the file is opened only if that and the name conversion succeed.
    if (stub->size() < 2 || stub->compare(0, 2, "MZ") != 0 || !engineName(path, &name) ||
        fileOpenRead(&handle, name.c_str()) != ResultCode::Ok) {
        *error = path + ": not a Windows program";
        return false;
    }
    // Measured on the file on disk, while the size it is compared with is that of the bytes in
    // memory, already without any signature. The handle is closed before either result is judged,
    // so the refusals below need no cleanup.
    uint32_t imageEnd = findArchiveStart(handle);
    ignore(fileClose(handle));
    if (imageEnd == 0) {
        *error = path + ": the end of its program image cannot be told, so the archive would not be found";
        return false;
    }
    // The archive will start right after these bytes, so nothing may stand between it and the
    // image. With an image ending at 200000 and 200500 bytes in memory, the stub is refused for
    // the 500 that follow.
    if (imageEnd != stub->size()) {
        *error = path + ": " + std::to_string(stub->size() - imageEnd) +
                 " bytes follow its program image (is it an archive already?)";
        return false;
    }
    return true;
}

// A password the extractor can take: AES keys are UTF-8, as 7-Zip and bsdtar
// read them; the traditional encryption keys bytes that each reader takes
// from its own code page, so there only printable ASCII means one key.
bool validPassword(const std::string& key, writer::Encryption encryption, std::string* error) {
    if (key.empty()) {
        *error = "the password is empty";
        return false;
    }
    if (key.size() >= size_t(passwordSize)) {
        *error = "the password is longer than " + std::to_string(passwordSize - 1) + " bytes";
        return false;
    }
    bool controls = std::any_of(key.begin(), key.end(), [](char c) { return uint8_t(c) < 0x20 || c == 0x7F; });
    if (controls || !isUtf8(key)) {
        *error = "the password holds control characters or bytes that are not UTF-8";
        return false;
    }
    bool ascii = std::all_of(key.begin(), key.end(), [](char c) { return uint8_t(c) < 0x80; });
    if (encryption == writer::Encryption::Traditional && !ascii) {
        *error = "the traditional ZIP encryption takes printable ASCII passwords only: each reader turns other "
                 "characters into bytes of its own code page, so the key would differ (AES takes UTF-8)";
        return false;
    }
    return true;
}

// The file that name leads to, whatever spelling or link reaches it.
bool identityOf(const std::string& name, platform::FileIdentity* identity) {
    std::string engine;
    return engineName(name, &engine) && platform::nameIdentity(engine.c_str(), identity);
}

// An input that is the output itself would be read while it is replaced:
// refused before anything is read or written. Returns 0 or the exit status.
int refuseOutputAmongInputs(const std::string& output, const std::vector<std::string>& inputs) {
    platform::FileIdentity out{};
    if (!identityOf(output, &out)) return 0;
    for (const std::string& input : inputs) {
        platform::FileIdentity in{};
        if (identityOf(input, &in) && in == out)
            return complain(input + ": is the output file itself (-o " + output + "); write the archive elsewhere",
                            exitUsage);
    }
    return 0;
}

// What the command line asks of pack.
struct PackRequest {
    std::string output;
    int level = 0;  // the method's default unless --level gives one
    bool encrypt = false;
    std::string key;
    writer::Encryption encryption = writer::Encryption::Aes;
    writer::Mode mode = writer::Mode::Deflate;  // for files; --level 0 stores them
    bool autorun = false;
    std::string autorunCommand;
    int64_t latestTime = INT64_MAX;  // SOURCE_DATE_EPOCH, when set
    // An empty stub in here means a plain ZIP file.
    writer::ArchiveOptions options;  // the stub's bytes, unless --stub none
};

// Checks the options and loads the stub. Returns 0 or the exit status.
int readRequest(const ParsedArgs& parsed, PackRequest* request) {
    std::string error;
    request->output = parsed.last("output");
    if (request->output.empty()) return complain("no output file given (-o OUT.exe)", exitUsage);
    std::error_code ec;
    if (fs::is_directory(pathOf(request->output), ec))
        return complain(request->output + ": is a folder", int(ResultCode::CreateError));
    if (fs::exists(pathOf(request->output), ec) && !parsed.has("force"))
        return complain(request->output + ": exists already (--force replaces it)", int(ResultCode::CreateError));
    if (!engineName(request->output, &error))
        return complain(request->output + ": " + unspellableName, int(ResultCode::CreateError));
    if (parsed.positional.empty()) return complain("nothing to pack", exitUsage);
    if (int status = refuseOutputAmongInputs(request->output, parsed.positional)) return status;
    if (parsed.has("level")) {
        std::string text = parsed.last("level");
        int highest = 0;
        const std::string range = levelRange(request->mode, &highest);  // the default method still
        if (!isUnsignedNumber(text) || text.size() > 2 || std::stoi(text) > highest)
            return complain("--level takes a number from " + range + ", not '" + text + "'", exitUsage);
        request->level = std::stoi(text);
    }
    request->encrypt = parsed.has("password");
    request->key = parsed.last("password");
    if (parsed.has("encryption")) {
        std::string text = parsed.last("encryption");
        if (text == "zipcrypto") request->encryption = writer::Encryption::Traditional;
        else if (text != "aes") return complain("--encryption takes aes or zipcrypto, not '" + text + "'", exitUsage);
        if (!request->encrypt) return complain("--encryption needs a password (-p PASSWORD)", exitUsage);
    }
    if (request->encrypt && !validPassword(request->key, request->encryption, &error)) return complain(error, exitUsage);
    if (parsed.has("method")) {
        std::string text = parsed.last("method");
        const writer::WritableMethod* method = writerMethod(text.c_str());
        if (!method)
            return complain("--method takes " + methodWords(false, request->mode) + ", not '" + text + "'",
                            exitUsage);
        if (!method->available) return complain("this build cannot write " + text, exitUsage);
        request->mode = method->mode;
    }
    const writer::WritableMethod& method = *writer::writableMethod(request->mode);
    if (!parsed.has("level")) request->level = method.defaultLevel;
    const int most = method.mostLevel;
    if (request->level > most)
        return complain("--level takes a number from 0 to " + std::to_string(most) + " for this method, not " +
                            std::to_string(request->level),
                        exitUsage);
    request->autorun = parsed.has("autorun");
    request->autorunCommand = parsed.last("autorun");
    if (request->autorun &&
        (request->autorunCommand.empty() || request->autorunCommand.find_first_of("\r\n") != std::string::npos))
        return complain("--autorun takes one line of command", exitUsage);

    // Reproducible packing: no stored time is later than the build's date.
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) {
        char* end = nullptr;
        errno = 0;
        long long seconds = std::strtoll(epoch, &end, 10);
        if (*end || errno || seconds < 0)
            return complain(std::string("SOURCE_DATE_EPOCH takes seconds since 1970, not '") + epoch + "'", exitUsage);
        request->latestTime = seconds;
    }
    if (parsed.has("directory")) {
        PathInfo info;
        std::string reason;
        const std::string base = parsed.last("directory");
        if (!pathInfo(base, &info, &reason)) return complain(base + ": " + reason, int(ResultCode::OpenError));
        if (!info.isFolder) return complain(base + ": not a folder", int(ResultCode::OpenError));
    }
    for (const std::string& pattern : parsed.values.count("exclude") ? parsed.values.at("exclude")
                                                                      : std::vector<std::string>{})
        if (pattern.empty()) return complain("-x takes a pattern", exitUsage);

    writer::Branding branding;
    if (int status = readInstallerOptions(parsed, request->output, &branding)) return status;

    request->options.systemRandom = true;
    if (parsed.has("stub") && parsed.last("stub") == "none") {
        if (writer::brandingGiven(branding))
            return complain("a plain ZIP file (--stub none) has no program to set up", exitUsage);
        return 0;
    }
    std::string stubPath;
    if (!findStub(parsed, &stubPath, &error) || !loadStub(stubPath, &request->options.stub, &error))
        return complain(error, failure);
    if (!writer::brandStub(&request->options.stub, branding, &error))
        return complain(stubPath + ": " + error, exitDataError);
    return 0;
}

// Gathers the entries: the inputs (or one ZIP file's entries), the
// AUTORUN.INF of --autorun, and the key on every file.
bool collectEntries(const ParsedArgs& parsed, const PackRequest& request, Collected* collected,
                    std::string* error) {
    std::error_code ec;
    if (fs::exists(pathOf(request.output), ec)) collected->output = fs::absolute(pathOf(request.output));
    collected->excluded = parsed.values.count("exclude") ? parsed.values.at("exclude") : std::vector<std::string>{};
    collected->latestTime = request.latestTime;
    const auto& inputs = parsed.positional;
    bool fromZip = inputs.size() == 1 && endsWithZip(inputs[0]) && fs::is_regular_file(pathOf(inputs[0]), ec);
    if (fromZip) {
        if (parsed.has("level")) complain("--level leaves the copied entries as they are", 0);
        if (parsed.has("method")) complain("--method leaves the copied entries as they are", 0);
        if (!addZip(collected, inputs[0], error)) return false;
    } else {
        collected->followOutside = !parsed.has("no-follow-outside");
        for (const std::string& input : inputs) {
            fs::path root = fs::canonical(pathOf(input), ec);
            if (!ec) collected->roots.push_back(root);
        }
        for (const std::string& input : inputs)
            if (!addInput(collected, input, parsed.last("directory"), request.level, error)) return false;
    }

    if (request.autorun) {
        writer::WriterEntry e = writer::fileEntry(autorunName, "[autorun]\r\nOPEN=" + request.autorunCommand + "\r\n");
        stampTimes(*collected, &e, int64_t(std::time(nullptr)), "--autorun");
        if (!addEntry(collected, std::move(e), "--autorun", error)) {
            *error += "; leave out --autorun or the file";
            return false;
        }
    }
    // Files read from disk come as deflated (or, at level 0, stored) entries.
    for (writer::WriterEntry& e : collected->entries)
        if (e.mode == writer::Mode::Deflate) e.mode = request.mode;
    if (request.encrypt) {
        for (writer::WriterEntry& e : collected->entries) {
            if (e.isFolder || (!e.name.empty() && e.name.back() == '/')) continue;
            if (e.flags & 1) {
                *error = "\"" + e.name + "\" is encrypted already; -p cannot add a second password";
                return false;
            }
            e.password = request.key;
            e.encryption = request.encryption;
        }
    }
    return true;
}

// The progress of a pack: the bytes of the files before the current one, and
// the current one's name.
struct PackProgress {
    ProgressLine line;
    uint64_t before = 0;
    std::string name;
};

void showPackProgress(void* context, uint64_t read) {
    auto* p = static_cast<PackProgress*>(context);
    drawProgress(&p->line, p->name, p->before + read);
}

// The program of a command line, as Windows takes it: within quotes when the
// line starts with one, else up to the first blank.
std::string programOf(const std::string& command) {
    if (!command.empty() && command[0] == '"') return command.substr(1, command.find('"', 1) - 1);
    return command.substr(0, command.find_first_of(" \t"));
}

// Warns when the program of a run command cannot be found where the
// extractor looks: among the packed files (stored names are relative to the
// destination), as an absolute path or variable, or as a program of Windows.
void checkRunCommand(const char* option, const std::string& command, const Collected& c) {
    std::string program = programOf(command);
    for (char& ch : program)
        if (ch == '\\') ch = '/';
    if (program.empty()) return;
    bool absolute = program[0] == '/' || program[0] == '%' || (program.size() > 1 && program[1] == ':');
    if (absolute) return;
    const std::string wanted = upper(program), wantedExe = wanted + ".EXE";
    std::string sameName;
    const std::string base = wanted.substr(wanted.rfind('/') + 1);
    for (const writer::WriterEntry& e : c.entries) {
        const std::string name = upper(e.name);
        if (name == wanted || name == wantedExe) return;
        const std::string entryBase = name.substr(name.rfind('/') + 1);
        if (sameName.empty() && (entryBase == base || entryBase == base + ".EXE")) sameName = e.name;
    }
    if (program.find('/') == std::string::npos) {
        static const char* const systemPrograms[] = {"CMD", "MSIEXEC", "POWERSHELL", "PWSH", "RUNDLL32", "REGSVR32",
                                                     "REG", "EXPLORER", "NOTEPAD", "WSCRIPT", "CSCRIPT", "SCHTASKS",
                                                     "SC", "NET", "XCOPY", "ROBOCOPY", "TIMEOUT", "WINGET"};
        std::string bare = wanted.size() > 4 && wanted.compare(wanted.size() - 4, 4, ".EXE") == 0
                               ? wanted.substr(0, wanted.size() - 4) : wanted;
        for (const char* known : systemPrograms)
            if (bare == known) return;
    }
    complain(std::string("warning: ") + option + ": \"" + programOf(command) +
                 "\" is not among the packed files, nor an absolute path or a program of Windows; "
                 "the installer will say that it cannot start it" +
                 (sameName.empty() ? "" : " (did you mean " + sameName + "?)"),
             0);
}

// Where the archive goes in the end: the output, or the file that a link
// there leads to.
fs::path finalPath(const std::string& output) {
    std::error_code ec;
    fs::path path = pathOf(output);
    if (fs::is_symlink(path, ec)) {
        fs::path target = fs::canonical(path, ec);
        if (!ec) return target;
    }
    return path;
}

// A name beside target that nobody can guess: ".NAME.XXXXXXXXXXXX.tmp".
std::string temporaryBeside(const fs::path& target) {
    uint8_t random[6] = {};
    if (!platform::randomBytes(random, sizeof random)) {
        uint64_t fallback = uint64_t(std::time(nullptr)) ^ uint64_t(reinterpret_cast<uintptr_t>(&random));
        std::memcpy(random, &fallback, sizeof random);
    }
    std::string hex;
    for (uint8_t b : random) {
        hex += "0123456789abcdef"[b >> 4];
        hex += "0123456789abcdef"[b & 15];
    }
    return textOf(target.parent_path() / pathOf("." + textOf(target.filename()) + "." + hex + ".tmp"));
}

// Writes the archive into a new file beside the output, under a name of its
// own; the files read from disk pass through in blocks. On failure that file
// is gone; on success *written names it.
bool writeArchive(const PackRequest& request, Collected* collected, const fs::path& target, bool showProgress,
                  std::string* written, std::string* error) {
    writer::ArchiveOptions options = request.options;
    options.comment = collected->archiveComment;
    options.createNew = true;
    options.stopRequested = interruptRequested;
    writer::ArchiveFileWriter out;
    failure = int(ResultCode::CreateError);
    bool begun = false;
    int why = 0;
    for (int attempt = 0; attempt < 16 && !begun; ++attempt) {
        *written = temporaryBeside(target);
        begun = writer::beginArchiveFile(&out, *written, options, error);
        why = errno;
        if (!begun && why != EEXIST) break;
    }
    if (!begun) {
        *error = request.output + ": " + std::strerror(why);
        written->clear();
        return false;
    }
    setInterruptCleanup(*written);
    failure = int(ResultCode::WriteError);
    PackProgress progress;
    uint64_t total = collected->totalBytes;
    for (const writer::SourceRange& range : collected->ranges)
        if (range.size != ~uint64_t(0)) total += range.size;
    beginProgress(&progress.line, showProgress, total);
    out.onRead = showPackProgress;
    out.onReadContext = &progress;
    struct Clear {
        ProgressLine* line;
        ~Clear() { endProgressLine(line); }
    } clear{&progress.line};
    for (size_t i = 0; i < collected->entries.size(); ++i) {
        const writer::WriterEntry& e = collected->entries[i];
        progress.name = withoutControls(e.name);
        if (i > 0 && !collected->sources[i - 1].empty())
            progress.before += collected->ranges[i - 1].size != ~uint64_t(0) ? collected->ranges[i - 1].size
                                                                            : collected->entrySizes[i - 1];
        bool added = collected->sources[i].empty()
                         ? writer::addArchiveEntry(&out, e, error)
                         : writer::addArchiveFileEntry(&out, e, textOf(collected->sources[i]), error,
                                                       collected->ranges[i]);
        if (!added || interruptRequested()) {
            writer::abandonArchiveFile(&out);
            if (out.stopped || interruptRequested()) {
                failure = int(ResultCode::Aborted);
                *error = request.output + ": interrupted; nothing written";
            } else if (out.inputErrno) {
                failure = out.inputErrno == ENOENT ? int(ResultCode::OpenError) : int(ResultCode::ReadError);
            }
            return false;
        }
    }
    return writer::finishArchiveFile(&out, error);
}

// What the extractor will see: the catalogue walks the new file.
bool extractorReads(const std::string& output, size_t entryCount) {
    std::string name;
    Archive archive;
    ResultCode walked = engineName(output, &name) ? catalogueOpen(&archive, name.c_str()) : ResultCode::OpenError;
    uint32_t count = archive.count;
    ignore(catalogueClose(&archive, true));
    return walked == ResultCode::Ok && count == entryCount;
}

// Puts the written file in the output's place, with the permissions of a
// file it replaces.
bool placeArchive(const std::string& written, const fs::path& target, std::string* error) {
    std::error_code ec;
    fs::file_status old = fs::status(target, ec);
    if (!ec && fs::is_regular_file(old)) fs::permissions(pathOf(written), old.permissions(), ec);
    std::string from, to;
    if (!engineName(written, &from) || !engineName(textOf(target), &to) ||
        !platform::replaceFile(from.c_str(), to.c_str())) {
        *error = textOf(target) + ": the archive written cannot take its place";
        return false;
    }
    return true;
}

}  // namespace

int runPack(const std::vector<std::string>& args) {
    ParsedArgs parsed;
    std::string error;
    std::vector<OptionDef> defs = {
        {"output", 'o', true},   {"stub", 0, true},      {"password", 'p', true}, {"level", 0, true},
        {"autorun", 0, true},    {"quiet", 'q', false},  {"force", 0, false},     {"encryption", 0, true},
        {"method", 0, true},     {"no-follow-outside", 0, false}, {"directory", 'C', true},
        {"exclude", 'x', true},
    };
    defs.insert(defs.end(), installerOptionDefs.begin(), installerOptionDefs.end());
    if (!parseArgs(args, defs, &parsed, &error)) return complain(error, exitUsage);
    if (parsed.help) {
        std::fputs(usage, stdout);
        std::printf("  --method METHOD       %s\n", methodWords(true, PackRequest{}.mode).c_str());
        std::fputs(usageRest, stdout);
        std::fputs(installerUsage, stdout);
        std::fputs(exitStatusHelp, stdout);
        return 0;
    }
    PackRequest request;
    if (int status = readRequest(parsed, &request)) return status;
    if (request.encrypt && request.encryption == writer::Encryption::Traditional)
        complain("warning: the traditional ZIP encryption is weak (known-plaintext attacks break it in "
                         "minutes); leave out --encryption zipcrypto for AES-256", 0);
    else if (request.encrypt && !parsed.has("quiet"))
        complain("note: AES-256 encryption; 7-Zip, WinZip, bsdtar and the extractor read it, "
                         "unzip 6.0 cannot", 0);
    if (const char* readers = writer::writableMethod(request.mode)->readers; readers && !parsed.has("quiet"))
        complain(std::string("note: ") + readers, 0);
    Collected collected;
    bool showProgress = stderrIsTerminal() && !parsed.has("quiet");
    if (!collectEntries(parsed, request, &collected, &error)) return complain(error, failure);
    if (!parsed.has("quiet")) noteLongNames(collected);
    for (const char* option : {"run", "temp-run", "autorun"})
        if (parsed.has(option)) checkRunCommand((std::string("--") + option).c_str(), parsed.last(option), collected);
    // The output takes the archive's place only once it is complete and
    // checked: a failed or stopped run leaves what was there as it was.
    const fs::path target = finalPath(request.output);
    std::string written;
    installInterruptHandler();
    int status = 0;
    if (!writeArchive(request, &collected, target, showProgress, &written, &error)) {
        // The writer has removed what it began; its words name the output.
        setInterruptCleanup("");
        removeInterruptHandler();
        if (!written.empty() && error.compare(0, written.size(), written) == 0)
            error = request.output + error.substr(written.size());
        return complain(error, failure);
    }
    if (!extractorReads(written, collected.entries.size())) {
        status = complain(request.output + ": the extractor cannot walk the file written", exitDataError);
    } else if (interruptRequested()) {
        status = complain(request.output + ": interrupted; nothing written", int(ResultCode::Aborted));
    } else if (!placeArchive(written, target, &error)) {
        status = complain(error, int(ResultCode::CreateError));
    }
    if (status != 0) {
        std::error_code ec;
        fs::remove(pathOf(written), ec);
    }
    setInterruptCleanup("");
    removeInterruptHandler();
    if (status != 0) return status;
    if (!parsed.has("quiet")) {
        std::error_code ec;
        std::printf("%s: %s, %s\n", request.output.c_str(), plural(collected.entries.size(), "entry", "entries").c_str(),
                    plural(fs::file_size(pathOf(request.output), ec), "byte", "bytes").c_str());
    }
    return 0;
}

}  // namespace ombrex::cli
