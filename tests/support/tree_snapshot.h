// Snapshots of folder trees, for tests that prove a run left alone what it
// was not told to touch, and a plain-text table for the figures they print.
#pragma once
#include <map>
#include <string>
#include <vector>

namespace ombrex::test {

// Every file and folder under a root: the path relative to it ('/' between
// names) and the file's bytes (folders: a marker that no file holds).
using TreeSnapshot = std::map<std::string, std::string>;
TreeSnapshot snapshotTree(const std::string& root);

// What differs between two snapshots of one tree, each path once.
struct TreeChanges {
    std::vector<std::string> added;    // in after only
    std::vector<std::string> removed;  // in before only
    std::vector<std::string> changed;  // in both, with other bytes or another kind
};
TreeChanges compareTrees(const TreeSnapshot& before, const TreeSnapshot& after);
// The paths of a snapshot that lie under prefix ("out/..."), or outside it.
TreeSnapshot within(const TreeSnapshot& snapshot, const std::string& prefix);
TreeSnapshot outside(const TreeSnapshot& snapshot, const std::string& prefix);

// Rows of text printed as aligned columns under a title: the figures a test
// prints in its output.
struct FigureTable {
    std::string title;
    std::vector<std::string> headings;
    std::vector<std::vector<std::string>> rows;
    void add(std::vector<std::string> row) { rows.push_back(std::move(row)); }
    // The table on standard output.
    void print() const;
};

// A name for output: control characters and bytes above 0x7E as \xNN.
std::string printableName(const std::string& name);

}  // namespace ombrex::test
