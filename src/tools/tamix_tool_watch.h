// tamix-tool watch N: the screen of node N's door, drawn here, with the
// sysop's keys sent to it.
#pragma once

namespace tamix {

// The exit code: 0 when the door ended or the sysop stopped watching, 1
// when there is nothing to watch, 2 for a wrong node number.
int watch_node(const char* node_text);

}  // namespace tamix
