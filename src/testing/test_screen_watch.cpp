/*
 * Keeps the last screen and cursor it was served, but only between a successful publish and the
 * withdrawal.
 */
#include "testing/test_screen_watch.h"

#include <cstring>

namespace tamix::platform {

WatchPublish TestScreenWatch::publish(const std::string& socket_path) {
    path = socket_path;
    publishing_ = answer == WatchPublish::published;
    withdrawn = false;
    return answer;
}

void TestScreenWatch::serve(const ScreenMemory& screen, int cursor_column, int cursor_row) {
    if (!publishing_) return;
    ++serves;
    last_screen = screen;
    last_column = cursor_column;
    last_row = cursor_row;
}

void TestScreenWatch::withdraw(const ScreenMemory& screen, int cursor_column, int cursor_row) {
    if (!publishing_) return;
    // Serving must come before publishing ends, or it would be ignored; this final screen counts
    // as a serve too.
    serve(screen, cursor_column, cursor_row);
    publishing_ = false;
    withdrawn = true;
}

}  // namespace tamix::platform
