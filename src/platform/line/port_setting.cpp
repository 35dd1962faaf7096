/*
 * Tests a trimmed setting in a fixed order: empty, the telnet: prefix, fd:, then a plain device
 * path. Malformed input is reported through the valid flag, which names_standard_io checks before
 * it looks at the descriptor.
 */
#include "platform/line/port_setting.h"

#include <charconv>

#include "platform/setting_text.h"

namespace tamix::platform {

namespace {

bool parse_descriptor(std::string_view text, int& fd) {
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
    // The number must fill the whole text: "5x" stops early and fails, and "-1" parses but is out
    // of range.
    return error == std::errc{} && end == text.data() + text.size() && fd >= 0;
}

}  // namespace

LineSetting read_line_setting(std::string_view value, std::uint16_t port) {
    std::string_view text = trimmed(value);
    LineSetting setting;
    if (text.empty()) {
        setting.device = "/dev/ttyS" + std::to_string(port);
        return setting;
    }
    if (starts_with_ignoring_case(text, "telnet:")) {
        setting.telnet = true;
        text.remove_prefix(7);
        if (!starts_with_ignoring_case(text, "fd:")) {
            setting.valid = false;
            return setting;
        }
    }
    if (starts_with_ignoring_case(text, "fd:")) {
        setting.valid = parse_descriptor(text.substr(3), setting.descriptor);
        // For "5x" from_chars has already stored 5, so the descriptor goes back to none.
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
