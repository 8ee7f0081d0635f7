// Reads and rewrites the resources of a 32-bit PE image: the stub of a
// self-extracting file gets its maker's title, icon, version and settings
// this way. The image must be a whole image with nothing after its last
// section; the archive is appended after the rewrite.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ombrex::writer {

// A resource type or name: a number, or a name when text is not empty.
struct ResourceKey {
    uint32_t id = 0;
    std::u16string text;
};
bool operator==(const ResourceKey& a, const ResourceKey& b);
// The order of a resource directory: names first (by their characters),
// then numbers, ascending.
bool operator<(const ResourceKey& a, const ResourceKey& b);

struct Resource {
    ResourceKey type;
    ResourceKey name;
    uint16_t language = 0;
    uint32_t codePage = 0;
    std::string data;
};

// The resources of image in directory order; an image without a resource
// directory has none. False, with the reason in *error, for an image that is
// not a well-formed PE32 image or whose resource directory is damaged.
bool readResources(const std::string& image, std::vector<Resource>* resources, std::string* error);

// Replaces the resources of *image with resources. The new resource section
// is the image's last: it is rewritten in place when it is last already,
// follows the relocations when only they come after it (they are moved down
// into its old place), and is added as a new section otherwise. Section table,
// image size, initialised-data size, resource directory and checksum follow.
bool writeResources(std::string* image, const std::vector<Resource>& resources, std::string* error);

// The first resource of that type and number (any language), or null.
Resource* findResource(std::vector<Resource>* resources, uint32_t type, uint32_t name);
const Resource* findResource(const std::vector<Resource>& resources, uint32_t type, uint32_t name);
// Sets the data of the resource of that type and number, in every language it
// has; adds it in language when there is none.
void setResource(std::vector<Resource>* resources, uint32_t type, uint32_t name, uint16_t language,
                 const std::string& data);
// Removes every resource of that type and number.
void removeResource(std::vector<Resource>* resources, uint32_t type, uint32_t name);

// A signed program's certificate table (its Authenticode signature), which
// stands at the end of the file after the image: removed together with the
// padding before it, its directory entry cleared and the checksum made again.
// False, with *image unchanged, when the program carries none.
bool dropCertificates(std::string* image);

// The PE checksum of image: its 16-bit words summed with end-around carry,
// the checksum field itself left out, plus the image's length.
uint32_t peChecksum(const std::string& image);

}  // namespace ombrex::writer
