// Running another program while the caller stays on line: the command line's
// parameter codes, the record written before and read after, the caller's
// line released and taken again, and the time in the program not charged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text/counted_string.h"

namespace tamix {

struct DoorSession;

// A command line with its "*" codes replaced, and what the codes asked for.
struct ExpandedCommand {
    Text command;
    bool keep_port = false;  // *H: the caller's line stays open as it is
    bool keep_chat = true;   // *#: wants_chat is cleared after the run
};

// Replaces each "*" and code letter (either case) by its text, cut to 40
// characters; a replacement is never looked at again, other "*" pairs stay.
ExpandedCommand expand_command_codes(DoorSession& session, std::string_view command_line);

struct ProgramCall {
    std::string program;
    std::vector<std::string> arguments;
};

// Leading blanks dropped; the program is the first word, and the rest is
// split on blanks (spaces and tabs) into arguments. There are no quotes.
ProgramCall split_command_line(std::string_view command);

// Where the program's standard input, output and error are.
enum class ProgramTerminal : std::uint8_t {
    inherited,  // the door's own
    sysop,      // the sysop's terminal, when there is one: the sysop's own shell
};

// Expands the codes, runs the program and restores the session. A program
// that cannot be started is passed over; the door goes on.
void run_external(DoorSession& session, std::string_view command_line);
void run_external(DoorSession& session, std::string_view command_line, ProgramTerminal terminal);

}  // namespace tamix
