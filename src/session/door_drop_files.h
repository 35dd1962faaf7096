// The drop files other BBSes hand a door: DOOR32.SYS, DOOR.SYS and
// DORINFO1.DEF (EXITINFO.BBS with a RemoteAccess tree is the RA host's, in
// session_start). Each is read into one plain description of the caller and
// the line; start-up maps it onto the session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text/exitinfo_record.h"

namespace tamix {

enum class DropFileKind : std::uint8_t { door32_sys, door_sys, dorinfo_def, exitinfo_bbs };

// How the drop file says the caller is reached.
enum class DropLineKind : std::uint8_t {
    local,       // no line: the sysop is the caller
    serial,      // a COM port (com_port, from 1), opened as FOSSIL_PORT<n-1> says
    descriptor,  // an inherited descriptor of a serial line or pty (handle)
    telnet,      // an inherited socket that speaks telnet (handle)
};

struct DropFileCaller {
    DropFileKind kind = DropFileKind::door32_sys;
    DropLineKind line = DropLineKind::local;
    int handle = -1;            // descriptor / socket, for descriptor and telnet lines
    std::uint8_t com_port = 0;  // 1 = COM1, 0 = none
    std::uint32_t baud = 0;     // 0 for a local caller
    // Texts as the file has them (code page 437 bytes), trimmed.
    std::string name;
    std::string alias;
    std::string location;
    std::uint16_t security = 0;
    std::int32_t minutes_left = 0;  // 0..1440: a negative or larger count is taken to the nearer end
    std::uint16_t node = 1;
    std::uint16_t rows = 24;  // the caller's page length; 0 means no paging
    bool ansi = false;
    bool avatar = false;
};

// The drop file of the current directory (or dir), found with its name in
// any case, in this order: DOOR32.SYS, DOOR.SYS, DORINFO1.DEF, EXITINFO.BBS.
// Returns the path as found; nullopt when there is none.
std::optional<std::string> find_drop_file(std::string_view dir);

// Which kind a path names, by its file name in any case (DORINFOn.DEF for
// any n); nullopt for a name that is none of them.
std::optional<DropFileKind> drop_file_kind(std::string_view path);

// The contents of one drop file read into a caller; nullopt when the text
// is too short or a field that matters is malformed. `why` (when given)
// receives a one-line reason naming the file kind and the line. The texts
// end at a Ctrl-Z; lines end in CR LF or LF and lose their trailing blanks.
// DOOR.SYS's password line is never looked at.
std::optional<DropFileCaller> read_door32_sys(std::string_view text, std::string* why = nullptr);
std::optional<DropFileCaller> read_door_sys(std::string_view text, std::string* why = nullptr);
std::optional<DropFileCaller> read_dorinfo_def(std::string_view text, std::string* why = nullptr);

// Reads the file at path as the kind its name says (not EXITINFO.BBS), at
// most its first 64 KB; a DORINFOn.DEF gives node n for a digit n from 1.
std::optional<DropFileCaller> read_drop_file(std::string_view path, std::string* why = nullptr);

// Puts the caller into the fields of a record image the session reads (speed,
// name, alias, location, security, time left, page length, the ANSI and
// AVATAR bits), so the session runs on it as on an EXITINFO.BBS; texts too
// long for a field are cut to it, every other byte stays as it was.
void fill_record_from_drop_file(ExitInfoRecord& record, const DropFileCaller& caller);

}  // namespace tamix
