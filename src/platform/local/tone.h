// The PC speaker tone. On the Linux text console it is the console's own
// speaker at the asked frequency; on any other terminal the bell rings once
// when a tone starts.
#pragma once

#include <cstdint>
#include <vector>

namespace tamix::platform {

class Tone {
public:
    virtual ~Tone() = default;
    virtual void start(std::uint16_t hertz) = 0;
    virtual void stop() = 0;
};

// The tone of the sysop's terminal on descriptor fd (-1: silent).
class TerminalTone final : public Tone {
public:
    explicit TerminalTone(int fd);
    ~TerminalTone() override;
    void start(std::uint16_t hertz) override;
    void stop() override;
    bool uses_speaker() const { return speaker_; }

private:
    int fd_;
    bool speaker_ = false;
    bool sounding_ = false;
};

}  // namespace tamix::platform
