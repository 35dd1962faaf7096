// The serial driver emulation on lines that translate: telnet on a socket
// pair and a UTF-8 caller on a pty, with the test as the caller. The driver's
// receive side must see only the caller's data bytes in code page 437.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "platform/line/fossil_driver.h"

namespace tamix::platform {
namespace {

using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t PORT = 0;
const std::string OFFERS = "\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00"s;

long long elapsed_ms(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// Reads what the caller gets until `count` bytes came or the time passed.
std::string read_from(int fd, std::size_t count, int timeout_ms = 3000) {
    std::string got;
    const auto start = Clock::now();
    while (got.size() < count && elapsed_ms(start) < timeout_ms) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        char chunk[65536];
        const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, count - got.size()));
        if (n <= 0) break;
        got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
}

// Everything the caller gets within a short while.
std::string read_settled(int fd) { return read_from(fd, 1 << 20, 200); }

class TranslatedLine : public testing::Test {
protected:
    // A socket pair with `setting` (its "%d" the door's end), or a pty when
    // setting is empty; charset for TAMIX_CALLER_CHARSET.
    void open_line(const std::string& prefix, const char* charset = nullptr, bool tcp = false) {
        std::map<std::string, std::string> values;
        if (tcp) {
            tcp_connection();
            values["FOSSIL_PORT0"] = prefix + std::to_string(door_);
        } else if (prefix.empty()) {
            caller_ = ::posix_openpt(O_RDWR | O_NOCTTY);
            ASSERT_GE(caller_, 0);
            ASSERT_EQ(::grantpt(caller_), 0);
            ASSERT_EQ(::unlockpt(caller_), 0);
            values["FOSSIL_PORT0"] = ::ptsname(caller_);
        } else {
            int pair[2];
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
            door_ = pair[0];
            caller_ = pair[1];
            values["FOSSIL_PORT0"] = prefix + std::to_string(door_);
        }
        if (charset != nullptr) values["TAMIX_CALLER_CHARSET"] = charset;
        driver_ = std::make_unique<PosixFossilDriver>([values](const std::string& name) -> std::optional<std::string> {
            const auto it = values.find(name);
            if (it == values.end()) return std::nullopt;
            return it->second;
        });
        ASSERT_EQ(driver_->initialise(PORT), FOSSIL_SIGNATURE);
    }

    // A TCP connection on the loopback address with small buffers, whose
    // writes stop wherever the window closes.
    void tcp_connection() {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(listener, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(listener, 1), 0);
        socklen_t length = sizeof address;
        ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        caller_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        ::setsockopt(caller_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        ASSERT_EQ(::connect(caller_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        door_ = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        ASSERT_GE(door_, 0);
        ::setsockopt(door_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    }

    void TearDown() override {
        driver_.reset();
        if (caller_ >= 0) ::close(caller_);
        if (door_ >= 0) ::close(door_);
    }

    void caller_sends(const std::string& bytes) {
        ASSERT_EQ(::write(caller_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // What the driver hands the door until nothing more comes for a while.
    std::string door_receives(int quiet_ms = 150) {
        std::string got;
        while (driver_->wait_for_line_event(PORT, LINE_INPUT, quiet_ms)) {
            if ((driver_->status(PORT) & FOSSIL_CARRIER_DETECT) == 0) break;
            while ((driver_->status(PORT) & FOSSIL_DATA_READY) != 0)
                got.push_back(static_cast<char>(driver_->receive_with_wait(PORT)));
        }
        return got;
    }

    // The door's bytes, half in one block and half byte by byte, drained.
    void door_sends(const std::string& bytes) {
        const std::size_t half = bytes.size() / 2;
        driver_->transmit_block(PORT, std::string_view(bytes).substr(0, half));
        for (std::size_t i = half; i < bytes.size(); ++i)
            driver_->transmit_with_wait(PORT, static_cast<std::uint8_t>(bytes[i]));
        driver_->wait_for_line_event(PORT, LINE_DRAINED, 0);
    }

    std::unique_ptr<PosixFossilDriver> driver_;
    int caller_ = -1;
    int door_ = -1;
};

TEST_F(TranslatedLine, TelnetOffersComeFirstAndOnlyOncePerConnection) {
    open_line("telnet:fd:");
    EXPECT_EQ(read_settled(caller_), OFFERS);
    door_sends("hello");
    EXPECT_EQ(read_settled(caller_), "hello");
    // Released and opened again, as around an external program.
    driver_->deinitialise(PORT);
    ASSERT_EQ(driver_->initialise(PORT), FOSSIL_SIGNATURE);
    door_sends("again");
    EXPECT_EQ(read_settled(caller_), "again");
}

TEST_F(TranslatedLine, TelnetOutputDoublesIacAndFinishesLoneCrs) {
    open_line("telnet:fd:");
    read_settled(caller_);
    door_sends("a\rb\xff\r\nc\r"s);
    EXPECT_EQ(read_settled(caller_), "a\r\0b\xff\xff\r\nc\r\0"s);
    // Once the caller takes binary, a CR goes alone; 255 is still doubled.
    caller_sends("\xff\xfd\x00"s);
    EXPECT_EQ(door_receives(), "");
    door_sends("x\ry\xff\r"s);
    EXPECT_EQ(read_settled(caller_), "x\ry\xff\xff\r"s);
}

TEST_F(TranslatedLine, TelnetInputIsOnlyTheCallersData) {
    open_line("telnet:fd:");
    read_settled(caller_);
    caller_sends("x\xff\xff\r\0y\xff\xfd\x18z\r\n\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0!\xff\xf4\xff\xf3"s);
    EXPECT_EQ(door_receives(), "x\xff\ryz\r!"s);
    EXPECT_EQ(read_settled(caller_), "\xff\xfc\x18"s);  // the request answered at once

    // Every byte value, as a telnet client sends it.
    std::string all;
    std::string sent;
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
        sent += static_cast<char>(b);
        if (b == 255) sent += '\xff';
        if (b == 13) sent += '\0';
    }
    caller_sends(sent);
    EXPECT_EQ(door_receives(), all);
}

TEST_F(TranslatedLine, TelnetCommandsAloneAreNoInput) {
    open_line("telnet:fd:");
    read_settled(caller_);
    caller_sends("\xff\xf1\xff\xfa\x18\x00xterm\xff\xf0\xff\xfb\x00"s);
    const auto start = Clock::now();
    EXPECT_FALSE(driver_->wait_for_line_event(PORT, LINE_INPUT, 300));
    EXPECT_GE(elapsed_ms(start), 250);
    EXPECT_EQ(driver_->status(PORT) & FOSSIL_DATA_READY, 0);
    EXPECT_NE(driver_->status(PORT) & FOSSIL_CARRIER_DETECT, 0);
}

// A caller that floods requests and reads none of the answers: the door's
// reading never stalls, and data after the flood arrives.
TEST_F(TranslatedLine, ARequestFloodDoesNotStopTheReading) {
    open_line("telnet:fd:");
    std::string flood;
    for (int i = 0; i < 100000; ++i) flood += "\xff\xfd\x18"s;
    flood += "ok";
    std::thread sender([&] {
        for (std::size_t done = 0; done < flood.size();) {
            const ssize_t n = ::write(caller_, flood.data() + done, flood.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
    });
    const auto start = Clock::now();
    std::string got;
    while (got.size() < 2 && elapsed_ms(start) < 10000) got += door_receives(50);
    sender.join();
    EXPECT_EQ(got, "ok");
    EXPECT_NE(driver_->status(PORT) & FOSSIL_CARRIER_DETECT, 0);
}

TEST_F(TranslatedLine, TelnetHangUpBothWays) {
    open_line("telnet:fd:");
    read_settled(caller_);
    driver_->set_dtr(PORT, false);
    EXPECT_EQ(driver_->status(PORT) & FOSSIL_CARRIER_DETECT, 0);
    char c;
    EXPECT_EQ(::read(caller_, &c, 1), 0) << "the caller should see the connection end";
}

TEST_F(TranslatedLine, TelnetCallerClosingIsLostCarrier) {
    open_line("telnet:fd:");
    read_settled(caller_);
    caller_sends("\xff\xfd");  // and gone in the middle of a command
    ::close(caller_);
    caller_ = -1;
    EXPECT_TRUE(driver_->wait_for_line_event(PORT, LINE_INPUT, 3000));
    EXPECT_EQ(driver_->status(PORT) & FOSSIL_CARRIER_DETECT, 0);
    EXPECT_EQ(driver_->status(PORT) & FOSSIL_DATA_READY, 0);
}

// A purge while the line is full cuts the door's output where the line
// stopped taking it, but never inside an IAC IAC or a UTF-8 character:
// the caller gets whole units and then what follows the purge. On TCP the
// line stops taking bytes wherever the window closes, so the cut falls at
// different places each round.
TEST_F(TranslatedLine, APurgeNeverSendsHalfAUnit) {
    const struct {
        const char* name;
        const char* prefix;
        const char* charset;
        char fill;
        std::string unit;
    } cases[] = {{"telnet", "telnet:fd:", nullptr, '\xff', "\xff\xff"s},
                 {"utf-8", "fd:", "utf-8", '\xc4', "\xe2\x94\x80"s},
                 {"telnet and utf-8", "telnet:fd:", "utf-8", '\xdb', "\xe2\x96\x88"s}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            TearDown();
            open_line(c.prefix, c.charset, true);
            const std::string head = c.prefix[0] == 't' ? OFFERS : "";
            std::string first(static_cast<std::size_t>(1 + round), 'a');  // shifts where the line stops
            driver_->transmit_block(PORT, first);
            std::size_t queued = 0;
            while ((driver_->status(PORT) & FOSSIL_TRANSMIT_ROOM) != 0 && queued < (8u << 20)) {
                driver_->transmit_with_wait(PORT, static_cast<std::uint8_t>(c.fill));
                ++queued;
            }
            driver_->purge_output(PORT);
            door_sends("END");
            std::string got;
            const auto start = Clock::now();
            while (!got.ends_with("END") && elapsed_ms(start) < 10000) {
                driver_->wait_for_line_event(PORT, LINE_DRAINED, 10);
                got += read_from(caller_, 1 << 20, 50);
            }
            ASSERT_TRUE(got.starts_with(head + first)) << got.substr(0, 40);
            ASSERT_TRUE(got.ends_with("END"));
            const std::string units =
                got.substr(head.size() + first.size(), got.size() - head.size() - first.size() - 3);
            EXPECT_EQ(units.size() % c.unit.size(), 0u) << units.size() << " bytes of units";
            bool whole = true;
            for (std::size_t i = 0; i + c.unit.size() <= units.size(); i += c.unit.size())
                whole = whole && units.compare(i, c.unit.size(), c.unit) == 0;
            EXPECT_TRUE(whole);
            EXPECT_LT(units.size() / c.unit.size(), queued) << "the purge dropped nothing";
        }
    }
}

TEST_F(TranslatedLine, Utf8CallerGetsGlyphsAndTypesThemBack) {
    open_line("", "utf-8");
    door_sends(
        "Gr\x81\xe1"
        "e \xc4\xc4 \x16\x01\x8f\xdb\x19\xb0\x03\xff"s);
    EXPECT_EQ(read_settled(caller_),
              "Gr\xc3\xbc\xc3\x9f"
              "e \xe2\x94\x80\xe2\x94\x80 \x16\x01\x8f\xe2\x96\x88\x19\xb0\x03\xc2\xa0"s);
    caller_sends("\xc3\xa9\xe2\x82\xac!\xe2"s);  // the last character split across two writes
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    caller_sends("\x94\x80\r"s);
    EXPECT_EQ(door_receives(), "\x82!\xc4\r"s);
}

TEST_F(TranslatedLine, TelnetAndUtf8Together) {
    open_line("telnet:fd:", "UTF-8");
    EXPECT_EQ(read_settled(caller_), OFFERS);
    door_sends("\xff\r\xc4"s);  // 255 is a glyph here, not IAC
    EXPECT_EQ(read_settled(caller_), "\xc2\xa0\r\0\xe2\x94\x80"s);
    caller_sends(
        "\xc3\xff\xff\xbc"
        "a\xc3\xbc\r\0"s);  // a doubled 255 inside a character breaks it
    EXPECT_EQ(door_receives(), "a\x81\r"s);
}

}  // namespace
}  // namespace tamix::platform
