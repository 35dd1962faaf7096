// A door built on nothing but the kit's C header, for the tests that run
// the C interface in a process of its own. KIT_TEST_DOOR says what it does:
//   hello  writes a line and ends with 3
//   input  asks for a line and echoes it (ends with 3), or, when the caller
//          hangs up meanwhile, ends with what tk_close gives for code 40
//   huge   asks tk_printf for more text (100 MB) than the memory it is given holds: ends with 3 when
//          that is TK_ERROR and the session goes on, with 4 otherwise
//   twice  opens a second session beside the first (refused), then one
//          after the first is closed: ends with 3 when both go as they should
//   term   after tk_close sends itself SIGTERM, which the kit no longer
//          catches then, and otherwise ends with 5
// A start that fails ends with 20 + the kit's reason (-10 - code).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tamixkit/tamixkit.h"

int main(int argc, char** argv) {
    tk_session* session = nullptr;
    const int rc = tk_open(argc, argv, &session);
    if (rc != TK_OK) return 20 + (TK_EUSAGE - rc);
    const char* mode = std::getenv("KIT_TEST_DOOR");
    if (mode != nullptr && std::strcmp(mode, "input") == 0) {
        tk_puts(session, "Name? ");
        char line[40];
        if (tk_input(session, line, sizeof line, 0) == TK_HANGUP) return tk_close(session, 40);
        tk_printf(session, "[%s]\r\n", line);
        return tk_close(session, 3);
    }
    if (mode != nullptr && std::strcmp(mode, "twice") == 0) {
        tk_session* second = nullptr;
        const int beside = tk_open(argc, argv, &second);
        tk_close(session, 0);
        const int after = tk_open(argc, argv, &second);
        const int code = beside == TK_ESTART && after == TK_OK && second != nullptr ? 3 : 4;
        return tk_close(second, code);
    }
    if (mode != nullptr && std::strcmp(mode, "huge") == 0) {
        const int huge = tk_printf(session, "%100000000d", 1);
        const int after = tk_puts(session, "still here");
        return tk_close(session, huge == TK_ERROR && after == 10 ? 3 : 4);
    }
    tk_puts(session, "HELLO-FROM-DOOR\r\n");
    if (mode != nullptr && std::strcmp(mode, "term") == 0) {
        tk_close(session, 0);
        std::raise(SIGTERM);
        return 5;
    }
    return tk_close(session, 3);
}
