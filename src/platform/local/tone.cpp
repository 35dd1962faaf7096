#include "platform/local/tone.h"

#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tamix::platform {

namespace {
// The speaker's timer runs at the PC's 1193180 Hz; KIOCSOUND takes its divisor.
constexpr unsigned long PIT_HZ = 1193180;
}  // namespace

TerminalTone::TerminalTone(int fd) : fd_(fd) {
    int mode = 0;
    // Only the Linux text console answers KDGETMODE.
    speaker_ = fd_ >= 0 && ::ioctl(fd_, KDGETMODE, &mode) == 0;
}

TerminalTone::~TerminalTone() { stop(); }

void TerminalTone::start(std::uint16_t hertz) {
    if (fd_ < 0) return;
    if (speaker_ && hertz > 0) {
        if (::ioctl(fd_, KIOCSOUND, PIT_HZ / hertz) == 0) {
            sounding_ = true;
            return;
        }
        speaker_ = false;  // not allowed to drive the speaker: the bell instead
    }
    if (!sounding_) {
        const ssize_t written = ::write(fd_, "\a", 1);
        (void)written;  // a bell that cannot be rung is passed over
    }
    sounding_ = true;
}

void TerminalTone::stop() {
    if (speaker_ && sounding_) ::ioctl(fd_, KIOCSOUND, 0UL);
    sounding_ = false;
}

}  // namespace tamix::platform
