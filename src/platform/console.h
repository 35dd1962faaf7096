// The local console. Until the screen driver exists it is the program's
// standard output as plain CP437 text.
#pragma once

#include <string>
#include <string_view>

namespace tamix::platform {

class Console {
public:
    virtual ~Console() = default;
    virtual void write(std::string_view bytes) = 0;
};

// Writes to standard output, unbuffered beyond the text stream in front.
class StdoutConsole final : public Console {
public:
    void write(std::string_view bytes) override;
};

// Keeps everything written, for tests.
class CapturingConsole final : public Console {
public:
    void write(std::string_view bytes) override { text += bytes; }
    std::string text;
};

}  // namespace tamix::platform
