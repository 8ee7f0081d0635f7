/*
 * Makes compressed streams with libbz2, liblzma and the 7z, xz and zstd commands, as reference
 * data for tests. The library encoders work in memory; the command encoders write the data to a
 * scratch folder, run the tool on it and read back its result. A failed encoder or command gives
 * an empty string, so callers need to check for that first.
 */
#include "tests/support/byte_codec_oracle.h"

#ifndef _WIN32
#include <bzlib.h>
#include <lzma.h>

#include <vector>

#include "tests/support/command_runner.h"
#include "tests/support/fixtures.h"

namespace ombrex::test {

std::string bzip2Compress(const std::string& data, int blockSize100k, int workFactor) {
    // The worst case libbz2 documents: 1% more and 600 bytes.
    unsigned int room = unsigned(data.size() + data.size() / 100 + 600);
    std::vector<char> out(room);
    // room goes in as the buffer's capacity and comes back as the stream's length.
    int rc = BZ2_bzBuffToBuffCompress(out.data(), &room, const_cast<char*>(data.data()),
                                      unsigned(data.size()), blockSize100k, 0, workFactor);
    if (rc != BZ_OK) return std::string();
    return std::string(out.data(), room);
}

std::string lzmaZipPayload(const std::string& data, const LzmaSettings& settings) {
    lzma_options_lzma options;
    // The preset fills in all the options, so it has to come before the overrides; true means the
    // preset is not supported.
    if (lzma_lzma_preset(&options, settings.preset)) return std::string();
    options.lc = settings.lc;
    options.lp = settings.lp;
    options.pb = settings.pb;
    if (settings.dictionary != 0) options.dict_size = settings.dictionary;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

    // Nine zero bytes to start with, so out[3], the high byte of the property size, needs no
    // assignment.
    std::string out(9, '\0');
    out[0] = 9;
    out[1] = 20;
    out[2] = 5;
    // The default settings give (2 * 5 + 0) * 9 + 3 = 93, or 0x5D.
    out[4] = char((settings.pb * 5 + settings.lp) * 9 + settings.lc);
    for (int i = 0; i < 4; ++i) out[5 + i] = char(options.dict_size >> (8 * i));

    std::vector<uint8_t> stream(data.size() + data.size() / 2 + 4096);
    size_t used = 0;
    // The raw encoder writes no header, hence the nine bytes made by hand. Output that outgrows
    // the buffer ends in an error, not an overrun.
    lzma_ret rc = lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const uint8_t*>(data.data()),
                                         data.size(), stream.data(), &used, stream.size());
    if (rc != LZMA_OK) return std::string();
    out.append(reinterpret_cast<const char*>(stream.data()), used);
    return out;
}

std::string ppmdZipPayload(const std::string& data, const std::string& options) {
    const std::string dir = scratchDir("ppmd-oracle");
    writeFile(dir + "/data", data);
    // options stays unquoted so that the shell splits it into separate arguments.
    const std::string command = "cd " + shellQuote(dir) + " && rm -f a.zip && 7z a -bd -bso0 -tzip -mm=PPMd " +
                                options + " a.zip data 2>&1";
    if (runCommand(command).status != 0) return std::string();
    // The one local header: method at 8, compressed size at 18, name and
    // extra lengths at 26 and 28.
    const std::string zip = readFile(dir + "/a.zip");
    auto at16 = [&](size_t i) { return uint32_t(uint8_t(zip[i]) | (uint8_t(zip[i + 1]) << 8)); };
    // The size test comes first, as at16 does not check its index.
    if (zip.size() < 30 || at16(8) != 98) return std::string();
    const uint32_t packed = at16(18) | (at16(20) << 16);
    // With the name "data" and no extra field this is 30 + 4 + 0 = 34.
    const size_t start = 30 + at16(26) + at16(28);
    if (start + packed > zip.size()) return std::string();
    return zip.substr(start, packed);
}

std::string xzCompress(const std::string& data, const std::string& options) {
    const std::string dir = scratchDir("xz-oracle");
    writeFile(dir + "/data", data);
    // The shell creates data.xz even when xz fails, so the exit status decides.
    if (runCommand("xz -c " + options + " " + shellQuote(dir + "/data") + " > " + shellQuote(dir + "/data.xz") +
                   " 2>/dev/null")
            .status != 0)
        return std::string();
    return readFile(dir + "/data.xz");
}

std::string zstdStream(const std::string& data, const std::string& options, bool fromPipe) {
    const std::string dir = scratchDir("zstd-oracle");
    writeFile(dir + "/data", data);
    const std::string input = fromPipe ? " - < data" : " data";
    const std::string command =
        "cd " + shellQuote(dir) + " && rm -f data.zst && zstd -q -f " + options + input + " -o data.zst 2>&1";
    if (runCommand(command).status != 0) return std::string();
    return readFile(dir + "/data.zst");
}

}  // namespace ombrex::test
#endif
