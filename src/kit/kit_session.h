// The door kit's session: the door's session with what the C interface
// keeps beside it (the caller as tk_user shows it, the door's hooks, how the
// session ended), and the kit's procedures the C calls wrap. The procedures
// work on the session's platform, so the tests run them on the doubles;
// they may end the session by throwing platform::ProgramEnd, which the C
// calls turn into the session's end.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/line/fossil_driver.h"
#include "platform/program_end.h"
#include "session/door_drop_files.h"
#include "session/door_session.h"
#include "session/drop_file_start.h"
#include "tamixkit/tamixkit.h"

namespace tamix::kit {

// The standard door options, as read from the command line.
struct KitOptions {
    std::optional<std::string> drop_file;  // -D
    std::optional<long> node;              // -N
    std::optional<long> fd;                // --fd
    bool telnet = false;                   // --telnet
    bool local = false;                    // --local
};

// Reads argv[1..argc): TK_OK, or TK_EUSAGE with a one-line reason in `why`.
int parse_kit_options(int argc, const char* const* argv, KitOptions& options, std::string& why);

// Where the caller is, once the drop file and the options are put together.
struct KitLine {
    DropLineKind line = DropLineKind::local;
    std::uint8_t com_port = 1;     // the port the session opens (from 1)
    platform::PortSettings ports;  // the FOSSIL_PORT<n> settings that say so
};

// The line the options and the drop file give: --local first, then --fd,
// then the drop file's own line; --telnet makes a descriptor line speak
// telnet. `environment` is how FOSSIL_PORT<n> is looked up for a serial
// port. TK_OK, or TK_ELINE or TK_EDROPFILE with a reason.
int choose_kit_line(const DropFileCaller& caller, const KitOptions& options, const platform::SettingLookup& environment,
                    KitLine& line, std::string& why);

// What tk_open works out before the machine is set up: which start-up, and
// for a drop file of another BBS the start with its line.
struct KitStart {
    bool remoteaccess = false;  // EXITINFO.BBS: the door's own start-up
    DropFileStart drop;
    platform::PortSettings ports;
    std::string line_name;  // the caller's line, for a reason why it did not open
    // The caller's line when it is a descriptor the BBS handed over (above
    // standard error): the programs tk_run starts get it as their standard
    // streams. -1 otherwise.
    int line_descriptor = -1;
};

// The name of the kit's BBS log beside a drop file at `drop_file_path`.
inline constexpr std::string_view KIT_LOG_NAME = "tamixkit.log";
std::string kit_log_path(std::string_view drop_file_path);

// Finds and reads the drop file and chooses the line. TK_OK, or a TK_E code
// with its reason; reads files, changes nothing.
int prepare_kit_start(const KitOptions& options, const platform::SettingLookup& environment, KitStart& start,
                      std::string& why);

struct KitHooks {
    tk_time_hook time = nullptr;
    void* time_data = nullptr;
    tk_idle_hook idle = nullptr;
    void* idle_data = nullptr;
    tk_hangup_hook hangup = nullptr;
    void* hangup_data = nullptr;
};

struct KitSession : DoorSession {
    // What the C hooks are handed as their session.
    tk_session* handle = nullptr;
    bool started = false;  // the start-up has run through
    // The session has ended (hang-up, time or idle limit, the sysop's keys):
    // every call from now on answers TK_HANGUP, and the end is the exit path's.
    bool ended = false;
    platform::ProgramEnd end{};
    KitHooks hooks;
    int line_descriptor = -1;  // as KitStart has it
    // The caller as tk_user shows it; the strings are UTF-8.
    std::string name;
    std::string alias;
    std::string location;
    tk_user user{};
};

// The kit's session behind a session of a layer below, in the hooks the
// kit installs: every session the kit runs is a KitSession.
inline KitSession& kit_session(ConsoleSession& session) { return static_cast<KitSession&>(session); }

// Starts the session on session.platform (set up as tk_open sets it up, or
// the doubles) from a prepared start. TK_OK, or TK_ELINE with its reason;
// after a failure nothing has been shown or written.
int start_kit_session(KitSession& session, const KitStart& start, std::string& why);
// prepare_kit_start, then start_kit_session.
int kit_open(KitSession& session, const KitOptions& options, std::string& why);
// The exit path with the recorded end (or an orderly one with exit_code);
// returns the code the door exits with.
int kit_close(KitSession& session, int exit_code);
// The end found while a call ran: recorded, and the door's hang-up hook
// called once.
void end_kit_session(KitSession& session, const platform::ProgramEnd& end);

// The caller's fields of tk_user brought up to date (minutes left,
// security, the terminal).
void refresh_user(KitSession& session);
// Code page 437 text as UTF-8.
std::string cp437_to_utf8(std::string_view text);
// A text the door hands the kit, in code page 437 for the session: one that
// is valid UTF-8 and holds a character beyond ASCII (a tk_user string, a
// literal of a UTF-8 source file) is turned into code page 437, a character
// without a code page 437 form becoming '?'; any other text is code page 437
// already and stays as it is.
std::string door_text_to_cp437(std::string_view text);

// Text through the door's text device; returns the bytes taken.
int kit_write(KitSession& session, std::string_view text);
// Text from outside written as data: back-quotes doubled, control
// characters other than CR and LF left out, so no code of it acts.
int kit_write_plain(KitSession& session, std::string_view text);
// printf-style formatting into a buffer that grows as the text needs.
std::optional<std::string> format_text(const char* format, std::va_list args);

// The next key within timeout_ms (negative: no limit): a byte, or
// TK_EXTENDED + scan code, or TK_TIMEOUT.
int kit_key(KitSession& session, int timeout_ms);
// A line with echo and editing into buffer[0, size): its length.
int kit_input(KitSession& session, char* buffer, std::size_t size, unsigned flags);
// A display file with paging and the stop keys: TK_OK or TK_ERROR.
int kit_display(KitSession& session, std::string_view name);
// A line in the BBS log.
int kit_log(KitSession& session, std::string_view text);
// Runs the program argv names (looked up on PATH) with its arguments:
// its exit status, or TK_ERROR when it could not run.
int kit_run(KitSession& session, const std::vector<std::string>& argv);

// The door's hooks; nullptr puts the kit's own back.
void set_kit_time_hook(KitSession& session, tk_time_hook hook, void* data);
void set_kit_idle_hook(KitSession& session, tk_idle_hook hook, void* data);
void set_kit_hangup_hook(KitSession& session, tk_hangup_hook hook, void* data);

}  // namespace tamix::kit
