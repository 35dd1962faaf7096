// tamix-tool check: a look at a node as the door would see it at start-up,
// one line per thing checked, without changing a file or taking the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tamix {

// Checks the node directory (empty: the current one) and prints the result
// to standard output; warnings and errors only when `quiet`. Returns the
// exit code: 1 when anything is an error, else 0.
int check_node(const std::string& node_directory, bool quiet);

// A text in double quotes, with control bytes, bytes beyond ASCII, quotes
// and backslashes as \xHH.
std::string quoted(std::string_view text);

// A path in double quotes as the sysop wrote it: only control bytes, bytes
// beyond ASCII and quotes as \xHH.
std::string quoted_path(std::string_view path);

// A message of the door's as one line: the line ends joined, the "■" marks
// dropped, quoted.
std::string door_message(const std::string& said);

// One control-file item as `tamix-tool ctl` shows it.
std::string control_item_line(std::uint16_t line, std::size_t item, std::string_view identifier,
                              std::string_view value);

}  // namespace tamix
