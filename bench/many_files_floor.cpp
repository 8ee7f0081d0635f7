// The floor of the many-file benchmark under Wine: writes the files of an
// archive with the plain calls and nothing more, so that the Windows
// program's time can be set against the least the system takes for the same
// files. One CreateDirectoryW a folder; one CreateFileW, WriteFile,
// SetFileTime and CloseHandle a file (no WriteFile for an empty one).
//
// usage: many_files_floor LIST BLOB DESTINATION
//   LIST: one line an entry, in archive order, parents before their contents:
//     "D\tNAME" a folder, "F\tSIZE\tFILETIME\tNAME" a file (UTF-8 names with
//     '/', FILETIME in 100 ns units since 1601);
//   BLOB: the files' contents one after another, in the list's order;
//   DESTINATION: an existing folder, as a full Windows path.
// Exit status 0 when every folder and file was made, 1 otherwise.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The whole of a file, read in one go; false when it cannot be read.
bool readWhole(const char* path, std::vector<char>* out) {
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size;
    bool ok = GetFileSizeEx(h, &size) != 0;
    if (ok) out->resize(size_t(size.QuadPart));
    size_t done = 0;
    while (ok && done < out->size()) {
        DWORD want = DWORD(std::min<size_t>(out->size() - done, 1u << 30)), got = 0;
        ok = ReadFile(h, out->data() + done, want, &got, nullptr) && got == want;
        done += got;
    }
    CloseHandle(h);
    return ok;
}

// base followed by the UTF-8 name with backslashes, as UTF-16.
std::wstring pathOf(const std::wstring& base, const char* name, int length) {
    std::wstring path = base;
    int units = MultiByteToWideChar(CP_UTF8, 0, name, length, nullptr, 0);
    size_t at = path.size();
    path.resize(at + size_t(units));
    MultiByteToWideChar(CP_UTF8, 0, name, length, &path[at], units);
    for (size_t i = at; i < path.size(); ++i)
        if (path[i] == L'/') path[i] = L'\\';
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: many_files_floor LIST BLOB DESTINATION\n");
        return 2;
    }
    std::vector<char> list, blob;
    if (!readWhole(argv[1], &list) || !readWhole(argv[2], &blob)) {
        std::fprintf(stderr, "many_files_floor: cannot read %s or %s\n", argv[1], argv[2]);
        return 1;
    }
    list.push_back('\n');
    // The long form, so that deep names are no concern of the floor.
    std::wstring base = L"\\\\?\\" + pathOf(L"", argv[3], int(std::strlen(argv[3])));
    if (base.back() != L'\\') base += L'\\';

    size_t offset = 0;
    int failures = 0;
    DWORD lastError = 0;
    auto failed = [&] {
        lastError = GetLastError();
        ++failures;
    };
    for (char *line = list.data(), *end = list.data() + list.size(); line < end;) {
        char* next = static_cast<char*>(std::memchr(line, '\n', size_t(end - line)));
        *next = 0;
        if (line[0] == 'D' && line[1] == '\t') {
            // A folder that is there already is no failure: extracting into it is not either.
            if (!CreateDirectoryW(pathOf(base, line + 2, int(next - line - 2)).c_str(), nullptr) &&
                GetLastError() != ERROR_ALREADY_EXISTS)
                failed();
        } else if (line[0] == 'F' && line[1] == '\t') {
            char* field;
            unsigned long long size = std::strtoull(line + 2, &field, 10);
            unsigned long long stamp = std::strtoull(field + 1, &field, 10);
            const char* name = field + 1;
            if (offset + size > blob.size()) {
                std::fprintf(stderr, "many_files_floor: the blob ends before %s\n", name);
                return 1;
            }
            HANDLE h = CreateFileW(pathOf(base, name, int(next - name)).c_str(), GENERIC_WRITE, 0, nullptr,
                                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h == INVALID_HANDLE_VALUE) {
                failed();
            } else {
                DWORD written = 0;
                if (size && (!WriteFile(h, blob.data() + offset, DWORD(size), &written, nullptr) || written != size))
                    failed();
                FILETIME time{DWORD(stamp), DWORD(stamp >> 32)};
                if (!SetFileTime(h, nullptr, nullptr, &time)) failed();
                if (!CloseHandle(h)) failed();
            }
            offset += size;
        }
        line = next + 1;
    }
    if (failures) std::fprintf(stderr, "many_files_floor: %d calls failed, the last with error %lu\n", failures, lastError);
    return failures ? 1 : 0;
}
