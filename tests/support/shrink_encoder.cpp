#include "tests/support/shrink_encoder.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "tests/support/bit_writer.h"

namespace ombrex::test {

namespace {

constexpr uint32_t entries = 7935;
constexpr uint16_t freeMark = 0xFFFF;

// The decoder's table as the encoder sees it: entry i holds code 257 + i.
class StringTable {
public:
    StringTable() : prefix_(entries, freeMark), next_(entries), children_(entries) {
        chain(0, 255);
        limit_ = 255;
    }

    // Defines the string `prefixCode` + byte in the next free entry, opening a
    // stage when the list is empty; returns its code, or 0 when the table is
    // full.
    uint32_t add(uint32_t prefixCode, uint8_t byte) {
        if (head_ >= limit_ && limit_ < entries) {
            uint32_t limit = std::min<uint32_t>(2 * limit_ + 257, entries);
            chain(limit_, limit);
            limit_ = limit;
        }
        if (head_ >= limit_) return 0;
        uint32_t e = head_;
        head_ = next_[e];
        prefix_[e] = uint16_t(prefixCode);
        if (prefixCode >= 257) ++children_[prefixCode - 257];
        codes_[key(prefixCode, byte)] = 257 + e;
        suffix_[e] = byte;
        return 257 + e;
    }

    // The code of `prefixCode` + byte, or 0.
    uint32_t find(uint32_t prefixCode, uint8_t byte) const {
        auto it = codes_.find(key(prefixCode, byte));
        return it == codes_.end() ? 0 : it->second;
    }

    // The code the next add() will use, if any.
    uint32_t nextCode() const { return head_ < limit_ ? 257 + head_ : 0; }
    bool full() const { return limit_ == entries && head_ >= limit_; }

    // Releases every entry without children; a parent whose children go in
    // the same pass stays until the next one.
    void partialClear() {
        std::vector<bool> keep(entries, false);
        for (uint32_t i = 0; i < limit_; ++i) keep[i] = children_[i] > 0;
        std::vector<uint32_t> released;
        for (uint32_t i = 0; i < limit_; ++i) {
            if (keep[i]) continue;
            if (prefix_[i] != freeMark && prefix_[i] >= 257) --children_[prefix_[i] - 257];
            if (prefix_[i] != freeMark) codes_.erase(key(prefix_[i], suffix_[i]));
            prefix_[i] = freeMark;
            released.push_back(i);
        }
        head_ = released.empty() ? limit_ : released.front();
        for (size_t k = 0; k < released.size(); ++k)
            next_[released[k]] = k + 1 < released.size() ? released[k + 1] : limit_;
    }

private:
    static uint32_t key(uint32_t prefixCode, uint8_t byte) { return (prefixCode << 8) | byte; }
    void chain(uint32_t from, uint32_t limit) {
        for (uint32_t i = from; i < limit; ++i) {
            prefix_[i] = freeMark;
            next_[i] = i + 1;
            children_[i] = 0;
        }
        head_ = from;
    }

    std::vector<uint16_t> prefix_;
    std::vector<uint32_t> next_;
    std::vector<int32_t> children_;
    uint8_t suffix_[entries] = {};
    std::unordered_map<uint32_t, uint32_t> codes_;
    uint32_t head_ = 0;
    uint32_t limit_ = 0;
};

}  // namespace

std::string shrinkEncode(const std::string& data, const ShrinkSettings& settings,
                         ShrinkStats* stats) {
    ShrinkStats local;
    ShrinkStats& st = stats ? *stats : local;
    st = ShrinkStats{};
    if (data.empty()) return {};
    BitWriter out;
    uint32_t width = 9;
    auto emit = [&](uint32_t code) {
        while (code >= (1u << width)) {
            out.put(256, int(width)).put(1, int(width));
            ++width;
            ++st.widthRaises;
        }
        out.put(code, int(width));
        ++st.codes;
    };

    StringTable table;
    uint32_t sinceClear = 0;
    bool clearDue = false;
    uint32_t w = uint8_t(data[0]);
    uint32_t justAdded = 0;  // the code defined after the previous code
    for (size_t pos = 1; pos < data.size(); ++pos) {
        uint8_t c = uint8_t(data[pos]);
        if (uint32_t code = table.find(w, c)) {
            w = code;
            continue;
        }
        if (w == justAdded && w != 0) ++st.kwkwk;
        emit(w);
        // A clear right after a byte code never releases the prefix of the
        // string the decoder defines next.
        if (clearDue && w < 256) {
            out.put(256, int(width)).put(2, int(width));
            table.partialClear();
            ++st.partialClears;
            clearDue = false;
            sinceClear = 0;
        }
        justAdded = table.add(w, c);
        if (table.full() && settings.clearWhenFull) clearDue = true;
        if (settings.clearEvery && ++sinceClear >= settings.clearEvery) clearDue = true;
        w = c;
    }
    if (w == justAdded && w != 0) ++st.kwkwk;
    emit(w);
    return out.bytes();
}

}  // namespace ombrex::test
