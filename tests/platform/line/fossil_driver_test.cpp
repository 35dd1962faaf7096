// The serial driver emulation on real lines: a pty pair and a socket pair,
// with the test playing the caller on the other side.
#include "platform/line/fossil_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <string>
#include <thread>

#include "support/case_table.h"

namespace tamix::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds since the given point, cut off rather than rounded: 249.9 ms counts as 249.
// The steady clock keeps a change of the system time out of the limits checked below.
long long elapsed_ms(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// CPU time of the whole process, over its threads. A sleeping thread adds nothing, so the
// difference taken across a wait tells a blocked wait from a spinning one. 1 s and 250000000 ns
// give 1250.
long long cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The lookup owns its map, so it outlives the argument. An absent name gives nullopt, which is not
// the same as a name set to an empty string; LineSettingTest uses both.
SettingLookup settings(std::map<std::string, std::string> values) {
    return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
        const auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

// Reads from the caller's side until `count` bytes came, the other side
// ended, or the time-out passed.
std::string read_from(int fd, std::size_t count, int timeout_ms = 5000) {
    std::string got;
    const auto start = Clock::now();
    // The poll below waits at most 50 ms at a time, so the time-out is checked again at that
    // interval even when nothing arrives. A count of 0 returns an empty string at once.
    while (got.size() < count && elapsed_ms(start) < timeout_ms) {
        pollfd p{fd, POLLIN, 0};
        // A poll that timed out and one that was interrupted both go round again; the loop's clock
        // ends them.
        if (::poll(&p, 1, 50) <= 0) continue;
        char chunk[8192];
        // Asks for no more than is missing, so bytes beyond `count` stay on the line for a later
        // read. With a count of 10000 and 8192 already here, at most 1808 are asked for.
        const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, count - got.size()));
        // A socket whose other end closed reads 0, while a pty master on Linux fails with EIO.
        // Both end the reading, and what came before is still returned.
        if (n <= 0) break;
        got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
}

// A look without waiting that takes nothing off the line. POLLIN is tested separately because poll
// also returns a positive count for a mere hang-up or error.
bool caller_has_input(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

// Holds the bytes a terminal in its usual mode would act on or change: NUL, Ctrl-C, Ctrl-S,
// Ctrl-Q, CR and LF. The counter is an int because an 8-bit one could not reach 256.
std::string all_byte_values() {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
    return bytes;
}

// The letters a to z over and over, so index 27 is 'b'. A lost or swapped byte shows as a break in
// the sequence; a loss of exactly 26 bytes in the middle shows only in the length, so the tests
// compare whole strings.
std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    return bytes;
}

// The two kinds of line the driver tells apart: a terminal (pty) opened by
// its path, and a socket handed over as a descriptor.
enum class LineKind { pty, socket };

const char* case_name(LineKind kind) { return kind == LineKind::pty ? "Pty" : "Socket"; }

// Must agree with the name FOSSIL_PORT3 that SetUp writes out.
constexpr std::uint16_t PORT = 3;

// Gives each test a fresh, initialised line with the driver on one end and `caller_` on the other.
// Every TEST_P runs once for a pty and once for a socket. `door_` is used for the socket only and
// stays -1 for a pty, where the driver opens its end itself.
class LineTest : public testing::TestWithParam<LineKind> {
protected:
    void SetUp() override {
        std::map<std::string, std::string> values;
        if (GetParam() == LineKind::pty) {
            caller_ = ::posix_openpt(O_RDWR | O_NOCTTY);
            ASSERT_GE(caller_, 0);
            // grantpt and unlockpt have to come before anyone opens the terminal side, which here
            // happens inside initialise.
            ASSERT_EQ(::grantpt(caller_), 0);
            ASSERT_EQ(::unlockpt(caller_), 0);
            // ptsname returns a buffer that its next call overwrites; the assignment copies the
            // path.
            values["FOSSIL_PORT3"] = ::ptsname(caller_);
        } else {
            int pair[2];
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
            door_ = pair[0];
            caller_ = pair[1];
            values["FOSSIL_PORT3"] = "fd:" + std::to_string(door_);
        }
        driver_ = std::make_unique<PosixFossilDriver>(settings(values));
        ASSERT_EQ(driver_->initialise(PORT), FOSSIL_SIGNATURE);
    }

    // The driver goes first, while the descriptor it was given is still open; otherwise it would
    // finish its work on a closed or reused number. Two tests call this and SetUp themselves to
    // change lines, and SetUp then overwrites the old numbers.
    void TearDown() override {
        driver_.reset();
        if (caller_ >= 0) ::close(caller_);
        if (door_ >= 0) ::close(door_);
    }

    void hang_up_caller() {
        ::close(caller_);
        // Keeps TearDown from closing the number a second time, when it might already belong to
        // another open file.
        caller_ = -1;
    }

    // Tests on the fixture's port read the status through here, so the bit that must be set in
    // each word is checked at every look, with or without a carrier.
    std::uint16_t status() {
        const std::uint16_t word = driver_->status(PORT);
        EXPECT_NE(word & FOSSIL_ALWAYS_SET, 0) << "bit 0x0008 is always set";
        return word;
    }

    // Each byte waits when the driver's buffer is full. Sending more than the line and the buffer
    // hold therefore needs a caller reading on another thread, or a line that goes away.
    void send(std::string_view bytes) {
        for (const char c : bytes) driver_->transmit_with_wait(PORT, static_cast<std::uint8_t>(c));
    }

    // Sends, asking for room before every byte as the door does, until the
    // driver's own buffer is full because the caller reads nothing; returns
    // the bytes handed to the driver.
    std::string fill_line() {
        std::string sent;
        // The cap of 16 << 20, or 16777216 bytes, ends the loop should the driver never report a
        // full buffer. The bytes follow the same sequence as pattern().
        while ((status() & FOSSIL_TRANSMIT_ROOM) != 0 && sent.size() < (16u << 20)) {
            const char c = static_cast<char>('a' + sent.size() % 26);
            driver_->transmit_with_wait(PORT, static_cast<std::uint8_t>(c));
            sent.push_back(c);
        }
        return sent;
    }

    // Sends while the caller reads, until everything has been taken.
    std::string exchange(std::string_view bytes) {
        std::string got;
        // The caller reads on its own thread because a long send would otherwise wait for room
        // that nobody makes. Only that thread writes `got`, and it is read after the join, so no
        // lock is needed.
        std::thread caller([&] { got = read_from(caller_, bytes.size(), 20000); });
        send(bytes);
        EXPECT_TRUE(driver_->wait_for_line_event(PORT, LINE_DRAINED, 20000));
        caller.join();
        return got;
    }

    std::unique_ptr<PosixFossilDriver> driver_;
    int caller_ = -1;
    int door_ = -1;
};

// Settings given by the program stand in front of the environment's: the
// driver and the local screen read the same list.
TEST(PortSettingsTest, GivenSettingsReplaceTheEnvironmentsOfTheSameName) {
    setenv("FOSSIL_PORT0", "/dev/ttyUSB0", 1);
    setenv("FOSSIL_PORT3", "fd:7", 1);
    const PortSettings given = {{"FOSSIL_PORT0", "telnet:fd:5"}};
    const SettingLookup lookup = lookup_with(given);
    EXPECT_EQ(lookup("FOSSIL_PORT0"), "telnet:fd:5");
    EXPECT_EQ(lookup("FOSSIL_PORT3"), "fd:7");
    EXPECT_EQ(lookup("FOSSIL_PORT9"), std::nullopt);
    const LineSetting line = line_setting_for(0, lookup);
    EXPECT_EQ(line.descriptor, 5);
    EXPECT_TRUE(line.telnet);

    std::map<std::string, std::string> listed;
    // Looks for repeated names and for two known entries but does not count the list, so further
    // ports set in the environment of the test run do no harm.
    for (const auto& [name, value] : fossil_port_settings(given)) {
        EXPECT_FALSE(listed.contains(name)) << name << " listed twice";
        listed[name] = value;
    }
    EXPECT_EQ(listed["FOSSIL_PORT0"], "telnet:fd:5");
    EXPECT_EQ(listed["FOSSIL_PORT3"], "fd:7");
    // Nothing given: the environment alone.
    EXPECT_EQ(lookup_with({})("FOSSIL_PORT0"), "/dev/ttyUSB0");
    // The environment belongs to the whole process, so later tests would otherwise find these two
    // ports configured.
    unsetenv("FOSSIL_PORT0");
    unsetenv("FOSSIL_PORT3");
}

TEST_P(LineTest, EveryByteValueReachesTheCallerInOrderUnchanged) {
    // 256 + 3 + 256 = 515 bytes. A terminal that still processed output would turn a line feed
    // into CR LF, and the result would be longer than what was sent.
    const std::string bytes = all_byte_values() + "\r\n\n" + all_byte_values();
    EXPECT_EQ(exchange(bytes), bytes);
}

TEST_P(LineTest, EveryByteTheCallerTypesIsReceivedInOrderWithoutEcho) {
    const std::string typed = all_byte_values();
    ASSERT_EQ(::write(caller_, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    std::string received;
    const auto start = Clock::now();
    while (received.size() < typed.size() && elapsed_ms(start) < 5000) {
        // The result is not needed: the bytes may come in several pieces, and the status loop
        // below decides. receive_with_wait is called only when a byte is reported, so it has
        // nothing to wait for.
        driver_->wait_for_line_event(PORT, LINE_INPUT, 100);
        while ((status() & FOSSIL_DATA_READY) != 0)
            received.push_back(static_cast<char>(driver_->receive_with_wait(PORT)));
    }
    EXPECT_EQ(received, typed);
    EXPECT_EQ(status() & FOSSIL_DATA_READY, 0);
    EXPECT_FALSE(caller_has_input(caller_)) << "the line echoed the caller's bytes";
}

TEST_P(LineTest, TypedBytesAreTakenInBlocksPeekedFirstAndInOrder) {
    // 3000 + 256 = 3256 bytes against blocks of 700, so at least five rounds are needed and the
    // driver has to carry its place from one to the next.
    const std::string typed = pattern(3000) + all_byte_values();
    ASSERT_EQ(::write(caller_, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    std::string received;
    std::uint8_t block[700];
    const auto start = Clock::now();
    while (received.size() < typed.size() && elapsed_ms(start) < 5000) {
        driver_->wait_for_line_event(PORT, LINE_INPUT, 100);
        if ((status() & FOSSIL_DATA_READY) == 0) continue;
        std::uint8_t peeked[sizeof block];
        const std::size_t at_hand = driver_->peek_block(PORT, peeked, sizeof peeked);
        ASSERT_GT(at_hand, 0u);
        EXPECT_EQ(driver_->peek_block(PORT, peeked, 1), 1u) << "a peek takes nothing";
        // Asks for as many bytes as the first peek did, so count and content must both match it.
        // The one-byte peek in between must not have moved the reading position.
        const std::size_t n = driver_->read_block(PORT, block, sizeof block);
        ASSERT_EQ(n, at_hand);
        EXPECT_EQ(std::memcmp(peeked, block, n), 0);
        received.append(reinterpret_cast<const char*>(block), n);
    }
    EXPECT_TRUE(received == typed) << "bytes lost or reordered";
    EXPECT_EQ(driver_->read_block(PORT, block, sizeof block), 0u);
    EXPECT_EQ(status() & FOSSIL_DATA_READY, 0);
}

TEST_P(LineTest, TypedBytesAreReadWhereTheDriverReceivedThemAndTakenAfterwards) {
    const std::string typed = pattern(3000) + all_byte_values();
    ASSERT_EQ(::write(caller_, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    std::string received;
    const auto start = Clock::now();
    while (received.size() < typed.size() && elapsed_ms(start) < 5000) {
        driver_->wait_for_line_event(PORT, LINE_INPUT, 100);
        if ((status() & FOSSIL_DATA_READY) == 0) continue;
        const std::span<const std::uint8_t> at_hand = driver_->received(PORT);
        ASSERT_FALSE(at_hand.empty());
        EXPECT_EQ(driver_->received(PORT).size(), at_hand.size()) << "a look takes nothing";
        // Half now, the rest at the next look.
        const std::size_t n = (at_hand.size() + 1) / 2;
        // Rounding up takes the last single byte: of 3 bytes 2 go, of 1 byte 1 goes, where plain
        // halving would take 0 and never finish. The span only points at the bytes, so they are
        // copied before take_received gives them up.
        received.append(reinterpret_cast<const char*>(at_hand.data()), n);
        driver_->take_received(PORT, n);
    }
    EXPECT_TRUE(received == typed) << "bytes lost or reordered";
    EXPECT_TRUE(driver_->received(PORT).empty());
    EXPECT_EQ(status() & FOSSIL_DATA_READY, 0);
}

TEST_P(LineTest, AFlushHandsTheLineWhatWasQueuedAtOnce) {
    const std::string text = "Press Enter";
    ASSERT_EQ(driver_->transmit_block(PORT, text), text.size());
    // The result says whether bytes are left in the driver, so false is the complete delivery.
    EXPECT_FALSE(driver_->flush_output(PORT)) << "the line took it all";
    // No wait and no later driver call: the bytes are already on the line.
    EXPECT_TRUE(caller_has_input(caller_));
    EXPECT_EQ(read_from(caller_, text.size()), text);
}

TEST_P(LineTest, AFlushToAFullLineTellsWhatIsLeftUntilTheLineHasRoom) {
    const std::string sent = fill_line();
    EXPECT_TRUE(driver_->flush_output(PORT)) << "bytes are left in the driver";
    // Polling the driver's own descriptor lets the test wait for room outside the driver, as a
    // program with its own event loop would.
    const int fd = driver_->line_descriptor(PORT);
    pollfd full{fd, POLLOUT, 0};
    EXPECT_EQ(::poll(&full, 1, 0), 0) << "a full line has no room";
    // The caller reads; whenever the line has room the next flush writes more.
    std::string got;
    const auto start = Clock::now();
    bool left = true;
    while ((left || got.size() < sent.size()) && elapsed_ms(start) < 10000) {
        // Reading comes first because it is what makes room. Once everything has arrived the count
        // is 0 and this returns at once, leaving only the flush to report that nothing is left.
        got += read_from(caller_, sent.size() - got.size(), 20);
        pollfd room{fd, POLLOUT, 0};
        if (left && ::poll(&room, 1, 20) > 0) left = driver_->flush_output(PORT);
    }
    EXPECT_FALSE(left);
    EXPECT_TRUE(got == sent) << "bytes lost or reordered";
}

TEST_P(LineTest, BurstArrivesCompleteWhileTheCallerReads) {
    const std::string burst = pattern(100 * 1024);
    const std::string got = exchange(burst);
    EXPECT_EQ(got.size(), burst.size());
    // Compared as a bool, so a failure prints the message and not two strings of 102400 bytes.
    EXPECT_TRUE(got == burst) << "bytes lost or reordered";
    EXPECT_NE(status() & FOSSIL_TRANSMIT_EMPTY, 0);
}

TEST_P(LineTest, IdleLineReportsCarrierAndEmptyBuffers) {
    const std::uint16_t word = status();
    EXPECT_NE(word & FOSSIL_CARRIER_DETECT, 0);
    EXPECT_NE(word & FOSSIL_TRANSMIT_EMPTY, 0);
    EXPECT_NE(word & FOSSIL_TRANSMIT_ROOM, 0);
    EXPECT_EQ(word & FOSSIL_DATA_READY, 0);
}

TEST_P(LineTest, DataReadyFollowsTheBytesWaiting) {
    ASSERT_EQ(::write(caller_, "xy", 2), 2);
    EXPECT_TRUE(driver_->wait_for_line_event(PORT, LINE_INPUT, 2000));
    EXPECT_NE(status() & FOSSIL_DATA_READY, 0);
    EXPECT_EQ(driver_->receive_with_wait(PORT), 'x');
    EXPECT_NE(status() & FOSSIL_DATA_READY, 0);
    EXPECT_EQ(driver_->receive_with_wait(PORT), 'y');
    EXPECT_EQ(status() & FOSSIL_DATA_READY, 0);
}

TEST_P(LineTest, TransmitEmptyOnlyOnceTheCallerHasTakenEverything) {
    const std::string sent = fill_line();
    // Makes sure that the driver's buffer really filled; with less sent, the checks that follow
    // would show little about a full line.
    ASSERT_GE(sent.size(), PosixFossilDriver::TRANSMIT_BUFFER);
    EXPECT_EQ(status() & FOSSIL_TRANSMIT_EMPTY, 0);

    // Nobody reads: the drain wait blocks for its whole time-out, asleep.
    const auto start = Clock::now();
    const long long cpu_before = cpu_ms();
    EXPECT_FALSE(driver_->wait_for_line_event(PORT, LINE_DRAINED, 300));
    EXPECT_GE(elapsed_ms(start), 250);
    // Spinning through the wait would use around 300 ms of CPU time, blocking next to none, and
    // 100 ms lies between. The lower limit of 250 ms above leaves slack for timers.
    EXPECT_LT(cpu_ms() - cpu_before, 100) << "the wait spun instead of blocking";
    EXPECT_EQ(status() & FOSSIL_TRANSMIT_EMPTY, 0);

    std::string got;
    std::thread caller([&] { got = read_from(caller_, sent.size(), 20000); });
    // Needs the reading thread: as shown above, the line does not count as drained while the
    // caller takes nothing.
    EXPECT_TRUE(driver_->wait_for_line_event(PORT, LINE_DRAINED, 20000));
    EXPECT_NE(status() & FOSSIL_TRANSMIT_EMPTY, 0);
    caller.join();
    EXPECT_TRUE(got == sent);
}

TEST_P(LineTest, PurgeDiscardsWhatWasNotSent) {
    const std::string sent = fill_line();
    driver_->purge_output(PORT);
    EXPECT_NE(status() & FOSSIL_TRANSMIT_ROOM, 0);
    // Written as two literals because a hex escape takes every hex digit after it, and the E of
    // END is one. Neither \x01 nor capitals occur in what fill_line sends, so the marker cannot be
    // mistaken for it.
    const std::string marker =
        "\x01"
        "END";
    send(marker);
    driver_->wait_for_line_event(PORT, LINE_DRAINED, 0);

    std::string got;
    const auto start = Clock::now();
    while (!got.ends_with(marker) && elapsed_ms(start) < 10000) {
        // Gives the driver a turn to write the marker into the room made by the last read. The
        // marker cannot go out earlier, because the purge empties the driver and not the line
        // itself.
        driver_->wait_for_line_event(PORT, LINE_DRAINED, 10);
        got += read_from(caller_, 65536, 50);
    }
    ASSERT_TRUE(got.ends_with(marker));
    const std::string before = got.substr(0, got.size() - marker.size());
    // What arrived is what the line had taken before the purge; the driver's
    // full buffer never arrives.
    EXPECT_LE(before.size() + PosixFossilDriver::TRANSMIT_BUFFER, sent.size());
    // What the line had taken must be an unbroken start of what was sent. If it took 10000 bytes,
    // `sent` is at least 10000 plus the driver's buffer, and `before` is the first 10000.
    EXPECT_TRUE(sent.starts_with(before));
}

TEST_P(LineTest, CallerGoneIsCarrierLostAndNothingBlocks) {
    hang_up_caller();
    const auto start = Clock::now();
    // A hang-up also ends a wait for input, with true although no byte came. A true result
    // therefore does not promise data; the status word has to be asked.
    EXPECT_TRUE(driver_->wait_for_line_event(PORT, LINE_INPUT, 5000));
    EXPECT_LT(elapsed_ms(start), 1000);
    EXPECT_EQ(status() & FOSSIL_CARRIER_DETECT, 0);

    // Far more than the buffer holds, to a line that takes nothing.
    const auto send_start = Clock::now();
    send(pattern(4 * PosixFossilDriver::TRANSMIT_BUFFER));
    // With the carrier gone the call returns 0 instead of waiting. A caller can send a zero byte
    // too, so only the status tells the two apart.
    EXPECT_EQ(driver_->receive_with_wait(PORT), 0);
    EXPECT_TRUE(driver_->wait_for_line_event(PORT, LINE_DRAINED, 5000));
    EXPECT_LT(elapsed_ms(send_start), 1000);
}

// A send takes the carrier the driver knows: a line that a look has seen
// gone is no carrier for it.
TEST_P(LineTest, ASendSeesTheCarrierTheLineHas) {
    struct Case {
        const char* name;
        bool caller_gone;
        bool looked_after_hang_up;
        bool carrier;
    };
    // A caller who has gone without a look afterwards is not in the table: carrier_for_send
    // answers from what the driver already knows, so that answer is not fixed here.
    const Case cases[] = {
        {"line_there", false, false, true},
        {"line_there_and_looked_at", false, true, true},
        {"gone_and_looked_at", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();  // a fresh line for each case
        SetUp();
        if (c.caller_gone) hang_up_caller();
        // This wait is the look. With the caller still there it passes its 100 ms and returns
        // false, so the result is not checked.
        if (c.looked_after_hang_up) driver_->wait_for_line_event(PORT, LINE_INPUT, 100);
        EXPECT_EQ(driver_->carrier_for_send(PORT), c.carrier);
        EXPECT_EQ((status() & FOSSIL_CARRIER_DETECT) != 0, c.carrier) << "the status agrees";
    }
}

TEST_P(LineTest, CarrierLostWhileTheBufferIsFull) {
    fill_line();
    // The pause gives the send below time to start waiting. This thread changes `caller_`, so the
    // test leaves that member alone until the join.
    std::thread hang_up([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        hang_up_caller();
    });
    // The first byte waits for room; the caller's going ends the wait.
    const auto start = Clock::now();
    send(pattern(PosixFossilDriver::TRANSMIT_BUFFER));
    hang_up.join();
    EXPECT_LT(elapsed_ms(start), 2000);
    EXPECT_EQ(status() & FOSSIL_CARRIER_DETECT, 0);
}

// Blocks of every size, around and across the transmit buffer's end, mixed
// with single bytes: all reach the caller in order.
TEST_P(LineTest, BlocksAndSingleBytesArriveInOrder) {
    const std::string text = pattern(3 * PosixFossilDriver::TRANSMIT_BUFFER + 123) + all_byte_values();
    // Seven sizes against a single-byte turn every third time: 7 and 3 share no factor, so a size
    // skipped once comes up as a block later. The one just over the buffer falls on a single-byte
    // turn at i = 5 and is sent as a block at i = 12.
    const std::size_t sizes[] = {1,
                                 7,
                                 PosixFossilDriver::TRANSMIT_BUFFER / 2 - 1,
                                 0,
                                 PosixFossilDriver::TRANSMIT_BUFFER,
                                 PosixFossilDriver::TRANSMIT_BUFFER + 1,
                                 300};
    std::string got;
    std::thread caller([&] { got = read_from(caller_, text.size(), 20000); });
    std::size_t done = 0;
    for (std::size_t i = 0; done < text.size(); ++i) {
        const std::size_t n = std::min(sizes[i % std::size(sizes)], text.size() - done);
        // An empty turn never becomes a single byte, so the size 0 reaches transmit_block, which
        // must return 0 and change nothing.
        if (i % 3 == 2 && n > 0) {
            driver_->transmit_with_wait(PORT, static_cast<std::uint8_t>(text[done]));
            ++done;
            continue;
        }
        // The full count is expected even for a block larger than the buffer: the call waits for
        // room instead of taking a part, as long as the line is there.
        EXPECT_EQ(driver_->transmit_block(PORT, std::string_view(text).substr(done, n)), n);
        done += n;
    }
    EXPECT_TRUE(driver_->wait_for_line_event(PORT, LINE_DRAINED, 20000));
    caller.join();
    EXPECT_EQ(got.size(), text.size());
    EXPECT_TRUE(got == text) << "bytes lost or reordered";
}

TEST_P(LineTest, BlockToALostLineIsDroppedWithoutBlocking) {
    hang_up_caller();
    EXPECT_TRUE(driver_->wait_for_line_event(PORT, LINE_INPUT, 5000));
    const auto start = Clock::now();
    // The wait above has let the driver see the hang-up, so not even the part that would fit in
    // the buffer is taken. A line lost during the call may give a partial count instead, as in the
    // next test.
    EXPECT_EQ(driver_->transmit_block(PORT, pattern(4 * PosixFossilDriver::TRANSMIT_BUFFER)), 0u);
    EXPECT_LT(elapsed_ms(start), 1000);
    EXPECT_NE(status() & FOSSIL_TRANSMIT_EMPTY, 0) << "nothing is kept for a line that is gone";
}

TEST_P(LineTest, CarrierLostWhileABlockWaitsForRoom) {
    fill_line();
    std::thread hang_up([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        hang_up_caller();
    });
    const auto start = Clock::now();
    const std::size_t taken = driver_->transmit_block(PORT, pattern(4 * PosixFossilDriver::TRANSMIT_BUFFER));
    hang_up.join();
    EXPECT_LT(elapsed_ms(start), 2000);
    // How much got through before the hang-up is not fixed, only that it was not all: the buffer
    // was full at the start and nobody read.
    EXPECT_LT(taken, 4 * PosixFossilDriver::TRANSMIT_BUFFER);
    EXPECT_EQ(status() & FOSSIL_CARRIER_DETECT, 0);
}

TEST_P(LineTest, LoweringDtrHangsUp) {
    driver_->set_dtr(PORT, false);
    EXPECT_EQ(status() & FOSSIL_CARRIER_DETECT, 0);
    // The fixture has not closed `door_`, so the end of file the caller reads comes from the
    // driver's hang-up. Had the connection stayed up, this read would wait for a byte.
    if (GetParam() == LineKind::socket) {
        char c;
        EXPECT_EQ(::read(caller_, &c, 1), 0) << "the caller should see the connection end";
    }
}

TEST_P(LineTest, AHangUpHandsTheCallerWhatWasWrittenFirst) {
    // More than the line and the driver hold at once: the hang-up waits
    // while the caller takes it all, then drops the line.
    const std::string sent = fill_line() + "Goodbye, caller!";
    std::string got;
    // Has to start before the send: fill_line left the buffer full, so the first byte of the
    // farewell already waits for room. `sent` counts those 16 bytes as well.
    std::thread caller([&] { got = read_from(caller_, sent.size(), 10000); });
    send("Goodbye, caller!");
    driver_->set_dtr(PORT, false);
    caller.join();
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent) << "the caller missed bytes written before the hang-up";
    EXPECT_EQ(status() & FOSSIL_CARRIER_DETECT, 0);
}

TEST_P(LineTest, AHangUpGivesUpOnACallerWhoTakesNothing) {
    fill_line();
    const auto start = Clock::now();
    // Lowering DTR first tries to deliver what is queued, as the test above shows. Here nobody
    // reads, so the attempt must have its own time limit or the door would hang with the line.
    driver_->set_dtr(PORT, false);
    EXPECT_LT(elapsed_ms(start), 4000);
    EXPECT_EQ(status() & FOSSIL_CARRIER_DETECT, 0);
}

TEST_P(LineTest, IdleInputWaitSleepsForItsTimeOut) {
    const auto start = Clock::now();
    const long long cpu_before = cpu_ms();
    EXPECT_FALSE(driver_->wait_for_line_event(PORT, LINE_INPUT, 300));
    EXPECT_GE(elapsed_ms(start), 250);
    EXPECT_LT(cpu_ms() - cpu_before, 100) << "the wait spun instead of blocking";
}

TEST_P(LineTest, ReleasedPortOpensAgain) {
    driver_->deinitialise(PORT);
    EXPECT_EQ(driver_->line_descriptor(PORT), -1);
    EXPECT_EQ(status() & FOSSIL_CARRIER_DETECT, 0);
    // The pty master stayed open in the fixture, so its path can be opened again; the socket is
    // taken up again under its old number.
    ASSERT_EQ(driver_->initialise(PORT), FOSSIL_SIGNATURE);
    EXPECT_EQ(exchange("again"), "again");
}

TEST_P(LineTest, ReleaseClosesALineOpenedByNameOnly) {
    // A program run meanwhile opens a named line itself; a handed-over
    // descriptor is the BBS's and stays.
    const int fd = driver_->line_descriptor(PORT);
    ASSERT_GE(fd, 0);
    driver_->deinitialise(PORT);
    // F_GETFD fails on a number that is not open. It is asked right after the release, before
    // another open could be given the same number.
    const bool still_open = ::fcntl(fd, F_GETFD) != -1;
    EXPECT_EQ(still_open, GetParam() == LineKind::socket);
}

TEST_P(LineTest, ALentLineThatHangsUpIsSeenOnlyWhereTheDoorHoldsIt) {
    struct Case {
        const char* name;
        bool caller_typed;  // bytes wait for the program, unread
        bool caller_hangs_up;
    } cases[] = {
        {"still_there", false, false},
        {"still_there_with_keys_for_the_program", true, false},
        {"hung_up", false, true},
        {"hung_up_after_typing", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh line for each case.
        TearDown();
        SetUp();
        if (c.caller_typed) {
            ASSERT_EQ(::write(caller_, "keys", 4), 4);
        }
        EXPECT_FALSE(driver_->released_line_hung_up(PORT)) << "asked while the door has the line";
        driver_->release_for_program(PORT);
        if (c.caller_hangs_up) hang_up_caller();
        // A line opened by name is closed while the program has it: nothing to see.
        const bool seen = GetParam() == LineKind::socket && c.caller_hangs_up;
        // In the last case four unread bytes stand before the end of the connection, and the
        // hang-up must be seen past them. The check may not take those bytes, since they belong to
        // the program.
        EXPECT_EQ(driver_->released_line_hung_up(PORT), seen);
        if (GetParam() == LineKind::socket && c.caller_typed && !c.caller_hangs_up) {
            char keys[8];
            EXPECT_EQ(::read(door_, keys, sizeof keys), 4) << "the program's keys were taken";
        }
    }
}

TEST_P(LineTest, OutputQueuedBeforeReleaseStillArrives) {
    send("last words");
    // There is no wait for the drain between the send and the release, so handing over the queue
    // is the release's own task.
    driver_->deinitialise(PORT);
    EXPECT_EQ(read_from(caller_, 10), "last words");
}

INSTANTIATE_TEST_SUITE_P(Lines, LineTest, testing::Values(LineKind::pty, LineKind::socket), CaseName());

// A pty stands in for a serial port opened by name: the terminal settings
// (HUPCL among them) are the slave's, read and set here through the master.
bool hupcl_of(int master) {
    termios t{};
    EXPECT_EQ(::tcgetattr(master, &t), 0);
    return (t.c_cflag & HUPCL) != 0;
}

TEST(ReleaseForProgramTest, HupclIsClearOnlyWhileAProgramHasTheLine) {
    // Both starting values are needed: a driver that simply set HUPCL on return would pass with
    // true and fail with false. HUPCL makes the last close of a terminal drop its modem lines.
    for (const bool bbs_hupcl : {true, false}) {
        SCOPED_TRACE(bbs_hupcl ? "HUPCL set by the BBS" : "HUPCL clear");
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        termios t{};
        ASSERT_EQ(::tcgetattr(master, &t), 0);
        t.c_cflag = bbs_hupcl ? (t.c_cflag | HUPCL) : (t.c_cflag & ~static_cast<tcflag_t>(HUPCL));
        ASSERT_EQ(::tcsetattr(master, TCSANOW, &t), 0);
        {
            // The driver lives in an inner block so that its destructor has run before the last
            // check of HUPCL below.
            PosixFossilDriver driver(settings({{"FOSSIL_PORT3", ::ptsname(master)}}));
            ASSERT_EQ(driver.initialise(PORT), FOSSIL_SIGNATURE);
            EXPECT_EQ(hupcl_of(master), bbs_hupcl);

            driver.release_for_program(PORT);
            EXPECT_EQ(driver.line_descriptor(PORT), -1) << "the program opens the line itself";
            EXPECT_FALSE(hupcl_of(master)) << "closing the line for the program must not hang up";

            // Taking the line back restores the saved setting, and the exchange that follows shows
            // that the reopened line still carries data.
            ASSERT_EQ(driver.initialise(PORT), FOSSIL_SIGNATURE);
            EXPECT_EQ(hupcl_of(master), bbs_hupcl);
            driver.transmit_block(PORT, "still there");
            driver.wait_for_line_event(PORT, LINE_DRAINED, 2000);
            EXPECT_EQ(read_from(master, 11), "still there");
            EXPECT_NE(driver.status(PORT) & FOSSIL_CARRIER_DETECT, 0);

            // The final release keeps the BBS's setting, so it hangs up as before.
            driver.deinitialise(PORT);
            EXPECT_EQ(hupcl_of(master), bbs_hupcl);

            // A door that ends while a program has the line puts HUPCL back too.
            ASSERT_EQ(driver.initialise(PORT), FOSSIL_SIGNATURE);
            driver.release_for_program(PORT);
        }
        EXPECT_EQ(hupcl_of(master), bbs_hupcl);
        ::close(master);
    }
}

TEST(SocketQueueTest, BytesTheCallerHasNotReadAreNotYetSent) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    {
        PosixFossilDriver driver(settings({{"FOSSIL_PORT0", "fd:" + std::to_string(pair[0])}}));
        ASSERT_EQ(driver.initialise(0), FOSSIL_SIGNATURE);
        for (const char c : std::string_view("abc")) driver.transmit_with_wait(0, static_cast<std::uint8_t>(c));
        driver.wait_for_line_event(0, LINE_DRAINED, 0);  // hands the bytes to the socket
        EXPECT_EQ(driver.status(0) & FOSSIL_TRANSMIT_EMPTY, 0) << "the caller has not read them yet";
        EXPECT_EQ(read_from(pair[1], 3), "abc");
        // The read above emptied the socket, and only that lets the drain wait succeed. Bytes
        // handed to the socket but unread still count as unsent.
        EXPECT_TRUE(driver.wait_for_line_event(0, LINE_DRAINED, 2000));
        EXPECT_NE(driver.status(0) & FOSSIL_TRANSMIT_EMPTY, 0);
    }
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST(LineSettingTest, PortNumberSelectsTheSetting) {
    struct Case {
        const char* name;
        std::uint16_t port;
        std::optional<std::string> value;
        std::string device;
        int descriptor;
        bool valid;
        // Defaults to false, so only the rows with a telnet prefix name it. A refused telnet
        // setting still reports telnet as true, with no device and descriptor -1.
        bool telnet = false;
    };
    const Case cases[] = {
        {"no setting: the serial device", 1, std::nullopt, "/dev/ttyS1", -1, true},
        {"empty setting: the serial device", 0, "", "/dev/ttyS0", -1, true},
        {"highest port", 65535, std::nullopt, "/dev/ttyS65535", -1, true},
        {"device path", 1, "/dev/ttyUSB0", "/dev/ttyUSB0", -1, true},
        {"standard input", 1, "fd:0", "", 0, true},
        {"any descriptor", 2, "fd:17", "", 17, true},
        {"descriptor missing", 1, "fd:", "", -1, false},
        {"descriptor not a number", 1, "fd:x1", "", -1, false},
        {"descriptor with trailing text", 1, "fd:3x", "", -1, false},
        {"negative descriptor", 1, "fd:-1", "", -1, false},
        {"upper case, blanks around", 1, " FD:0\t", "", 0, true},
        {"mixed case", 1, "Fd:5", "", 5, true},
        {"blank between prefix and number", 1, "fd: 5", "", -1, false},
        {"device path with blanks around", 1, "  /dev/ttyUSB0 ", "/dev/ttyUSB0", -1, true},
        {"only blanks: the serial device", 3, " \t ", "/dev/ttyS3", -1, true},
        {"telnet on a descriptor", 1, "telnet:fd:5", "", 5, true, true},
        {"telnet in any case, blanks around", 1, " TELNET:Fd:0 ", "", 0, true, true},
        {"telnet without a descriptor", 1, "telnet:fd:", "", -1, false, true},
        {"telnet on a device path", 1, "telnet:/dev/pts/3", "", -1, false, true},
        {"telnet alone", 1, "telnet:", "", -1, false, true},
        {"a device whose name starts with telnet", 1, "telnetd", "telnetd", -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> values;
        // The sum below is an int, so for port 65535 the neighbour is FOSSIL_PORT65536 and does
        // not wrap round to port 0.
        if (c.value) values["FOSSIL_PORT" + std::to_string(c.port)] = *c.value;
        // A setting for another port must not be taken.
        values["FOSSIL_PORT" + std::to_string(c.port + 1)] = "/dev/wrong";
        const LineSetting s = line_setting_for(c.port, settings(values));
        EXPECT_EQ(s.device, c.device);
        EXPECT_EQ(s.descriptor, c.descriptor);
        EXPECT_EQ(s.valid, c.valid);
        EXPECT_EQ(s.telnet, c.telnet);
    }
}

class InitFailureTest : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps two test runs at the same time from using each other's files.
        file_ = std::filesystem::temp_directory_path() / ("fossil_driver_test_" + std::to_string(::getpid()));
        std::ofstream(file_) << "not a line";
        fifo_ = file_.string() + ".fifo";
        ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
        ASSERT_EQ(::pipe(pipe_), 0);
        // A number obtained from dup and closed at once is known to be free. It is taken after the
        // pipe is opened, or the pipe could be given that same number.
        closed_ = ::dup(0);
        ::close(closed_);
    }
    void TearDown() override {
        std::filesystem::remove(file_);
        std::filesystem::remove(fifo_);
        ::close(pipe_[0]);
        ::close(pipe_[1]);
    }
    std::filesystem::path file_;
    std::string fifo_;  // opened for both directions it would only echo the door
    int pipe_[2] = {-1, -1};
    int closed_ = -1;
};

TEST_F(InitFailureTest, LinesThatCannotBeOpenedAreRefused) {
    struct Case {
        const char* name;
        std::uint16_t port;
        std::optional<std::string> value;
    };
    // Some rows fail on the setting's text and others only on opening. Port 65535 gives a valid
    // device path in LineSettingTest, so its refusal has to come from initialise.
    const Case cases[] = {
        {"no such device", 1, "/nonexistent/ttyX"},
        {"port FFFFh without a setting", 65535, std::nullopt},
        {"malformed descriptor", 1, "fd:one"},
        {"closed descriptor", 1, "fd:" + std::to_string(closed_)},
        {"read-only descriptor", 1, "fd:" + std::to_string(pipe_[0])},
        {"regular file", 1, file_.string()},
        {"directory", 1, "/"},
        {"named pipe", 1, fifo_},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> values;
        if (c.value) values["FOSSIL_PORT" + std::to_string(c.port)] = *c.value;
        PosixFossilDriver driver(settings(values));
        EXPECT_NE(driver.initialise(c.port), FOSSIL_SIGNATURE);
        EXPECT_EQ(driver.line_descriptor(c.port), -1);
        EXPECT_EQ(driver.status(c.port) & FOSSIL_CARRIER_DETECT, 0);
        driver.transmit_with_wait(c.port, 'x');  // harmless on a port that is not open
    }
}

TEST(HandedOverDescriptorTest, KeptOpenAndRestoredOnRelease) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int line = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(line, 0);
    termios cooked{};
    ASSERT_EQ(::tcgetattr(line, &cooked), 0);
    // A fresh terminal must start with echo on, or finding it off later would not show that the
    // driver switched it off.
    ASSERT_NE(cooked.c_lflag & ECHO, 0u);
    // These flags belong to the open file and not to one descriptor, so a non-blocking mode left
    // behind would also reach whoever handed the line over.
    const int flags = ::fcntl(line, F_GETFL);

    {
        PosixFossilDriver driver(settings({{"FOSSIL_PORT0", "fd:" + std::to_string(line)}}));
        ASSERT_EQ(driver.initialise(0), FOSSIL_SIGNATURE);
        EXPECT_EQ(driver.line_descriptor(0), line);
        // Terminal settings belong to the terminal, so reading them here shows what the driver
        // set. Left on, these flags would echo input, hold it until a line end, turn Ctrl-C into a
        // signal, change CR to LF, swallow Ctrl-S and Ctrl-Q, or rewrite output.
        termios raw{};
        ASSERT_EQ(::tcgetattr(line, &raw), 0);
        EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG), 0u);
        EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
        EXPECT_EQ(raw.c_oflag & OPOST, 0u);

        driver.deinitialise(0);
        termios after{};
        ASSERT_EQ(::tcgetattr(line, &after), 0) << "the handed-over descriptor was closed";
        EXPECT_EQ(after.c_lflag, cooked.c_lflag);
        EXPECT_EQ(after.c_iflag, cooked.c_iflag);
        EXPECT_EQ(after.c_oflag, cooked.c_oflag);
        EXPECT_EQ(::fcntl(line, F_GETFL), flags);

        // Opened again and not released: the driver's end restores it too.
        ASSERT_EQ(driver.initialise(0), FOSSIL_SIGNATURE);
    }
    termios at_end{};
    ASSERT_EQ(::tcgetattr(line, &at_end), 0);
    EXPECT_EQ(at_end.c_lflag, cooked.c_lflag);
    EXPECT_EQ(::fcntl(line, F_GETFL), flags);
    ::close(line);
    ::close(master);
}

TEST(UnopenedPortTest, WaitPassesItsTimeOutAndStatusHasNoCarrier) {
    PosixFossilDriver driver(settings({}));
    // Compared whole and not by mask: no other bit may be set for a port that was never opened.
    EXPECT_EQ(driver.status(7), FOSSIL_ALWAYS_SET);
    EXPECT_EQ(driver.line_descriptor(7), -1);
    const auto start = Clock::now();
    // The wait sleeps even without a line, so a door that waits in a loop on such a port does not
    // spin. It returns false, unlike a wait on a line that was lost.
    EXPECT_FALSE(driver.wait_for_line_event(7, LINE_INPUT, 100));
    EXPECT_GE(elapsed_ms(start), 90);
}

}  // namespace
}  // namespace tamix::platform
