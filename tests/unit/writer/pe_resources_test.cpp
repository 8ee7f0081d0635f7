// The resource editor and the branding of a stub, checked against the real
// Windows program and read back by binutils' windres and objdump.
#include "writer/pe_resources.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "catalogue/catalogue.h"
#include "catalogue/image_end.h"
#include "common/little_endian.h"
#include "common/pe_records.h"
#include "common/sfx_settings.h"
#include "files/file_io.h"
#include "tests/support/command_runner.h"
#include "tests/support/fixtures.h"
#include "writer/stub_branding.h"
#include "writer/zip_writer.h"

namespace ombrex::writer {
namespace {

// The archive the tests open.
Archive opened;

using test::runCommand;
using test::shellQuote;

// The Windows program of this build or of the win32 tree beside it.
std::string stubPath() {
    // Order matters, as the first file that exists wins: this build's own program, then a win32
    // tree beside the build folder, then the one under the source folder.
    const std::string candidates[] = {
        std::string(OMBREX_BINARY_DIR) + "/shell/ombrex-sfx.exe",
        std::string(OMBREX_BINARY_DIR) + "/../win32/shell/ombrex-sfx.exe",
        std::string(OMBREX_SOURCE_DIR) + "/build/win32/shell/ombrex-sfx.exe",
    };
    // Taken by value because the loop body may put a drive in front of the path.
    for (std::string c : candidates) {
#ifdef _WIN32
        // Under Wine the build machine's folders are reached through drive Z:.
        c = "Z:" + c;
#endif
        if (test::fileExists(c)) return c;
    }
    // The empty path is the signal on which NEED_STUB skips the test.
    return {};
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so it must expand in
// the test body itself. It also declares stubFile and stub in the test's scope, which allows one
// use per scope, and leaves the closing semicolon to the caller.
#define NEED_STUB()                                                              \
    const std::string stubFile = stubPath();                                     \
    if (stubFile.empty()) GTEST_SKIP() << "no ombrex-sfx.exe: build the win32 tree"; \
    const std::string stub = test::readFile(stubFile)

// Both tools are needed together. The tests ask this only after the checks with our own reader, so
// a machine without binutils still runs those.
bool binutils() {
    return test::haveTool("i686-w64-mingw32-windres") && test::haveTool("i686-w64-mingw32-objdump");
}

// windres's reading of an image's resources as an .rc script.
std::string windresScript(const std::string& path) {
    // Standard error is joined to the output so that a failing run shows the tool's own message.
    // The output is returned even then, and the caller's searches report against it.
    auto r = runCommand("i686-w64-mingw32-windres -i " + shellQuote(path) + " -O rc 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output;
}

std::string objdumpHeaders(const std::string& path) {
    auto r = runCommand("i686-w64-mingw32-objdump -p -h " + shellQuote(path) + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output;
}

// Follows the offset stored in the DOS header to the PE header, then reads 32 bits at field,
// counted from the start of the optional header. No length is checked, so the image must hold
// whole headers.
uint32_t optionalField(const std::string& image, int field) {
    uint32_t peAt = get32(reinterpret_cast<const uint8_t*>(image.data()) + pe::dosHdr::newHeaderOffset);
    return get32(reinterpret_cast<const uint8_t*>(image.data()) + peAt + pe::optHdr::at + field);
}

// Where the catalogue's image-end rule puts the archive of the file at path.
uint32_t archiveStartOf(const std::string& path) {
    // A file that cannot be opened gives 0, which never equals the size of a non-empty image, so
    // the callers' comparisons fail as they should. For a program with nothing appended the
    // callers expect the full file size.
    FileHandle handle = noFile;
    if (fileOpenRead(&handle, path.c_str()) != ResultCode::Ok) return 0;
    uint32_t start = findArchiveStart(handle);
    ignore(fileClose(handle));
    return start;
}

// The same resources, in any order.
bool sameResources(std::vector<Resource> a, std::vector<Resource> b) {
    // Orders by type, then name, then language, the three parts that identify a resource. The
    // lists are taken by value, so sorting leaves the caller's own order alone.
    auto before = [](const Resource& x, const Resource& y) {
        if (!(x.type == y.type)) return x.type < y.type;
        if (!(x.name == y.name)) return x.name < y.name;
        return x.language < y.language;
    };
    std::sort(a.begin(), a.end(), before);
    std::sort(b.begin(), b.end(), before);
    // The sizes are compared first because the loop indexes b with a's range.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i].type == b[i].type) || !(a[i].name == b[i].name) || a[i].language != b[i].language ||
            a[i].data != b[i].data)
            return false;
    return true;
}

// A .ico file of one or more 32-bit bitmap images of the given sizes.
std::string iconFile(const std::vector<int>& sizes) {
    std::string images, dir;
    put16(&dir, 0);
    put16(&dir, 1);
    put16(&dir, uint32_t(sizes.size()));
    // The directory comes first in the file, so its full length must be known before the first
    // image's offset is written. Sizes 16, 32 and 48 give 6 + 3 * 16 = 54, where the first image
    // starts.
    size_t offset = 6 + 16 * sizes.size();
    for (int s : sizes) {
        std::string bmp;
        put32(&bmp, 40);
        put32(&bmp, uint32_t(s));
        // An icon's bitmap header counts the colour rows and the mask rows together, hence twice
        // the height.
        put32(&bmp, uint32_t(2 * s));
        put16(&bmp, 1);
        put16(&bmp, 32);
        // Six zero words complete the header: 4 + 4 + 4 + 2 + 2 + 24 makes the 40 bytes announced
        // in its first field.
        for (int i = 0; i < 6; ++i) put32(&bmp, 0);
        for (int i = 0; i < s * s; ++i) put32(&bmp, 0xFF2060C0u);  // colour
        // The mask has one bit per pixel and rows padded to 32 bits. For 48 pixels that is two
        // words a row, 2 * 4 * 48 = 384 bytes.
        bmp.append(size_t(((s + 31) / 32) * 4 * s), '\0');         // mask
        // The directory has one byte for each side, so 256 does not fit and is written as 0.
        dir += char(s == 256 ? 0 : s);
        dir += char(s == 256 ? 0 : s);
        dir += '\0';
        dir += '\0';
        put16(&dir, 1);
        put16(&dir, 32);
        put32(&dir, uint32_t(bmp.size()));
        // Must run before the bitmap is appended, while images.size() is still the start of this
        // image. A 16-pixel image takes 40 + 1024 + 64 = 1128 bytes, so in the example the second
        // one starts at 1182.
        put32(&dir, uint32_t(offset + images.size()));
        images += bmp;
    }
    return dir + images;
}

TEST(PeResources, RewritingTheProgramKeepsEveryResourceAndMakesTheHeadersRight) {
    NEED_STUB();
    // The linker's checksum is the one this editor computes.
    EXPECT_EQ(peChecksum(stub), optionalField(stub, pe::optHdr::checkSum));

    std::vector<Resource> before, after;
    std::string error;
    ASSERT_TRUE(readResources(stub, &before, &error)) << error;
    // Shows that the reader found the program's real resources; two empty lists would also compare
    // as equal further down.
    ASSERT_NE(findResource(before, pe::resType::dialog, stubResource::mainDialog), nullptr);
    std::string image = stub;
    ASSERT_TRUE(writeResources(&image, before, &error)) << error;
    ASSERT_TRUE(readResources(image, &after, &error)) << error;
    EXPECT_TRUE(sameResources(before, after));
    // Rewriting changes the bytes that the checksum covers, so writeResources must compute it
    // again as its last step and store it in the header.
    EXPECT_EQ(peChecksum(image), optionalField(image, pe::optHdr::checkSum));
    // The old resource section's room went to the relocations: the file does not grow.
    EXPECT_LE(image.size(), stub.size());

    std::string dir = test::scratchDir("pe-rewrite");
    test::writeFile(dir + "/same.exe", image);
    // With nothing appended, an archive could start only at the very end. Section sizes in the
    // rewritten headers that disagree with the file's length would move this value.
    EXPECT_EQ(archiveStartOf(dir + "/same.exe"), image.size());
    if (!binutils()) GTEST_SKIP() << "needs i686-w64-mingw32-windres and -objdump";
    test::writeFile(dir + "/stub.exe", stub);
    // Comparing the two scripts as text brings in a reader that shares no code with ours, so a
    // mistake made alike in readResources and writeResources would still show.
    EXPECT_EQ(windresScript(dir + "/same.exe"), windresScript(dir + "/stub.exe"));
    std::string headers = objdumpHeaders(dir + "/same.exe");
    EXPECT_NE(headers.find("Resource Directory [.rsrc]"), std::string::npos) << headers;
    EXPECT_NE(headers.find("Base Relocation Directory [.reloc]"), std::string::npos) << headers;
}

TEST(PeResources, ABrandedProgramShowsEveryValueToAnIndependentReader) {
    NEED_STUB();
    // The é in many of these values is two bytes in UTF-8 but the single unit 0x00E9 in a
    // resource, which windres prints as octal 351. Text copied byte by byte would not match the
    // script expected below.
    Branding b;
    b.hasTitle = true;
    b.title = "Café Setup";
    b.hasText = true;
    b.text = "Installs Café 2.5 on this computer.";
    b.icon = iconFile({16, 32, 48});
    b.version = "2.5.0.17";
    b.company = "Café Company";
    b.product = "Café";
    b.description = "Café installer";
    b.fileName = "cafe-setup.exe";
    b.admin = true;
    b.destination = "%ProgramFiles%\\Café";
    b.command = "setup.exe /quiet";
    b.overwrite = SettingsOverwrite::Newer;
    b.flat = true;
    std::string image = stub, error;
    ASSERT_TRUE(brandStub(&image, b, &error)) << error;

    // Our own reader.
    std::vector<Resource> resources;
    ASSERT_TRUE(readResources(image, &resources, &error)) << error;
    const Resource* settings = findResource(resources, pe::resType::rcdata, settingsResourceId);
    ASSERT_NE(settings, nullptr);
    SfxSettings read;
    ASSERT_TRUE(readSettings(reinterpret_cast<const uint8_t*>(settings->data.data()), uint32_t(settings->data.size()),
                             &read));
    // Only flat is set, although admin was asked for too: that choice travels in the manifest,
    // where the script below must show requireAdministrator. The overwrite choice has a field of
    // its own.
    EXPECT_EQ(read.flags, settingsFlag::flat);
    EXPECT_EQ(read.overwrite, SettingsOverwrite::Newer);
    EXPECT_STREQ(read.destination, b.destination.c_str());
    EXPECT_STREQ(read.command, b.command.c_str());
    const Resource* group = findResource(resources, pe::resType::groupIcon, stubResource::icon);
    ASSERT_NE(group, nullptr);
    // The image count stands at offset 4 of the group, after two 16-bit fields, and must equal the
    // three sizes given to iconFile.
    EXPECT_EQ(get16(reinterpret_cast<const uint8_t*>(group->data.data()) + 4), 3u);
    EXPECT_EQ(peChecksum(image), optionalField(image, pe::optHdr::checkSum));

    std::string dir = test::scratchDir("pe-brand");
    test::writeFile(dir + "/branded.exe", image);
    EXPECT_EQ(archiveStartOf(dir + "/branded.exe"), image.size());
    if (!binutils()) GTEST_SKIP() << "needs i686-w64-mingw32-windres and -objdump";
    std::string rc = windresScript(dir + "/branded.exe");
    // Each entry is looked for as an exact piece of windres's script. The line with 1018 also
    // fixes the control's number and rectangle, so branding may change its text but not its place.
    const char* wanted[] = {
        // windres writes a text with characters beyond ASCII as a wide string, in octal
        "CAPTION L\"Caf\\351 Setup\"",
        "LTEXT L\"Installs Caf\\351 2.5 on this computer.\", 1018, 36, 12, 181, 30",
        "FILEVERSION 2, 5, 0, 17",
        "PRODUCTVERSION 2, 5, 0, 17",
        "VALUE \"CompanyName\", L\"Caf\\351 Company\"",
        "VALUE \"FileDescription\", L\"Caf\\351 installer\"",
        "VALUE \"ProductName\", L\"Caf\\351\"",
        "VALUE \"FileVersion\", \"2.5.0.17\"",
        "VALUE \"OriginalFilename\", \"cafe-setup.exe\"",
        "  4, L\"Caf\\351 Setup\"",  // the message boxes' caption in the string table
        "level=\"\"requireAdministrator\"\"",
    };
    for (const char* w : wanted) EXPECT_NE(rc.find(w), std::string::npos) << w << "\n" << rc;
    // The old privilege level must be replaced; a manifest that named both would pass the search
    // for the new one above.
    EXPECT_EQ(rc.find("asInvoker"), std::string::npos);
    // Three icon images, the old ones gone.
    size_t icons = 0;
    // windres puts this mark before each icon image, so the count reveals any image of the stub
    // that was left beside the new ones.
    for (size_t at = rc.find("/* RT_ICON */"); at != std::string::npos; at = rc.find("/* RT_ICON */", at + 1)) ++icons;
    EXPECT_EQ(icons, 3u) << rc;
    std::string headers = objdumpHeaders(dir + "/branded.exe");
    EXPECT_NE(headers.find("Resource Directory [.rsrc]"), std::string::npos) << headers;
}

TEST(PeResources, ABrandedSelfExtractingFileIsReadByEveryPeer) {
    NEED_STUB();
    Branding b;
    b.hasTitle = true;
    b.title = "Peers";
    // One image of 256 pixels takes the size byte's special value 0 and needs 40 + 262144 + 8192 =
    // 270376 bytes, so the resources have to hold a large item.
    b.icon = iconFile({256});
    b.destination = "%TEMP%\\peers";
    std::string image = stub, error;
    ASSERT_TRUE(brandStub(&image, b, &error)) << error;
    ArchiveOptions options;
    // The stub is branded before the archive is added. Branding changes the program's length, and
    // the archive has to begin exactly where the finished program ends, as the check after writing
    // confirms.
    options.stub = image;
    std::vector<WriterEntry> entries = {fileEntry("a.txt", "alpha\n"), folderEntry("docs/"),
                                        fileEntry("docs/b.txt", std::string(5000, 'b'), Mode::Deflate)};
    std::string dir = test::scratchDir("pe-peers");
    const std::string path = dir + "/peers.exe";
    ASSERT_TRUE(writeArchiveFile(path, entries, options, &error)) << error;
    EXPECT_EQ(archiveStartOf(path), image.size());
    ASSERT_EQ(catalogueOpen(&opened, path.c_str()), ResultCode::Ok);
    // The folder has a record of its own, so two files and one folder make three.
    EXPECT_EQ(int32_t(opened.count), 3);
    ignore(catalogueClose(&opened, true));
    if (!test::haveTool("unzip") || !test::haveTool("7z")) GTEST_SKIP() << "needs unzip and 7z";
    // Testing reads every entry and checks its CRC-32 without extracting. unzip also returns a
    // non-zero status for mere warnings, so 0 means that it found nothing odd about the program in
    // front of the archive.
    auto u = runCommand("unzip -t " + shellQuote(path) + " 2>&1");
    EXPECT_EQ(u.status, 0) << u.output;
    auto s = runCommand("7z t " + shellQuote(path) + " 2>&1");
    EXPECT_EQ(s.status, 0) << s.output;
}

// Small programs of the cross compiler, with the resource section last (no
// relocations) or with no resources at all: rewritten in place or given a
// new section.
TEST(PeResources, ProgramsOfOtherShapes) {
    if (!test::haveTool("i686-w64-mingw32-gcc") || !binutils()) GTEST_SKIP() << "needs the mingw cross tools";
    std::string dir = test::scratchDir("pe-shapes");
    // The program supplies its own entry point, which lets it link with -nostdlib and keeps the
    // image down to very few sections.
    test::writeFile(dir + "/p.c", "int WinMainCRTStartup(void) { return 0; }\n");
    // The version block and resource 7 are there to survive: resource 9 is added beside them
    // later, and the comparison covers all of them.
    test::writeFile(dir + "/p.rc", "1 VERSIONINFO\nFILEVERSION 1,0,0,0\nBEGIN\nBLOCK \"StringFileInfo\"\nBEGIN\n"
                                   "BLOCK \"040904B0\"\nBEGIN\nVALUE \"FileVersion\", \"1.0\"\nEND\nEND\nEND\n"
                                   "7 RCDATA { \"seven\" }\n");
    struct Case {
        const char* name;
        std::string build;
    };
    // The cases use this text only from "i686" on, because the loop puts its own change of folder
    // before the whole command and so covers windres as well as gcc. Turning the relocation
    // section off is what leaves the resources last.
    const std::string cc = "cd " + shellQuote(dir) + " && i686-w64-mingw32-gcc -nostdlib -s -Wl,--disable-reloc-section ";
    const Case cases[] = {
        {"resources last", "i686-w64-mingw32-windres p.rc p.o && " + cc.substr(cc.find("i686")) + "p.c p.o -o last.exe"},
        {"no resources", cc.substr(cc.find("i686")) + "p.c -o none.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto built = runCommand("cd " + shellQuote(dir) + " && " + c.build + " 2>&1");
        ASSERT_EQ(built.status, 0) << built.output;
        std::string exe = dir + (std::string(c.name) == "no resources" ? "/none.exe" : "/last.exe");
        std::string image = test::readFile(exe), error;
        std::vector<Resource> resources;
        // Reading must succeed for the program without resources too: having none is a valid state
        // and not damage.
        ASSERT_TRUE(readResources(image, &resources, &error)) << error;
        // After this the list is never empty, so the program that had no resources really needs a
        // new section.
        setResource(&resources, pe::resType::rcdata, 9, 0x0409, "nine bytes");
        ASSERT_TRUE(writeResources(&image, resources, &error)) << error;
        std::vector<Resource> back;
        ASSERT_TRUE(readResources(image, &back, &error)) << error;
        EXPECT_TRUE(sameResources(resources, back));
        test::writeFile(dir + "/out.exe", image);
        // Whether the last section grew or a new one was added, the headers must still account for
        // every byte up to the end of the file.
        EXPECT_EQ(archiveStartOf(dir + "/out.exe"), image.size());
        std::string rc = windresScript(dir + "/out.exe");
        EXPECT_NE(rc.find("9 RCDATA"), std::string::npos) << rc;
        // windres prints raw data as 16-bit little-endian words, so "ni", the bytes 6e 69, appears
        // as 696e. The ten bytes make five words.
        EXPECT_NE(rc.find("\\x696e\\x656e\\x6220\\x7479\\x7365"), std::string::npos) << rc;  // "nine bytes"
    }
}

// Damaged images: refused with a reason, never read past their end.
TEST(PeResources, DamagedImagesAreRefused) {
    NEED_STUB();
    std::vector<Resource> resources;
    std::string error;
    uint32_t peAt = get32(reinterpret_cast<const uint8_t*>(stub.data()) + pe::dosHdr::newHeaderOffset);
    // A directory row is 8 bytes, the address first and then the size, so this reads the address
    // of the resources in memory.
    uint32_t resourceRva = optionalField(stub, pe::optHdr::directories + 8 * pe::optHdr::resourceDirectory);
    ASSERT_TRUE(readResources(stub, &resources, &error)) << error;
    // The file offset of the resource root: the section at that RVA.
    uint32_t root = 0;
    // The section table follows the optional header, whose length is taken from the file header
    // and not assumed.
    uint32_t tableAt = peAt + pe::optHdr::at +
                       get16(reinterpret_cast<const uint8_t*>(stub.data()) + peAt + pe::fileHdr::at +
                             pe::fileHdr::optionalHeaderSize);
    // Looks through up to 16 rows of 40 bytes for the section that begins exactly at the resource
    // address, then takes its position in the file. Without a match root stays 0 and the assertion
    // below ends the test.
    for (uint32_t row = tableAt; row < tableAt + 40 * 16; row += 40)
        if (get32(reinterpret_cast<const uint8_t*>(stub.data()) + row + pe::sectionRow::virtualAddress) == resourceRva)
            root = get32(reinterpret_cast<const uint8_t*>(stub.data()) + row + pe::sectionRow::rawPointer);
    ASSERT_NE(root, 0u);
    struct Case {
        const char* name;
        size_t offset;
        std::string bytes;
    };
    // The numbers are little-endian. In the first entry of the root, bytes 4 to 7 hold an offset
    // whose top bit marks a subdirectory: 0xFFFFFFF0 means a subdirectory at 0x7FFFFFF0, far
    // outside the section, and clearing byte 7 removes the mark, so the entry claims to be data.
    // The bytes 0b 02 are 0x020B, the PE32+ mark.
    const Case cases[] = {
        {"no MZ", 0, "ZM"},
        {"PE header beyond the end", pe::dosHdr::newHeaderOffset, "\xff\xff\xff\x7f"},
        {"no PE signature", peAt, "PX"},
        {"a 64-bit optional header", peAt + pe::optHdr::at, std::string("\x0b\x02", 2)},
        {"the type count runs past the section", root + pe::resDir::idCount, "\xff\x7f"},
        {"a subdirectory beyond the section", root + pe::resDir::size + 4, std::string("\xf0\xff\xff\xff", 4)},
        {"a data entry where a directory belongs", root + pe::resDir::size + 7, std::string("\x00", 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string image = stub;
        // As many bytes are replaced as are put in, so the image keeps its length and every other
        // offset stays valid.
        image.replace(c.offset, c.bytes.size(), c.bytes);
        EXPECT_FALSE(readResources(image, &resources, &error));
        EXPECT_FALSE(error.empty());
        // Writing to a damaged image may fail or succeed. What is ruled out is a success after
        // which the image still reads as having resources, although an empty list was written.
        EXPECT_FALSE(writeResources(&image, {}, &error) && readResources(image, &resources, &error) &&
                     !resources.empty());
    }
    // Images that read but whose sections leave no sound place for new
    // resources: refused before anything is written.
    uint32_t lastRow = tableAt + 40 * (get16(reinterpret_cast<const uint8_t*>(stub.data()) + peAt + pe::fileHdr::at +
                                             pe::fileHdr::sectionCount) - 1);
    // Little-endian as well, so index 3 is the highest byte and index 1 the second lowest.
    std::string high(4, '\0'), low(4, '\0');
    high[3] = '\x7f';  // 0x7F000000
    low[1] = '\x02';   // 0x200, inside the headers
    const Case unwritable[] = {
        {"the last section near 2 GiB", lastRow + pe::sectionRow::virtualAddress, high},
        {"a section's data inside the headers", lastRow + pe::sectionRow::rawPointer, low},
        {"sections overlapping in memory", lastRow + pe::sectionRow::virtualAddress, std::string("\0\x10\0\0", 4)},
    };
    for (const Case& c : unwritable) {
        SCOPED_TRACE(c.name);
        std::string image = stub;
        image.replace(c.offset, c.bytes.size(), c.bytes);
        // Copied after the damage is applied, since the comparison is with what writeResources was
        // given. A refusal has to leave the caller's image byte for byte as it was, which means
        // that all checks come before the first change.
        std::string before = image;
        EXPECT_FALSE(writeResources(&image, {}, &error));
        EXPECT_EQ(image, before);
    }
    // A cut image: every length from nothing to one byte short.
    for (size_t size : {size_t(0), size_t(2), size_t(0x40), size_t(peAt + 30), size_t(root + 8), stub.size() - 1}) {
        // The lengths stop at telling places: nothing, the two letters MZ, the whole 64-byte DOS
        // header, the middle of the PE headers, eight bytes into the resource root, and all but
        // the last byte.
        SCOPED_TRACE(size);
        std::string image = stub.substr(0, size);
        std::string out = image;
        EXPECT_FALSE(writeResources(&out, {}, &error));
    }
}

// The start of a PNG file of the given size: the signature and its IHDR chunk.
std::string pngOf(uint32_t width, uint32_t height) {
    // The lengths are given explicitly because both pieces contain NUL bytes. The chunk's length
    // 0x0d is 13: two sides of 4 bytes and the 5 bytes added at the end.
    std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\x0dIHDR", 8);
    // PNG stores numbers with the highest byte first, unlike the fields of an .ico file, so 256
    // becomes 00 00 01 00.
    for (uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) png += char((v >> shift) & 0xFF);
    // Eight bits per channel and colour type 6, red, green, blue and alpha. The last four bytes
    // stand where the chunk's CRC belongs and stay zero, so these tests rely on branding not to
    // verify it.
    return png + std::string("\x08\x06\0\0\0", 5) + std::string(4, '\0');
}

TEST(StubBranding, APngBecomesTheOneImageOfTheIcon) {
    NEED_STUB();
    Branding b;
    b.icon = pngOf(256, 256);
    std::string image = stub, error;
    ASSERT_TRUE(brandStub(&image, b, &error)) << error;
    std::vector<Resource> resources;
    ASSERT_TRUE(readResources(image, &resources, &error)) << error;
    const Resource* group = findResource(resources, pe::resType::groupIcon, stubResource::icon);
    ASSERT_NE(group, nullptr);
    const uint8_t* g = reinterpret_cast<const uint8_t*>(group->data.data());
    // A group has a 6-byte header and 14 bytes per image. In an .ico file a row has 16, because it
    // ends in a 32-bit file offset where the group has a 16-bit resource number.
    ASSERT_EQ(group->data.size(), 6u + 14u);
    EXPECT_EQ(get16(g + 4), 1u);
    EXPECT_EQ(g[6], 0);  // 256 pixels are written as 0
    EXPECT_EQ(get16(g + 6 + 6), 32u);
    // The number at offset 12 of the row is the only link from the group to the image, so the
    // image is looked up through it and not through a fixed number.
    const Resource* icon = findResource(resources, pe::resType::icon, get16(g + 6 + 12));
    ASSERT_NE(icon, nullptr);
    // The PNG is stored whole, with no conversion to a bitmap.
    EXPECT_EQ(icon->data, b.icon);
    // Nothing is left of the stub's own images.
    size_t icons = std::count_if(resources.begin(), resources.end(),
                                 [](const Resource& r) { return r.type.id == pe::resType::icon; });
    EXPECT_EQ(icons, 1u);
}

TEST(SfxSettings, ARecordReadsBackAndAnyDamageLeavesTheDefaults) {
    Branding b;
    b.silent = true;
    b.tempRun = true;
    b.overwrite = SettingsOverwrite::All;
    b.destination = "%TEMP%\\x";
    b.command = "setup.exe";
    const std::string record = settingsRecord(b);
    // The two texts follow the fixed part without terminators: 8 bytes for the destination and 9
    // for the command.
    ASSERT_EQ(record.size(), size_t(settingsRec::size) + 8 + 9);
    SfxSettings read;
    ASSERT_TRUE(readSettings(reinterpret_cast<const uint8_t*>(record.data()), uint32_t(record.size()), &read));
    EXPECT_EQ(read.flags, settingsFlag::silent | settingsFlag::tempRun);
    EXPECT_EQ(read.overwrite, SettingsOverwrite::All);
    EXPECT_STREQ(read.destination, "%TEMP%\\x");
    EXPECT_STREQ(read.command, "setup.exe");

    // True only if the record is refused and the settings come back as defaults. The flags start
    // as 0xFFFF, so a reader that returned early without clearing them would be noticed.
    auto refused = [&](const std::string& bytes) {
        SfxSettings s;
        s.flags = 0xFFFF;
        bool ok = readSettings(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()), &s);
        return !ok && s.flags == 0 && s.destination[0] == 0 && s.command[0] == 0;
    };
    // Every single bit flipped, and every cut.
    for (size_t i = 0; i < record.size(); ++i) {
        // The flips reach every byte, including the ones that hold the checksum, so no field can
        // change without the record being refused.
        for (int bit = 0; bit < 8; ++bit) {
            std::string damaged = record;
            damaged[i] = char(damaged[i] ^ (1 << bit));
            EXPECT_TRUE(refused(damaged)) << "byte " << i << " bit " << bit;
        }
        // At i = 0 this is the empty record, and at the last i just one byte is missing.
        EXPECT_TRUE(refused(record.substr(0, i))) << "cut at " << i;
    }
    // A longer record is wrong as well: the length must agree exactly with the texts it announces.
    EXPECT_TRUE(refused(record + "x"));
    // Rules that a right checksum does not make right.
    Branding noCommand;
    // settingsRecord writes this with a matching checksum, so the refusal must come from the rule
    // that a temporary run needs a command.
    noCommand.tempRun = true;
    EXPECT_TRUE(refused(settingsRecord(noCommand)));
    Branding withNul;
    // The explicit length 3 keeps the NUL. Read back as C text the command would end after "a", so
    // the record would say one thing and run another.
    withNul.command = std::string("a\0b", 3);
    EXPECT_TRUE(refused(settingsRecord(withNul)));
}

TEST(StubBranding, BadValuesAreRefusedWithTheirReason) {
    NEED_STUB();
    struct Case {
        const char* name;
        Branding branding;
        const char* reason;
    };
    // Runs a setter on a fresh Branding, so that each case below shows only the values that differ
    // from the defaults. The parameter is auto because every lambda has its own type.
    auto with = [](auto set) {
        Branding b;
        set(&b);
        return b;
    };
    // Several cases sit just past a limit: 65536 is one more than a 16-bit version part can hold.
    // The cut icon announces an image of 40 + 4096 + 128 = 4264 bytes at offset 22, while only 78
    // bytes follow. A title that is given but empty differs from no title, which is allowed.
    const Case cases[] = {
        {"version of five parts", with([](Branding* b) { b->version = "1.2.3.4.5"; }), "version"},
        {"version too large", with([](Branding* b) { b->version = "65536"; }), "version"},
        {"version not a number", with([](Branding* b) { b->version = "1.x"; }), "version"},
        {"icon of no known kind", with([](Branding* b) { b->icon = "GIF89a......"; }), "icon"},
        {"icon cut short", with([](Branding* b) { b->icon = iconFile({32}).substr(0, 100); }), "icon"},
        {"PNG larger than 256", with([](Branding* b) { b->icon = pngOf(300, 300); }), "256 by 256"},
        {"title not UTF-8", with([](Branding* b) { b->hasTitle = true; b->title = "\xff"; }), "title"},
        {"empty title", with([](Branding* b) { b->hasTitle = true; }), "title"},
        {"destination too long", with([](Branding* b) { b->destination = std::string(600, 'd'); }), "destination"},
        {"temporary folder without a command", with([](Branding* b) { b->tempRun = true; }), "command"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string image = stub, error;
        EXPECT_FALSE(brandStub(&image, c.branding, &error));
        // The message must name the value at fault, so rewording an error in the branding code can
        // break this check.
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    // Nothing given: the stub stays byte for byte.
    std::string image = stub, error;
    // With nothing to change brandStub must succeed without rewriting the resources, since even an
    // equivalent rewrite could lay out the file differently.
    ASSERT_TRUE(brandStub(&image, Branding{}, &error));
    EXPECT_EQ(image, stub);
    // The array starts uninitialised, so parseVersion itself has to fill the parts that the text
    // leaves out: "3.1" gives 3, 1, 0, 0.
    uint16_t parts[4];
    ASSERT_TRUE(parseVersion("3.1", parts));
    EXPECT_EQ(parts[0], 3);
    EXPECT_EQ(parts[1], 1);
    EXPECT_EQ(parts[3], 0);
}

}  // namespace
}  // namespace ombrex::writer
