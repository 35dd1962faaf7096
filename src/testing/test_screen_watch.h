// A screen watch for tests: records what it was given, and its keys come
// from a keyboard the test scripts, like the local keyboard's.
#pragma once

#include <string>

#include "platform/clock.h"
#include "platform/local/watch_publisher.h"

namespace tamix::platform {

class TestScreenWatch final : public ScreenWatch {
public:
    explicit TestScreenWatch(Keyboard& keys) : keys_(keys) {}
    WatchPublish publish(const std::string& socket_path) override;
    bool publishing() const override { return publishing_; }
    void serve(const ScreenMemory& screen, int cursor_column, int cursor_row) override;
    int next_due_ms(const ScreenMemory&, int, int) const override { return publishing_ ? due_ms : -1; }
    Keyboard& keyboard() override { return keys_; }
    void withdraw(const ScreenMemory& screen, int cursor_column, int cursor_row) override;

    WatchPublish answer = WatchPublish::published;  // what publish reports
    std::string path;                               // the last path asked for
    int due_ms = TICK_MS;                           // what next_due_ms reports while publishing
    long serves = 0;
    ScreenMemory last_screen;
    int last_column = 0;
    int last_row = 0;
    bool withdrawn = false;

private:
    Keyboard& keys_;
    bool publishing_ = false;
};

}  // namespace tamix::platform
