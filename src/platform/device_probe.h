// Looking at a device or a descriptor without taking it over: nothing is
// opened, so no modem line moves and a caller on the line notices nothing.
#pragma once

#include <cstdint>
#include <string>

namespace tamix::platform {

enum class EntryKind : std::uint8_t {
    missing,
    terminal,
    character_device,
    socket,
    fifo,
    regular_file,
    directory,
    other
};

struct DeviceProbe {
    EntryKind kind = EntryKind::missing;
    bool read_write = false;  // this process may open it for reading and writing
};

// The entry a path names (links followed) and its permissions. A device is
// not opened: a terminal is told apart from other character devices by the
// kernel's account of it (a pseudo-terminal's file system, the tty class).
DeviceProbe probe_device(const std::string& path);

// What an open descriptor of this process is (a terminal as such); `missing`
// when it is not open.
EntryKind probe_descriptor(int descriptor);

// A short lower-case name for the kind ("terminal", "socket", ...).
const char* entry_kind_name(EntryKind kind);

}  // namespace tamix::platform
