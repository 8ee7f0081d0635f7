/*
 * Turns free text into a test name of ASCII letters, digits and single inner underscores: "--
 * level 9, fast!" gives "level_9_fast", and text with neither letters nor digits gives "case".
 */
#include "tests/support/case_names.h"

namespace ombrex::test {

std::string caseName(const std::string& text) {
    std::string out;
    for (char c : text) {
        bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (word)
            out += c;
        else if (!out.empty() && out.back() != '_')
            out += '_';
    }
    while (!out.empty() && out.back() == '_') out.pop_back();
    return out.empty() ? "case" : out;
}

}  // namespace ombrex::test
