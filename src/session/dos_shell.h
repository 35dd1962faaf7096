// Running another program while the caller stays on line: the command line's
// parameter codes, the record written before and read after, the caller's
// line released and taken again, and the time in the program not charged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "text/counted_string.h"

namespace tamix {

struct DoorSession;

struct ProgramCall {
    std::string program;
    std::vector<std::string> arguments;
};

// Leading blanks dropped; the program is the first word, and the rest is
// split on blanks (spaces and tabs) into arguments. There are no quotes.
ProgramCall split_command_line(std::string_view command);

// A command line split into words, the "*" codes replaced within each word,
// and what the codes asked for.
struct ExpandedCommand {
    ProgramCall call;
    bool keep_port = false;  // *H: the caller's line stays open as it is
    bool keep_chat = true;   // *#: wants_chat is cleared after the run
};

// Splits the command line (split_command_line), then replaces each "*" and
// code letter (either case) inside a word by its text, cut to 40
// characters; a replacement is never looked at again, other "*" pairs stay.
// A code's text stays within its word whatever it holds, so the caller's
// data is never more than one argument. A word that the codes leave empty
// is dropped unless a code put in a value (an empty name stays an argument).
// The words together, one blank between each, hold at most 255 characters.
ExpandedCommand expand_command_codes(DoorSession& session, std::string_view command_line);

// Where the program's standard input, output and error are.
enum class ProgramTerminal : std::uint8_t {
    inherited,  // the door's own (the caller's line when that is the door's), never the sysop's terminal
    sysop,      // the sysop's terminal: the sysop's own shell; without one nothing runs
};

// Expands the codes, runs the program and restores the session. A program
// that cannot be started is passed over; the door goes on. A program for the
// sysop's terminal on a door without one is not run at all. While a program
// other than the sysop's own runs, the sysop's Alt-H ends it and the door
// hangs up afterwards; the end of a caller's line the door can still see
// ends it too.
void run_external(DoorSession& session, std::string_view command_line);
void run_external(DoorSession& session, std::string_view command_line, ProgramTerminal terminal);
// Runs a program already split into its words as run_external runs an
// expanded command line, and returns how it ended (not_started also when
// there is no process service or no program). EXITINFO.BBS is written before
// and read after only for the RemoteAccess host. A caller's program gets
// `caller_line` (>= 0: the caller's line as a descriptor the door was handed)
// as its standard input, output and error instead of the door's own.
platform::ProgramResult run_program_call(DoorSession& session, const ExpandedCommand& expanded,
                                         ProgramTerminal terminal, int caller_line = -1);

}  // namespace tamix
