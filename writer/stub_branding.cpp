#include "writer/stub_branding.h"

#include <algorithm>
#include <set>
#include <vector>

#include "common/little_endian.h"
#include "common/pe_records.h"
#include "writer/pe_resources.h"

namespace ombrex::writer {

namespace {

bool fail(std::string* error, const std::string& why) {
    *error = why;
    return false;
}

// No bounds check here: each caller compares the offset with the size before it reads.
const uint8_t* at(const std::string& bytes, size_t offset) {
    return reinterpret_cast<const uint8_t*>(bytes.data()) + offset;
}

// UTF-16 code units, then a zero unit. An empty text comes out as two zero bytes, which a dialog
// template reads as an empty field.
void putText(std::string* out, const std::u16string& text) {
    for (char16_t c : text) put16(out, c);
    put16(out, 0);
}

// Rounds the length up to a multiple of 4 with zero bytes: 5 becomes 8, 8 stays. It counts from
// the start of the string, so the string itself must land on a multiple of 4 in whatever it is
// appended to.
void padTo4(std::string* out) { out->resize((out->size() + 3) & ~size_t(3), '\0'); }

// --- Dialog templates ---------------------------------------------------------

// A dialog template split into its parts, so that its caption and one item's
// text can change length. DIALOG and DIALOGEX templates alike.
struct DialogItem {
    std::string fixed;      // the item's fixed header
    std::string itemClass;  // its class: ordinal or text, as stored
    bool textIsString = false;
    std::u16string text;    // its text when it is a string
    std::string textRaw;    // as stored, when it is an ordinal
    std::string extra;      // the creation data with its count
};
// Head, title, font and items in this order make up the template again. The item count stays
// inside head as stored, so adding or removing an item here would also need a change there.
struct DialogTemplate {
    bool extended = false;
    std::string head;       // fixed header, menu and class, as stored
    std::u16string title;
    std::string font;       // the font part, as stored (may be empty)
    std::vector<DialogItem> items;
};

// A name-or-ordinal field at *pos: its stored bytes; sets *isString and
// *text for a string.
bool readNameOrOrdinal(const std::string& d, size_t* pos, std::string* raw, bool* isString, std::u16string* text) {
    // *pos must not be beyond the end of d, since the size tests subtract it without a sign. The
    // function keeps this true by moving *pos only over bytes it has checked.
    size_t start = *pos;
    if (d.size() - *pos < 2) return false;
    uint32_t first = get16(at(d, *pos));
    *isString = false;
    // 0xFFFF announces an ordinal in the next 16 bits, 4 bytes in all; a lone 0 is an empty field
    // of 2 bytes. In both cases *text keeps whatever it held before.
    if (first == 0xFFFF) {
        if (d.size() - *pos < 4) return false;
        *pos += 4;
    } else if (first == 0) {
        *pos += 2;
    } else {
        *isString = true;
        text->clear();
        // Starts again at the first character, which was only looked at above. "OK" takes 6 bytes
        // with its zero; a text that ends without one is refused.
        while (true) {
            if (d.size() - *pos < 2) return false;
            uint32_t c = get16(at(d, *pos));
            *pos += 2;
            if (c == 0) break;
            *text += char16_t(c);
        }
    }
    *raw = d.substr(start, *pos - start);
    return true;
}

// For fields that must be text: an empty field (2 raw bytes) passes as an empty string, an ordinal
// (4 raw bytes) is refused.
bool readText(const std::string& d, size_t* pos, std::u16string* text) {
    std::string raw;
    bool isString;
    if (!readNameOrOrdinal(d, pos, &raw, &isString, text)) return false;
    if (!isString) text->clear();
    return raw.size() <= 2 || isString;
}

bool parseDialog(const std::string& d, DialogTemplate* t) {
    // A DIALOGEX template opens with version 1 and the mark 0xFFFF. Its fixed header is 26 bytes
    // with the style at 12 and the item count at 16; a plain DIALOG has 18 bytes, with them at 0
    // and 8.
    t->extended = d.size() >= 4 && get16(at(d, 0)) == 1 && get16(at(d, 2)) == 0xFFFF;
    size_t fixedSize = t->extended ? 26 : 18;
    if (d.size() < fixedSize) return false;
    uint32_t style = get32(at(d, t->extended ? 12 : 0));
    uint32_t count = get16(at(d, t->extended ? 16 : 8));
    size_t pos = fixedSize;
    std::string raw;
    bool isString;
    std::u16string ignored;
    if (!readNameOrOrdinal(d, &pos, &raw, &isString, &ignored) ||   // menu
        !readNameOrOrdinal(d, &pos, &raw, &isString, &ignored))     // class
        return false;
    t->head = d.substr(0, pos);
    if (!readText(d, &pos, &t->title)) return false;
    size_t fontStart = pos;
    constexpr uint32_t setFont = 0x40, shellFont = 0x48;
    if ((style & setFont) || (t->extended && (style & shellFont) == shellFont)) {
        // Before the face name stand the point size alone (2 bytes) or, in the extended form, also
        // weight, italic and character set (6 bytes). This step is not checked beforehand, so pos
        // is compared with the size before readText subtracts it.
        pos += t->extended ? 6 : 2;
        std::u16string face;
        if (pos > d.size() || !readText(d, &pos, &face)) return false;
    }
    t->font = d.substr(fontStart, pos - fontStart);
    for (uint32_t i = 0; i < count; ++i) {
        // Items begin on multiples of 4: after a part ending at 45 the next item is at 48. The
        // padding is not kept, because it depends on the lengths before it; serializeDialog makes
        // it anew. Rounding can pass the end, hence the test of pos before the subtraction.
        pos = (pos + 3) & ~size_t(3);
        size_t itemFixed = t->extended ? 24 : 18;
        if (pos > d.size() || d.size() - pos < itemFixed) return false;
        DialogItem item;
        item.fixed = d.substr(pos, itemFixed);
        pos += itemFixed;
        if (!readNameOrOrdinal(d, &pos, &item.itemClass, &isString, &ignored)) return false;
        if (!readNameOrOrdinal(d, &pos, &item.textRaw, &item.textIsString, &item.text)) return false;
        if (d.size() - pos < 2) return false;
        size_t extraSize = get16(at(d, pos));
        if (d.size() - pos - 2 < extraSize) return false;
        // The 16-bit count is kept together with its bytes, so that the creation data goes back
        // unchanged, even when it is only a count of 0.
        item.extra = d.substr(pos, 2 + extraSize);
        pos += 2 + extraSize;
        t->items.push_back(std::move(item));
    }
    return true;
}

std::string serializeDialog(const DialogTemplate& t) {
    std::string d = t.head;
    putText(&d, t.title);
    d += t.font;
    for (const DialogItem& item : t.items) {
        // Padding goes before each item and not after it, so the last item ends the template
        // without any.
        padTo4(&d);
        d += item.fixed + item.itemClass;
        if (item.textIsString) putText(&d, item.text);
        else d += item.textRaw;
        d += item.extra;
    }
    return d;
}

// The introduction line: the first static control with a text of its own
// (the icon before it is a static control named by a number).
DialogItem* introductionOf(DialogTemplate* t) {
    // The class is stored as the mark 0xFFFF and the ordinal 0x0082. The explicit length 4
    // matters: the last byte is zero, and without the length the string would stop at 3 bytes and
    // match no item.
    const std::string staticClass = std::string("\xFF\xFF\x82\x00", 4);
    for (DialogItem& item : t->items)
        if (item.itemClass == staticClass && item.textIsString) return &item;
    return nullptr;
}

// --- String tables ------------------------------------------------------------

bool setTableString(std::vector<Resource>* resources, uint32_t id, const std::u16string& text, std::string* error) {
    // Strings are stored in blocks of 16, numbered from 1. String 100 is in block 100 / 16 + 1 =
    // 7, at place 100 % 16 = 4.
    Resource* block = findResource(resources, pe::resType::string, id / 16 + 1);
    if (!block) return fail(error, "the program has no string table block for string " + std::to_string(id));
    // The 16 strings follow each other as a length and that many characters, without a terminator
    // or an index; an unused place is a length of 0. To change one, the whole block is read and
    // written again.
    std::vector<std::u16string> strings(16);
    size_t pos = 0;
    for (auto& s : strings) {
        if (block->data.size() - pos < 2) return fail(error, "the program's string table is damaged");
        size_t length = get16(at(block->data, pos));
        pos += 2;
        // The length counts characters, so the remaining bytes are halved for the comparison.
        if ((block->data.size() - pos) / 2 < length) return fail(error, "the program's string table is damaged");
        for (size_t i = 0; i < length; ++i) s += char16_t(get16(at(block->data, pos + 2 * i)));
        pos += 2 * length;
    }
    strings[id % 16] = text;
    std::string data;
    for (const auto& s : strings) {
        put16(&data, uint32_t(s.size()));
        for (char16_t c : s) put16(&data, c);
    }
    setResource(resources, pe::resType::string, id / 16 + 1, stubResource::language, data);
    return true;
}

// --- Icons --------------------------------------------------------------------

struct IconImage {
    uint8_t width, height, colors;
    uint16_t planes, bitCount;
    std::string data;
};

// The 24 bytes asked for reach to the end of the height field, so that readIconFile can read width
// and height at 16 and 20 without another size test.
bool isPng(const std::string& bytes) { return bytes.size() >= 24 && bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0; }

uint32_t bigEndian32(const std::string& bytes, size_t at_) {
    const uint8_t* p = at(bytes, at_);
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// An icon image is at most 256 by 256 pixels: Windows draws none larger, and
// a reader of the file would take a larger one's size on trust.
constexpr uint32_t largestIcon = 256;

bool pngFits(const std::string& png) {
    uint32_t width = bigEndian32(png, 16), height = bigEndian32(png, 20);
    return png.compare(12, 4, "IHDR") == 0 && width != 0 && height != 0 && width <= largestIcon &&
           height <= largestIcon;
}

// The images of a .ico file, or the one image of a PNG file (Windows takes
// PNG-compressed icon images as they are).
bool readIconFile(const std::string& file, std::vector<IconImage>* images, std::string* error) {
    if (isPng(file)) {
        if (!pngFits(file)) return fail(error, "a PNG icon must be at most 256 by 256 pixels");
        const uint32_t width = bigEndian32(file, 16), height = bigEndian32(file, 20);
        images->push_back(IconImage{uint8_t(width & 0xFF), uint8_t(height & 0xFF), 0, 1, 32, file});
        return true;
    }
    if (file.size() < 6 || get16(at(file, 0)) != 0 || get16(at(file, 2)) != 1)
        return fail(error, "not an icon file (.ico) or a PNG file");
    size_t count = get16(at(file, 4));
    if (count == 0 || file.size() < 6 + 16 * count) return fail(error, "the icon file's directory is damaged");
    for (size_t i = 0; i < count; ++i) {
        const size_t row = 6 + 16 * i;
        IconImage image{uint8_t(file[row]), uint8_t(file[row + 1]), uint8_t(file[row + 2]),
                        get16(at(file, row + 4)), get16(at(file, row + 6)), {}};
        uint32_t size = get32(at(file, row + 8)), offset = get32(at(file, row + 12));
        if (size < 40 || offset > file.size() || file.size() - offset < size)
            return fail(error, "icon image " + std::to_string(i + 1) + " lies outside the file");
        image.data = file.substr(offset, size);
        const std::string number = std::to_string(i + 1);
        if (isPng(image.data) && !pngFits(image.data))
            return fail(error, "icon image " + number + " is larger than 256 by 256 pixels");
        if (!isPng(image.data)) {
            // A bitmap image says its own depth; the directory may leave it 0.
            // Its height counts the image and its mask.
            if (get32(at(image.data, 0)) != 40) return fail(error, "icon image " + number + " is damaged");
            const int32_t width = int32_t(get32(at(image.data, 4))), height = int32_t(get32(at(image.data, 8)));
            if (width <= 0 || height <= 0 || uint32_t(width) > largestIcon || uint32_t(height) > 2 * largestIcon)
                return fail(error, "icon image " + number + " is larger than 256 by 256 pixels");
            if (image.bitCount == 0) image.bitCount = get16(at(image.data, 14));
            if (image.planes == 0) image.planes = 1;
        } else if (image.bitCount == 0) {
            image.planes = 1;
            image.bitCount = 32;
        }
        images->push_back(std::move(image));
    }
    return true;
}

bool setIcon(std::vector<Resource>* resources, const std::string& file, std::string* error) {
    std::vector<IconImage> images;
    // The new file is read completely before any resource is touched, so a bad icon leaves the old
    // one in place.
    if (!readIconFile(file, &images, error)) return false;
    // The old group's images go with it.
    if (const Resource* group = findResource(*resources, pe::resType::groupIcon, stubResource::icon)) {
        const std::string g = group->data;  // a copy: removing resources moves them
        // A group has a 6-byte header and rows of 14 bytes, whose last two bytes are the number of
        // the image's own resource: row 1 starts at 20 and has it at 32. The loop also stops at
        // the end of the data when the count promises more rows than there are.
        size_t count = g.size() >= 6 ? get16(at(g, 4)) : 0;
        for (size_t i = 0; i < count && 6 + 14 * (i + 1) <= g.size(); ++i)
            removeResource(resources, pe::resType::icon, get16(at(g, 6 + 14 * i + 12)));
    }
    // Numbers still taken after the removal belong to images of other icon groups, which must not
    // be overwritten. Numbers that the old group held are free again.
    std::set<uint32_t> used;
    for (const Resource& r : *resources)
        if (r.type.text.empty() && r.type.id == pe::resType::icon && r.name.text.empty()) used.insert(r.name.id);
    std::string group;
    put16(&group, 0);
    put16(&group, 1);
    put16(&group, uint32_t(images.size()));
    uint32_t id = 1;
    for (const IconImage& image : images) {
        while (used.count(id)) ++id;
        // Each number is marked as soon as it is given out, so the next image moves past it. With
        // 1 and 3 taken, two images get 2 and 4.
        used.insert(id);
        // The row repeats the .ico directory's fields, but ends in the 16-bit resource number
        // where the file has a 32-bit offset; that makes 14 bytes instead of 16.
        group += char(image.width);
        group += char(image.height);
        group += char(image.colors);
        group += '\0';
        put16(&group, image.planes);
        put16(&group, image.bitCount);
        put32(&group, uint32_t(image.data.size()));
        put16(&group, id);
        setResource(resources, pe::resType::icon, id, stubResource::language, image.data);
    }
    setResource(resources, pe::resType::groupIcon, stubResource::icon, stubResource::language, group);
    return true;
}

// --- Version resource -----------------------------------------------------------

// A node of the version resource: a key, a value and its children.
struct VersionNode {
    std::u16string key;
    uint16_t type = 1;         // 1: the value is text, 0: bytes
    uint16_t valueLength = 0;  // as stored: characters for text, bytes otherwise
    std::string value;
    std::vector<VersionNode> children;
};

// Reads the node at pos and, through itself, its children. pos must be a multiple of 4 and not
// beyond end. The depth limit bounds the recursion on malformed data; a regular string sits at
// depth 3, below the root, StringFileInfo and its table.
bool parseVersionNode(const std::string& d, size_t pos, size_t end, VersionNode* node, int depth) {
    if (depth > 4 || end - pos < 6) return false;
    size_t length = get16(at(d, pos));
    if (length < 6 || length > end - pos) return false;
    // From here on the node's own length is the limit, so neither its value nor its children can
    // reach into the node that follows.
    end = pos + length;
    node->valueLength = get16(at(d, pos + 2));
    node->type = get16(at(d, pos + 4));
    size_t p = pos + 6;
    while (true) {
        if (end - p < 2) return false;
        uint32_t c = get16(at(d, p));
        p += 2;
        if (c == 0) break;
        node->key += char16_t(c);
    }
    p = (p + 3) & ~size_t(3);
    // A text value is counted in characters: a length of 4 for "1.0" with its zero means 8 bytes.
    size_t valueBytes = node->type == 1 ? size_t(node->valueLength) * 2 : node->valueLength;
    if (p > end || end - p < valueBytes) return false;
    node->value = d.substr(p, valueBytes);
    p += valueBytes;
    while (true) {
        p = (p + 3) & ~size_t(3);
        if (p >= end) break;
        VersionNode child;
        if (!parseVersionNode(d, p, end, &child, depth + 1)) return false;
        // Steps by the child's stored length. The call above has checked it to be at least 6 and
        // within end, so the loop moves on each time.
        p += get16(at(d, p));
        node->children.push_back(std::move(child));
    }
    return true;
}

// Takes valueLength as it stands in the node, so whoever changes value to another size must set it
// too.
std::string serializeVersionNode(const VersionNode& node) {
    std::string n;
    put16(&n, 0);
    put16(&n, node.valueLength);
    put16(&n, node.type);
    putText(&n, node.key);
    padTo4(&n);
    n += node.value;
    for (const VersionNode& child : node.children) {
        // A child is built as a string of its own, with padding counted from its start; placing it
        // on a multiple of 4 keeps that padding right. The padding between children counts in the
        // parent's length, not in the child's.
        padTo4(&n);
        n += serializeVersionNode(child);
    }
    // The total is known only now, so it replaces the zero written first, low byte first.
    n[0] = char(n.size() & 0xFF);
    n[1] = char((n.size() >> 8) & 0xFF);
    return n;
}

std::u16string ascii(const char* text) { return std::u16string(text, text + std::char_traits<char>::length(text)); }

VersionNode* child(VersionNode* node, const std::u16string& key) {
    for (VersionNode& c : node->children)
        if (c.key == key) return &c;
    return nullptr;
}

// Sets a string of every string table of the version resource.
void setVersionString(VersionNode* root, const char* key, const std::u16string& value) {
    VersionNode* info = child(root, ascii("StringFileInfo"));
    // Without a StringFileInfo node nothing is set, and no error is reported.
    if (!info) return;
    for (VersionNode& table : info->children) {
        VersionNode* s = child(&table, ascii(key));
        if (!s) {
            table.children.emplace_back();
            table.children.back().key = ascii(key);
            // Taken after the append, which may move the table's children in memory.
            s = &table.children.back();
        }
        s->type = 1;
        s->value.clear();
        putText(&s->value, value);
        s->valueLength = uint16_t(value.size() + 1);
    }
}

bool setVersion(std::vector<Resource>* resources, const Branding& b, std::string* error) {
    Resource* r = findResource(resources, pe::resType::version, stubResource::version);
    VersionNode root;
    // The edits go to the parsed tree, and r->data is replaced only at the end, so a refusal on
    // the way leaves the resource as it was. The root's value must hold the 52 bytes of the fixed
    // version information, known by its signature.
    if (!r || !parseVersionNode(r->data, 0, r->data.size(), &root, 0) || root.value.size() < 52 ||
        get32(at(root.value, 0)) != 0xFEEF04BD)
        return fail(error, "the program's version resource is missing or damaged");
    auto text = [&](const std::string& utf8, std::u16string* out) {
        if (utf8ToUtf16(utf8, out)) return true;
        return fail(error, "\"" + utf8 + "\" is not UTF-8 text");
    };
    std::u16string value;
    if (!b.version.empty()) {
        uint16_t parts[4];
        if (!parseVersion(b.version, parts)) return fail(error, "a version is up to four numbers of 0 to 65535, as 1.2.3.4");
        std::string shown = std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
                            std::to_string(parts[2]) + "." + std::to_string(parts[3]);
        std::string fixed = root.value;
        std::string ms, ls;
        put32(&ms, (uint32_t(parts[0]) << 16) | parts[1]);
        put32(&ls, (uint32_t(parts[2]) << 16) | parts[3]);
        fixed.replace(8, 4, ms);   // file version
        fixed.replace(12, 4, ls);
        fixed.replace(16, 4, ms);  // product version
        fixed.replace(20, 4, ls);
        root.value = fixed;
        setVersionString(&root, "FileVersion", ascii(shown.c_str()));
        setVersionString(&root, "ProductVersion", ascii(shown.c_str()));
    }
    // A title stands in for a description or product name that is not given; with neither, the
    // text is empty and the stub's own string stays. The expression yields a copy, which the
    // reference keeps alive for the table of fields below.
    const std::string& description = !b.description.empty() ? b.description : b.hasTitle ? b.title : std::string();
    const std::string& product = !b.product.empty() ? b.product : b.hasTitle ? b.title : std::string();
    struct Field { const char* key; const std::string& utf8; };
    const Field fields[] = {{"FileDescription", description}, {"ProductName", product}, {"CompanyName", b.company},
                            {"OriginalFilename", b.fileName}, {"InternalName", b.fileName}};
    for (const Field& f : fields) {
        if (f.utf8.empty()) continue;
        if (!text(f.utf8, &value)) return false;
        setVersionString(&root, f.key, value);
    }
    r->data = serializeVersionNode(root);
    return true;
}

// --- The manifest ---------------------------------------------------------------

bool askForElevation(std::vector<Resource>* resources, std::string* error) {
    Resource* r = findResource(resources, pe::resType::manifest, stubResource::manifest);
    const std::string invoker = "level=\"asInvoker\"";
    // The level is found by its exact spelling, double quotes included. A missing manifest and one
    // with another level end in the same error.
    size_t at_ = r ? r->data.find(invoker) : std::string::npos;
    if (at_ == std::string::npos) return fail(error, "the program's manifest has no execution level to change");
    r->data.replace(at_, invoker.size(), "level=\"requireAdministrator\"");
    return true;
}

}  // namespace

bool utf8ToUtf16(const std::string& utf8, std::u16string* out) {
    out->clear();
    for (size_t i = 0; i < utf8.size();) {
        uint8_t c = uint8_t(utf8[i]);
        // The number of bytes that follow the lead byte, told by its high bits. A continuation
        // byte in the lead's place, or a value from 0xF8 up, gives -1 and is refused.
        int more = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (more < 0 || utf8.size() - i - 1 < size_t(more)) return false;
        uint32_t code = more == 0 ? c : c & (0x3F >> more);
        for (int k = 1; k <= more; ++k) {
            uint8_t next = uint8_t(utf8[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        static const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        // Refuses a code written in more bytes than it needs (C0 80 would be 0, below the 0x80
        // that two bytes start at), codes beyond U+10FFFF and lone surrogates.
        if (code < least[more] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        if (code >= 0x10000) {
            // Codes beyond 16 bits become a surrogate pair: U+1F600 leaves 0xF600, which gives
            // D83D and DE00. Such a character counts as two in the length limits of brandStub.
            code -= 0x10000;
            *out += char16_t(0xD800 + (code >> 10));
            *out += char16_t(0xDC00 + (code & 0x3FF));
        } else {
            *out += char16_t(code);
        }
        i += 1 + more;
    }
    return true;
}

bool parseVersion(const std::string& text, uint16_t parts[4]) {
    for (int i = 0; i < 4; ++i) parts[i] = 0;
    int index = 0;
    size_t pos = 0;
    while (true) {
        size_t digits = 0;
        uint32_t value = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            value = value * 10 + uint32_t(text[pos++] - '0');
            // Tested after every digit, so value never gets near overflowing. Leading zeros count
            // as digits: "000001" is refused.
            if (++digits > 5 || value > 0xFFFF) return false;
        }
        // Catches an empty text, "1..2" and a trailing dot alike.
        if (digits == 0) return false;
        parts[index++] = uint16_t(value);
        if (pos == text.size()) return true;
        // A fifth part is refused here, before it could be written past the end of parts. "1.2"
        // has returned above with 1, 2, 0, 0.
        if (text[pos] != '.' || index == 4) return false;
        ++pos;
    }
}

bool checkIcon(const std::string& file, std::string* error) {
    std::vector<IconImage> images;
    return readIconFile(file, &images, error);
}

bool checkTexts(const Branding& b, std::string* error) {
    std::u16string title, text;
    if (b.hasTitle && (!utf8ToUtf16(b.title, &title) || title.empty() || title.size() > 255))
        return fail(error, "a title is 1 to 255 characters of UTF-8 text");
    if (b.hasText && (!utf8ToUtf16(b.text, &text) || text.size() > 1000))
        return fail(error, "the text is at most 1000 characters of UTF-8 text");
    return true;
}

bool brandingGiven(const Branding& b) {
    return b.hasTitle || b.hasText || !b.icon.empty() || !b.version.empty() || !b.company.empty() ||
           !b.product.empty() || !b.description.empty() || b.admin || b.silent || b.flat || b.tempRun ||
           b.overwrite != SettingsOverwrite::NotGiven || !b.destination.empty() || !b.command.empty() || b.wait ||
           !b.license.empty() || !b.finish.empty();
}

std::string settingsRecord(const Branding& b) {
    std::string r;
    put32(&r, settingsRec::signature);
    put16(&r, settingsRec::version);
    put16(&r, (b.silent ? settingsFlag::silent : 0) | (b.flat ? settingsFlag::flat : 0) |
                  (b.tempRun ? settingsFlag::tempRun : 0) | (b.wait ? settingsFlag::wait : 0));
    r += char(b.overwrite);
    r += '\0';
    put16(&r, uint32_t(b.destination.size()));
    put16(&r, uint32_t(b.command.size()));
    put16(&r, 0);
    put32(&r, 0);
    r += b.destination + b.command;
    uint32_t crc = settingsChecksum(at(r, 0), uint32_t(r.size()));
    r.replace(settingsRec::crc32, 4, std::string{char(crc), char(crc >> 8), char(crc >> 16), char(crc >> 24)});
    return r;
}

bool brandStub(std::string* stub, const Branding& b, std::string* error) {
    if (!brandingGiven(b)) return true;
    std::vector<Resource> resources;
    if (!readResources(*stub, &resources, error)) return false;

    std::u16string title, text;
    if (!checkTexts(b, error)) return false;
    if (b.hasTitle) utf8ToUtf16(b.title, &title);
    if (b.hasText) utf8ToUtf16(b.text, &text);
    if (b.hasTitle || b.hasText) {
        Resource* dialog = findResource(&resources, pe::resType::dialog, stubResource::mainDialog);
        DialogTemplate t;
        if (!dialog || !parseDialog(dialog->data, &t)) return fail(error, "the program's main dialog is missing or damaged");
        if (b.hasTitle) t.title = title;
        if (b.hasText) {
            DialogItem* intro = introductionOf(&t);
            if (!intro) return fail(error, "the program's main dialog has no introduction line");
            intro->text = text;
        }
        dialog->data = serializeDialog(t);
    }
    if (b.hasTitle && !setTableString(&resources, stubResource::captionString, title, error)) return false;
    if (!b.icon.empty() && !setIcon(&resources, b.icon, error)) return false;
    bool versionGiven = b.hasTitle || !b.version.empty() || !b.company.empty() || !b.product.empty() ||
                        !b.description.empty();
    if (versionGiven && !setVersion(&resources, b, error)) return false;
    if (b.admin && !askForElevation(&resources, error)) return false;

    std::u16string check;
    if (!utf8ToUtf16(b.destination, &check) || !utf8ToUtf16(b.command, &check))
        return fail(error, "the destination and the command must be UTF-8 text");
    if (b.destination.size() > settingsRec::maxDestination)
        return fail(error, "the destination is longer than " + std::to_string(settingsRec::maxDestination) + " bytes");
    if (b.command.size() > settingsRec::maxCommand)
        return fail(error, "the command is longer than " + std::to_string(settingsRec::maxCommand) + " bytes");
    if (b.destination.find('\0') != std::string::npos || b.command.find('\0') != std::string::npos)
        return fail(error, "the destination and the command cannot hold NUL characters");
    if (b.tempRun && b.command.empty()) return fail(error, "a temporary folder needs a command to run in it");
    bool settingsGiven = b.silent || b.flat || b.tempRun || b.wait || b.overwrite != SettingsOverwrite::NotGiven ||
                         !b.destination.empty() || !b.command.empty();
    if (settingsGiven)
        setResource(&resources, pe::resType::rcdata, settingsResourceId, stubResource::language, settingsRecord(b));
    const std::pair<const std::string*, uint32_t> texts[] = {{&b.license, licenseResourceId},
                                                             {&b.finish, finishResourceId}};
    for (const auto& [text, id] : texts) {
        if (text->empty()) continue;
        if (!utf8ToUtf16(*text, &check) || text->find('\0') != std::string::npos)
            return fail(error, "the licence and the finish message must be UTF-8 text without NUL characters");
        setResource(&resources, pe::resType::rcdata, id, stubResource::language, *text);
    }
    return writeResources(stub, resources, error);
}

}  // namespace ombrex::writer
