#include "tests/support/tree_snapshot.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "tests/support/fixtures.h"

namespace fs = std::filesystem;

namespace ombrex::test {

namespace {

// No file of a test holds these bytes.
const std::string folderMarker("\0<folder>\0", 10);

bool under(const std::string& path, const std::string& prefix) {
    return path == prefix || path.compare(0, prefix.size() + 1, prefix + "/") == 0;
}

}  // namespace

TreeSnapshot snapshotTree(const std::string& root) {
    TreeSnapshot snapshot;
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return snapshot;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string relative = fs::relative(it->path(), root, ec).generic_string();
        bool folder = it->is_directory(ec);
        snapshot[relative] = folder ? folderMarker : readFile(it->path().string());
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
