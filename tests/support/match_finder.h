// Longest-match search over a sliding window for the test encoders of the
// legacy methods. The window starts as windowSize zero bytes, as the decoders'
// windows do, so a match may reach back before the first byte of the data.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ombrex::test {

struct Match {
    uint32_t length = 0;    // 0: none found
    uint32_t distance = 0;  // 1 to windowSize
};

class MatchFinder {
public:
    MatchFinder(const std::string& data, uint32_t windowSize, uint32_t maxChain = 48)
        : windowSize_(windowSize), maxChain_(maxChain), text_(windowSize, '\0'),
          head_(1u << 16, -1) {
        text_ += data;
        prev_.assign(text_.size(), -1);
        // The zero bytes before the data, so that matches find them.
        for (uint32_t i = 0; i + 1 < windowSize_; ++i) insert(i);
    }

    // Positions count from the start of the data.
    uint32_t dataSize() const { return uint32_t(text_.size() - windowSize_); }
    uint8_t at(uint32_t pos) const { return uint8_t(text_[windowSize_ + pos]); }

    // The longest match at pos of minLength to maxLength bytes, not past the
    // end of the data, whose distance passes `allowed` (a filter for distances
    // the format cannot code for a given length).
    template <typename Allowed>
    Match longest(uint32_t pos, uint32_t minLength, uint32_t maxLength, Allowed allowed) const {
        Match best;
        const uint32_t p = windowSize_ + pos;
        const uint32_t avail = uint32_t(text_.size()) - p;
        if (maxLength > avail) maxLength = avail;
        if (maxLength < minLength || maxLength < 2) return best;
        int32_t cand = head_[hash(p)];
        for (uint32_t chain = 0; cand >= 0 && chain < maxChain_; ++chain, cand = prev_[cand]) {
            uint32_t distance = p - uint32_t(cand);
            if (distance > windowSize_) break;
            uint32_t n = 0;
            while (n < maxLength && text_[cand + n] == text_[p + n]) ++n;
            if (n >= minLength && n > best.length && allowed(n, distance)) best = Match{n, distance};
            if (n == maxLength) break;
        }
        return best;
    }

    // Makes the data position pos available to later searches.
    void insertData(uint32_t pos) { insert(windowSize_ + pos); }

private:
    uint32_t hash(uint32_t p) const {
        return uint32_t(uint8_t(text_[p])) | (uint32_t(uint8_t(text_[p + 1])) << 8);
    }
    void insert(uint32_t p) {
        if (p + 1 >= text_.size()) return;
        uint32_t h = hash(p);
        prev_[p] = head_[h];
        head_[h] = int32_t(p);
    }

    uint32_t windowSize_;
    uint32_t maxChain_;
    std::string text_;
    std::vector<int32_t> head_;
    std::vector<int32_t> prev_;
};

}  // namespace ombrex::test
