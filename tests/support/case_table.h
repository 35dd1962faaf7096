// Tables of test cases, one way throughout: every case is a struct whose
// first member is `const char* name`, so a failure says which case. A table
// walked in a loop runs each case under SCOPED_TRACE(c.name); a
// value-parameterised table is instantiated with CaseName as its name
// generator, so the test's own name is the case's.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <type_traits>

// In namespace tamix rather than tamix::testing: a tamix::testing seen from
// a test would hide GoogleTest's own `testing` where a file names it bare.
namespace tamix {

// The name of one parameter: a case's own name; for a number, its digits;
// for anything else, what `case_name(value)` found beside its type returns
// (an enum of the kinds of line a test runs on, say).
template <class Param>
std::string case_param_name(const Param& param) {
    if constexpr (requires { param.name; }) {
        return std::string(param.name);
    } else if constexpr (std::is_integral_v<Param>) {
        return std::to_string(param);
    } else {
        return std::string(case_name(param));
    }
}

// A combined parameter (::testing::Combine) is named by its parts in order,
// joined by '_'.
template <class... Parts>
std::string case_param_name(const std::tuple<Parts...>& parts) {
    std::string name;
    std::apply([&](const auto&... part) { ((name += (name.empty() ? "" : "_") + case_param_name(part)), ...); }, parts);
    return name;
}

// The name generator of every INSTANTIATE_TEST_SUITE_P.
struct CaseName {
    template <class Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
        return case_param_name(info.param);
    }
};

}  // namespace tamix
