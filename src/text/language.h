// Language prompts: texts by prompt number in the caller's language, with
// built-in English defaults.
#pragma once

#include "text/counted_string.h"

namespace tamix {

struct DoorSession;

Text get_prompt(DoorSession& session, int number);

}  // namespace tamix
