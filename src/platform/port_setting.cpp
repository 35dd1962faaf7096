/*
 * Turns a configured text into a line setting: a blank one means the serial device numbered by the
 * port, "fd:" in either case means a descriptor number, and anything else is taken as a device
 * path without checking that it exists.
 */
#include "platform/port_setting.h"

#include <charconv>

namespace tamix::platform {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

bool starts_with_ignoring_case(std::string_view s, std::string_view lower_prefix) {
    if (s.size() < lower_prefix.size()) return false;
    for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
        const char c = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] + 32) : s[i];
        if (c != lower_prefix[i]) return false;
    }
    return true;
}

bool parse_descriptor(std::string_view text, int& fd) {
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
    // The number must fill the whole text: "7x" stops at the x, and "-1" parses but is negative,
    // so both are refused.
    return error == std::errc{} && end == text.data() + text.size() && fd >= 0;
}

}  // namespace

LineSetting read_line_setting(std::string_view value, std::uint16_t port) {
    const std::string_view text = trimmed(value);
    LineSetting setting;
    if (text.empty()) {
        setting.device = "/dev/ttyS" + std::to_string(port);
        return setting;
    }
    if (starts_with_ignoring_case(text, "fd:")) {
        setting.valid = parse_descriptor(text.substr(3), setting.descriptor);
        // A refused text may already have stored its number, as "7x" stores 7, so the descriptor
        // is put back to -1.
        if (!setting.valid) setting.descriptor = -1;
        return setting;
    }
    setting.device = std::string(text);
    return setting;
}

bool names_standard_io(const LineSetting& setting) {
    return setting.valid && (setting.descriptor == 0 || setting.descriptor == 1);
}

}  // namespace tamix::platform
