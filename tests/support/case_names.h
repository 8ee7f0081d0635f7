// Names for the cases of a parameterised test, made from each case's own
// description, so that a failure names its row.
#pragma once
#include <gtest/gtest.h>

#include <string>

namespace ombrex::test {

// text with every run of characters other than letters and digits as one '_'.
std::string caseName(const std::string& text);

// The name generator of INSTANTIATE_TEST_SUITE_P for cases with a name field.
struct NamedCase {
    template <class Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const {
        return caseName(info.param.name);
    }
};

}  // namespace ombrex::test
