#include "platform/local/tone.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace tamix::platform {
namespace {

// The bytes a pipe received so far.
std::string drain(int fd) {
    std::string out;
    char buf[64];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
}

TEST(TerminalTone, RingsTheBellOnceWhenAToneStarts) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
    {
        TerminalTone tone(fds[1]);
        EXPECT_FALSE(tone.uses_speaker());  // a pipe is no text console
        tone.start(440);
        tone.start(880);  // still sounding: no second bell
        EXPECT_EQ(drain(fds[0]), "\a");
        tone.stop();
        tone.start(440);
        EXPECT_EQ(drain(fds[0]), "\a");
    }
    EXPECT_EQ(drain(fds[0]), "");
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(TerminalTone, WithoutATerminalIsSilent) {
    TerminalTone tone(-1);
    tone.start(440);
    tone.stop();
    EXPECT_FALSE(tone.uses_speaker());
}

}  // namespace
}  // namespace tamix::platform
