// Small text helpers for reading settings: blanks trimmed, ASCII letters
// compared without regard to case.
#pragma once

#include <cstddef>
#include <string_view>

namespace tamix::platform {

// The blanks of a setting: space and tab, nothing else.
constexpr bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }

// `s` without spaces and tabs at either end.
constexpr std::string_view trimmed(std::string_view s) {
    while (!s.empty() && is_space_or_tab(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space_or_tab(s.back())) s.remove_suffix(1);
    return s;
}

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

constexpr bool starts_with_ignoring_case(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equals_ignoring_case(s.substr(0, prefix.size()), prefix);
}

}  // namespace tamix::platform
