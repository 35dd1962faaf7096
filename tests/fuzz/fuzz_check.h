// How a fuzz target reports a broken invariant: a message, then an abort
// that libFuzzer keeps as a crash with its input.
#pragma once

#include <string>

namespace tamix::fuzz {

[[noreturn]] void fail(const char* what, const std::string& detail = {});
inline void check(bool holds, const char* what, const std::string& detail = {}) {
    if (!holds) fail(what, detail);
}

}  // namespace tamix::fuzz
