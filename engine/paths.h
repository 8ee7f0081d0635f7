// Output paths and folders of the extraction engine. Paths are zero-terminated
// UTF-8 text with '\' as separator; ':' closes a drive letter.
#pragma once
#include <cstdint>

#include "catalogue/catalogue.h"
#include "files/file_io.h"
#include "files/path_forms.h"

namespace ombrex {

// splitPath and joinPath keep each part to this many characters (UTF-16
// units), in whole characters; every output needs room for this many bytes.
constexpr int splitPartChars = maxPathChars + 1;
constexpr int splitPartSize = 3 * splitPartChars + 1;

// Splits path into its folder part and its name part (either output may be
// null). Spaces in the name part become '_'; '/' in the folder part becomes '\'.
void splitPath(const char* path, char* folderOut, char* nameOut);
// Copies folder ('/' becoming '\'), adds '\' unless empty or ending in ':' or
// '\', then appends name. Returns out.
char* joinPath(char* out, const char* folder, const char* name);
// Looks path up (files and folders). Returns 1 when found, else 0; date and
// time are written only when the last-write time has a DOS form.
int findFileTime(const char* path, uint16_t* date, uint16_t* time, uint32_t* attributes);
// Creates the folder path and its missing parents. 1 on success, 0 on failure.
int makeFolders(const char* path);

// out = the destination with '/' as '\' and a closing '\' unless empty or
// ending in ':' or '\'; a null destination is empty. False when it would not
// fit in pathBufferSize.
bool prepareDestination(char* out, const char* destination);
// out = prepared destination + the entry's output name, which is built in
// nameOut: the whole stored name ("." and empty components left out) with
// stored folders, else its name part with blanks as '_'. Both buffers hold
// pathBufferSize bytes. False when the result would not fit.
bool formOutputName(char* out, char* nameOut, const char* preparedDestination,
                    const char* storedName, bool useStoredFolders);
// Forms the output path of a stored name as the driver does: destination
// prepared by prepareDestination, then formOutputName. False when the result
// would not fit, and for a name that the driver refuses to write (a name
// ending in a separator is taken as a folder's, any other as a file's): a true
// result names a place inside the destination that is no device.
bool formOutputPath(char* out, const char* destination, const char* storedName,
                    bool useStoredFolders);
// Whether path names the archive: the same file however it is spelt (a
// link, a second hard link, another letter case where the file system ignores
// it), and on Win32 also a path whose full form, with "." and ".." resolved,
// equals the archive's, ignoring letter case.
// identity, where given, is the open archive's, known beforehand.
bool isTheArchive(const Archive& archive, const char* path, const platform::FileIdentity* identity = nullptr);
// Whether path itself is a link (never followed).
bool isLinkPath(const char* path);
// Whether folder, with its links resolved, lies inside root (or is root), with
// its links resolved. True where either cannot be resolved: a folder that is
// not there fails its file's creation, and Win32 refuses links at the file.
bool staysInside(const char* folder, const char* root);
// Whether the part of folder that already stands (the longest leading part
// that exists, or is a link) stays inside root: the check before folders are
// made, since making the rest through a link would make them wherever it leads.
bool existingPartStaysInside(const char* folder, const char* root);

}  // namespace ombrex
