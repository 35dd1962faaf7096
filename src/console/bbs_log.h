// The BBS system log, shared by every node.
#pragma once

#include <string_view>

#include "text/counted_string.h"

namespace tamix {

struct ConsoleSession;

// The log's file name: the one set_log_file gave, else log_file_name
// upper-cased, its first "*N" replaced by the node number.
Text log_file_path(ConsoleSession& session);

// Appends one line: "> DD-Mmm HH:MM:SS RAnn text", or "> HH:MM:SS  text"
// with brief log lines. Errors are passed over.
void write_log(ConsoleSession& session, std::string_view text);

}  // namespace tamix
