// An encoder of our own for the Reducing method (ZIP methods 2 to 5), for
// tests: matches become DLE (144) sequences for the factor, and the resulting
// byte stream is coded through follower sets.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ombrex::test {

struct ReduceSettings {
    int factor = 1;             // 1 to 4 (methods 2 to 5)
    uint32_t maxFollowers = 32; // largest follower set, 0 to 63
    bool matches = true;        // false: literals only (DLE bytes still escaped)
};

// The byte stream before the follower-set stage: plain bytes, 144 0 for a
// literal 144, and 144 C [L] D for a copy.
std::string reduceExpand(const std::string& data, const ReduceSettings& settings);

// Codes a byte stream through follower sets chosen from its own pairs of bytes
// (at most maxFollowers per byte); followers[b] lists the set of byte b.
std::string followerCode(const std::string& stream, uint32_t maxFollowers,
                         std::vector<std::string>* followers = nullptr);
// The same with the sets given.
std::string followerCodeWith(const std::string& stream, const std::vector<std::string>& followers);

// The compressed data of a reduced entry for data.
std::string reduceEncode(const std::string& data, const ReduceSettings& settings);

}  // namespace ombrex::test
