// The small files a door shares with the BBS and the other nodes: the
// activity file, node messages, the paging setting, and record locks.
#pragma once

#include <cstdint>
#include <string_view>

#include "text/counted_string.h"

namespace tamix {

struct ConsoleSession;
namespace platform {
class DosFile;
}

// Directory of UserDoes.<node> and NODE<node>.RA, ending in "\".
Text node_file_directory(ConsoleSession& session);

// The activity file UserDoes.<node>, kept only on a multi-line system.
bool activity_kept(ConsoleSession& session);
Text activity_file_name(ConsoleSession& session);
void write_activity(ConsoleSession& session, std::string_view text);
void clear_activity(ConsoleSession& session);

std::uint8_t read_page_status(ConsoleSession& session);
void set_page_status(ConsoleSession& session, std::uint8_t value);
bool paging_available(ConsoleSession& session);

// Shows NODE<node>.RA to the caller, deletes it and clears the screen. A file
// that cannot be deleted is shown at most once per clear.
void show_node_messages(ConsoleSession& session);
// The exit path: a node message file whose display the door's end cut short
// is deleted as after a whole display (still only that file).
void end_node_messages(ConsoleSession& session);

bool share_present_test(ConsoleSession& session);
void lock_records(ConsoleSession& session, platform::DosFile& file, std::uint32_t record_size, std::int32_t first,
                  std::int32_t count);
void unlock_records(ConsoleSession& session, platform::DosFile& file, std::uint32_t record_size, std::int32_t first,
                    std::int32_t count);
std::uint8_t take_lock_error(ConsoleSession& session);

}  // namespace tamix
