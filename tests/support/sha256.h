// SHA-256 of a byte string, as lowercase hex; for comparing extracted files
// with the digests listed beside the shared fixtures.
#pragma once
#include <string>

namespace ombrex::test {

std::string sha256Hex(const std::string& bytes);

}  // namespace ombrex::test
