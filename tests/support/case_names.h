// How the cases of a parameterised table are named and printed: by their own name, never as
// the bytes of the record.  A table's record carries its name in a `name` or a `what` field;
// a test file brings the printer into the namespace of its cases with
// `using test_support::operator<<;` and names the instances with `test_support::CaseName()`.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace test_support {

template <typename Case>
concept NamedByName = requires(const Case& c) {
    std::string(c.name);
};
template <typename Case>
concept NamedByWhat = requires(const Case& c) {
    std::string(c.what);
};

template <typename Case>
requires NamedByName<Case> || NamedByWhat<Case> std::string case_name(const Case& c) {
    if constexpr (NamedByName<Case>) {
        return std::string(c.name);
    } else {
        return std::string(c.what);
    }
}

template <typename Case>
requires NamedByName<Case> || NamedByWhat<Case> std::ostream& operator<<(std::ostream& os,
                                                                         const Case& c) {
    return os << case_name(c);
}

// The name generator for INSTANTIATE_TEST_SUITE_P over a table of named records.
struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return case_name(info.param);
    }
};

}  // namespace test_support
