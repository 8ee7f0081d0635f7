/*
 * Walks a folder tree into a sorted map from relative path to contents, and then works on such
 * maps alone: a test takes one snapshot before a run and one after, narrows both to a folder or to
 * what lies outside it, and compares them. Only the first step reads the disk, so later changes to
 * the tree do not reach a snapshot. The rest prints figures as a text table and turns names into
 * text that cannot break its columns.
 */
#include "tests/support/tree_snapshot.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "catalogue/utf8.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;

namespace ombrex::test {

namespace {

// No file of a test holds these bytes.
const std::string folderMarker("\0<folder>\0", 10);

// The slash in the second test keeps neighbours apart: prefix "out" covers "out" and "out/a" but
// not "output". The prefix is given without a closing slash.
bool under(const std::string& path, const std::string& prefix) {
    return path == prefix || path.compare(0, prefix.size() + 1, prefix + "/") == 0;
}

// A relative path as UTF-8 with '/' between its parts on every system. On
// Windows the name is UTF-16, and a lone surrogate (which some hostile names
// leave) becomes U+FFFD rather than an exception.
std::string utf8Relative(const fs::path& path) {
#ifdef _WIN32
    const std::wstring& wide = path.native();
    std::string out;
    for (size_t i = 0; i < wide.size(); ++i) {
        uint32_t c = uint16_t(wide[i]);
        // A high half followed by a low one makes one character: D83D DE00 gives 0x10000 + (0x3D
        // << 10) + 0x200 = 0x1F600. The ++i inside takes the low half, so the loop does not see it
        // again.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (uint16_t(wide[++i]) - 0xDC00);
        else if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;
        if (c == '\\') c = '/';
        uint8_t bytes[4];
        out.append(reinterpret_cast<char*>(bytes), putUtf8(bytes, c));
    }
    return out;
#else
    return path.generic_string();
#endif
}

}  // namespace

TreeSnapshot snapshotTree(const std::string& root) {
    TreeSnapshot snapshot;
    std::error_code ec;
    if (!fs::is_directory(fs::u8path(root), ec)) return snapshot;
    // increment sets ec anew, so the condition judges the step itself and not the calls in the
    // body, which use the same ec.
    for (auto it = fs::recursive_directory_iterator(fs::u8path(root), ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // UTF-8 names on every system (string() would be the ANSI code page on Windows).
        std::string relative = utf8Relative(fs::relative(it->path(), fs::u8path(root), ec));
        bool folder = it->is_directory(ec);
        std::string bytes;
        if (!folder) {
            std::ifstream in(it->path(), std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        // The marker makes a file replaced by a folder count as changed, even when the file was
        // empty.
        snapshot[relative] = folder ? folderMarker : bytes;
    }
    return snapshot;
}

TreeChanges compareTrees(const TreeSnapshot& before, const TreeSnapshot& after) {
    TreeChanges changes;
    for (const auto& [path, bytes] : before) {
        auto found = after.find(path);
        if (found == after.end())
            changes.removed.push_back(path);
        else if (found->second != bytes)
            changes.changed.push_back(path);
    }
    for (const auto& [path, bytes] : after)
        if (!before.count(path)) changes.added.push_back(path);
    return changes;
}

TreeSnapshot within(const TreeSnapshot& snapshot, const std::string& prefix) {
    TreeSnapshot part;
    for (const auto& entry : snapshot)
        if (under(entry.first, prefix)) part.insert(entry);
    return part;
}

TreeSnapshot outside(const TreeSnapshot& snapshot, const std::string& prefix) {
    TreeSnapshot part;
    for (const auto& entry : snapshot)
        if (!under(entry.first, prefix)) part.insert(entry);
    return part;
}

void FigureTable::print() const {
    std::vector<size_t> widths(headings.size(), 0);
    auto measure = [&](const std::vector<std::string>& row) {
        for (size_t i = 0; i < row.size() && i < widths.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    };
    measure(headings);
    for (const auto& row : rows) measure(row);
    auto line = [&](const std::vector<std::string>& row) {
        std::string text = "|";
        for (size_t i = 0; i < widths.size(); ++i) {
            std::string cell = i < row.size() ? row[i] : "";
            // Each row was measured before, so the width is at least the cell's size and the
            // subtraction cannot wrap.
            text += " " + cell + std::string(widths[i] - cell.size(), ' ') + " |";
        }
        std::printf("%s\n", text.c_str());
    };
    std::printf("\n%s (%zu cases)\n", title.c_str(), rows.size());
    line(headings);
    std::string rule = "|";
    for (size_t w : widths) rule += std::string(w + 2, '-') + "|";
    std::printf("%s\n", rule.c_str());
    for (const auto& row : rows) line(row);
    std::fflush(stdout);
}

std::string printableName(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        // A '|' is escaped too, since FigureTable parts its cells with it: "a|b" becomes "a\x7Cb".
        if (c < 0x20 || c > 0x7E || c == '|') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out;
}

}  // namespace ombrex::test
