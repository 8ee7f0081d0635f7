// Which output names the engine writes: none that leaves the destination,
// names a device or is a name Windows cannot hold.
#pragma once

namespace ombrex {

// Whether the output name (the whole stored name with stored folders, else its
// last component) may be joined to the destination. A folder entry without
// stored folders creates nothing and needs no name. The name is UTF-8 text;
// one that is not well formed is refused.
bool acceptableOutputName(const char* name, bool useStoredFolders, bool folder);

// The name under which a replacing file or link is written, beside what it
// replaces: "~ombrex-" and twelve hexadecimal digits from the system's
// random source, so that nobody can put a file or link there beforehand.
void replacementName(char name[32]);

}  // namespace ombrex
