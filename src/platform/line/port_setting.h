// How a FOSSIL_PORT<n> setting names the caller's line. This is the one
// reading of the setting: the line driver opens what it says, and the local
// screen keeps off standard input and output when it names them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tamix::platform {

struct LineSetting {
    std::string device;   // path to open, empty for a descriptor
    int descriptor = -1;  // >= 0 for "fd:<number>"
    bool telnet = false;  // "telnet:fd:<number>": the door speaks telnet on it
    bool valid = true;    // false for a malformed "fd:" value
};

// The value with blanks (spaces and tabs) trimmed at both ends:
//   empty                the serial device /dev/ttyS<port>
//   fd:<number>          a descriptor handed over by the BBS ("fd" in any case)
//   telnet:fd:<number>   the same, a telnet connection ("telnet" in any case);
//                        telnet: before anything but fd: is malformed
//   anything else        a device path
LineSetting read_line_setting(std::string_view value, std::uint16_t port);

// True when the setting hands the line over on standard input or output.
bool names_standard_io(const LineSetting& setting);

}  // namespace tamix::platform
