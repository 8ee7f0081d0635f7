// Removing an entry's output file before the engine extracts it.
#pragma once

namespace ombrex {

// Deletes the file that a run into destination would write for storedName,
// so that the engine, finding it gone, extracts the entry anew. The name is
// formed as the engine forms it and handed over in the OEM form that the
// engine's own file calls use, so the file deleted is the one it looks for.
// Nothing happens when the name has no output path.
void deleteOutputFile(const char* destination, const char* storedName, bool storedFolders);

}  // namespace ombrex
