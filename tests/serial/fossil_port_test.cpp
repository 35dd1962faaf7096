// The port operations against the scripted driver: what reaches the driver,
// in which order, and what the door sees back.
#include "serial/fossil_port.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/program_end.h"
#include "platform/termination_signals.h"
#include "platform/text_stream.h"
#include "testing/test_fossil_driver.h"
#include "text/system_config.h"

namespace tamix {
namespace {

using platform::FossilCall;
using platform::FossilFunction;
using platform::TestFossilDriver;

constexpr std::uint16_t PORT = 1;

// What the port operations work on, and the MODEM.RA image their callers
// read the break setting from.
struct SerialSession {
    platform::Platform platform;
    platform::TextStream output;
    SerialState serial;
    SystemConfig system_config;
};

// A remote session on port 1 whose standard output is captured.
class FossilPortTest : public testing::Test {
protected:
    // Wires the session by raw pointers: the driver and the captured text live in the fixture, and
    // capture finds the text again through the stream's owner. fossil_set_port leaves PORT in
    // force for a test that does not change it.
    void SetUp() override {
        session_ = std::make_unique<SerialSession>();
        session_->platform.fossil = &driver_;
        session_->output.mode = platform::StreamMode::output;
        session_->output.owner = &written_;
        session_->output.in_out = capture;
        fossil_set_port(session_->serial, PORT);
    }

    // Stands in for the stream's output function: takes the first position bytes of the buffer,
    // then sets position back to 0, without which the next call would append the same bytes again.
    static std::uint16_t capture(platform::TextStream& stream) {
        static_cast<std::string*>(stream.owner)->append(stream.buffer, stream.position);
        stream.position = 0;
        return 0;
    }

    SerialSession& session() { return *session_; }

    TestFossilDriver driver_;
    std::string written_;
    // Declared last and so destroyed first, while the driver and the string it points to still
    // exist.
    std::unique_ptr<SerialSession> session_;
};

TEST_F(FossilPortTest, SetPortIsTheOnlyCallThatTouchesNoDriver) {
    fossil_set_port(session().serial, 0xFFFF);
    EXPECT_EQ(session().serial.fossil_port, 0xFFFF);
    EXPECT_TRUE(driver_.calls().empty());
}

// Uses no fixture, because SetUp would already have put PORT in place of the starting value.
TEST(FossilPortStartTest, SessionStartsWithNoPort) {
    SerialSession session;
    EXPECT_EQ(session.serial.fossil_port, LOCAL_PORT);
}

// Every operation on LOCAL_PORT leaves the driver alone and answers its
// neutral value, although the driver would report carrier and input.
TEST_F(FossilPortTest, LocalPortOperationsDoNothing) {
    struct Case {
        const char* name;
        // Operations that return nothing are wrapped to give 0, so for them the comparison with
        // neutral always holds and the checks on the driver do the work.
        std::function<int(SerialSession&)> operation;
        int neutral;
    };
    const Case cases[] = {
        {"init",
         [](SerialSession& s) {
             fossil_init(s.serial, s.platform, s.output);
             return 0;
         },
         0},
        {"deinit",
         [](SerialSession& s) {
             fossil_deinit(s.serial, s.platform);
             return 0;
         },
         0},
        {"status", [](SerialSession& s) { return static_cast<int>(fossil_status(s.serial, s.platform)); }, 0},
        {"send_char",
         [](SerialSession& s) {
             fossil_send_char(s.serial, s.platform, 'A');
             return 0;
         },
         0},
        {"send_string",
         [](SerialSession& s) {
             fossil_send_string(s.serial, s.platform, "hello");
             return 0;
         },
         0},
        {"char_available",
         [](SerialSession& s) { return static_cast<int>(fossil_char_available(s.serial, s.platform)); }, 0},
        {"receive_char", [](SerialSession& s) { return static_cast<int>(fossil_receive_char(s.serial, s.platform)); },
         0},
        {"carrier", [](SerialSession& s) { return static_cast<int>(fossil_carrier(s.serial, s.platform)); }, 0},
        {"wait_drained",
         [](SerialSession& s) {
             fossil_wait_drained(s.serial, s.platform);
             return 0;
         },
         0},
        {"purge_output",
         [](SerialSession& s) {
             fossil_purge_output(s.serial, s.platform, s.system_config.modem.get(modem::modem_send_break) != 0);
             return 0;
         },
         0},
        {"lower_dtr",
         [](SerialSession& s) {
             fossil_lower_dtr(s.serial, s.platform);
             return 0;
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestFossilDriver driver;
        driver.add_input("x");
        driver.set_drain_per_wait(0);  // a drain that would never end
        SerialSession s;
        s.platform.fossil = &driver;
        // With the break setting on, a purge that got past the port test would show up as
        // set_break and wait calls too.
        s.system_config.modem.set(modem::modem_send_break, 1);
        fossil_set_port(s.serial, LOCAL_PORT);
        EXPECT_EQ(c.operation(s), c.neutral);
        EXPECT_TRUE(driver.calls().empty());
        EXPECT_TRUE(driver.sent().empty());
    }
}

// The calls the waits and the key reader use: on LOCAL_PORT they leave the
// driver alone; on a port they pass the driver's answer on.
TEST_F(FossilPortTest, WaitAndKeyCallsReachTheDriverOnlyOnAPort) {
    // The third case separates two questions: a local session on a port is not remote, yet its
    // flush and its input still go through the driver.
    const struct {
        const char* name;
        std::uint16_t port;
        bool local_session;
        bool remote;
        bool flush_left;  // what the flush answers while the driver holds output
        std::size_t flushes;
        std::string received;  // as viewed, with "xyz" at hand
    } cases[] = {
        {"port", PORT, false, true, true, 1, "xyz"},
        {"no port", LOCAL_PORT, false, false, false, 0, ""},
        {"local session on a port", PORT, true, false, true, 1, "xyz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestFossilDriver driver;
        driver.add_input("xyz");
        driver.set_held_in_driver(true);
        SerialSession s;
        s.platform.fossil = &driver;
        s.serial.local_session = c.local_session;
        fossil_set_port(s.serial, c.port);
        EXPECT_EQ(fossil_remote(s.serial, s.platform), c.remote);
        EXPECT_EQ(fossil_flush_before_wait(s.serial, s.platform), c.flush_left);
        EXPECT_EQ(driver.flushes(), c.flushes);
        const std::span<const std::uint8_t> at_hand = fossil_received(s.serial, s.platform);
        // Looking at the input does not use it up, so the whole view is compared first. Taking 2
        // of "xyz" then leaves 1 byte, while on LOCAL_PORT the same call finds nothing to take and
        // the view stays empty.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(at_hand.data()), at_hand.size()), c.received);
        fossil_take_received(s.serial, s.platform, 2);
        const std::span<const std::uint8_t> rest = fossil_received(s.serial, s.platform);
        EXPECT_EQ(rest.size(), c.received.empty() ? 0u : 1u);
        if (c.port == LOCAL_PORT) {
            EXPECT_EQ(fossil_line_descriptor(s.serial, s.platform), -1);
            EXPECT_TRUE(driver.calls().empty());
        }
    }
}

// The replies 0x1953 and 0x1900 show that the whole 16-bit word must match and not just its high
// byte, and 0x5419 shows that the byte order counts.
TEST_F(FossilPortTest, InitAcceptsOnlyTheSignature) {
    struct Case {
        const char* name;
        std::uint16_t reply;
        bool ok;
    };
    const Case cases[] = {
        {"signature", 0x1954, true},       {"one below", 0x1953, false}, {"bytes swapped", 0x5419, false},
        {"high byte only", 0x1900, false}, {"nothing", 0x0000, false},   {"all bits", 0xFFFF, false},
    };
    const std::string failure = "Unable to initialize fossil driver!!\r\n\a\a\a";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        written_.clear();
        driver_.clear_calls();
        driver_.set_init_reply(c.reply);
        if (c.ok) {
            EXPECT_NO_THROW(fossil_init(session().serial, session().platform, session().output));
            EXPECT_EQ(written_, "");
        } else {
            try {
                fossil_init(session().serial, session().platform, session().output);
                ADD_FAILURE() << "the program did not end";
            } catch (const platform::ProgramEnd& end) {
                EXPECT_EQ(end.exit_code, 0);
                EXPECT_FALSE(end.runtime_error());
            }
            EXPECT_EQ(written_, failure);
        }
        // The same single call is expected either way: a refused reply is followed neither by
        // another try nor by a deinitialise.
        EXPECT_EQ(driver_.calls(), (std::vector<FossilCall>{{FossilFunction::initialise, PORT}}));
    }
}

// A null driver must lead to the same end and the same text as a wrong reply.
TEST_F(FossilPortTest, InitWithoutADriverFails) {
    session().platform.fossil = nullptr;
    EXPECT_THROW(fossil_init(session().serial, session().platform, session().output), platform::ProgramEnd);
    EXPECT_EQ(written_, "Unable to initialize fossil driver!!\r\n\a\a\a");
}

TEST_F(FossilPortTest, SendCharNeedsCarrierAndARemoteSession) {
    struct Case {
        const char* name;
        bool carrier;
        bool local_session;
        bool sent;
    };
    const Case cases[] = {
        {"carrier, remote", true, false, true},
        {"no carrier", false, false, false},
        {"local session", true, true, false},
        {"neither", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestFossilDriver driver;
        driver.set_carrier(c.carrier);
        session().platform.fossil = &driver;
        session().serial.local_session = c.local_session;
        fossil_send_char(session().serial, session().platform, 0xFE);
        // The status is asked for first in every case, even in a local session, where the answer
        // cannot lead to a send.
        std::vector<FossilCall> expected{{FossilFunction::status, PORT}};
        if (c.sent) expected.push_back({FossilFunction::transmit, PORT, 0xFE});
        EXPECT_EQ(driver.calls(), expected);
        EXPECT_EQ(driver.sent(), c.sent ? "\xFE" : "");
    }
}

TEST_F(FossilPortTest, SendStringSendsFirstToLastAfterOneCarrierTest) {
    // The length of 9 is given because the text holds a zero byte; without it the string would
    // stop after the 4 bytes before it. "end" is a literal of its own because e is a hex digit and
    // would be drawn into \xFF.
    const std::string text(
        "\x1b[0m\0\xFF"
        "end",
        9);
    fossil_send_string(session().serial, session().platform, text);
    EXPECT_EQ(driver_.sent(), text);
    // One status call covers the whole string: 9 bytes make 10 calls, not 18.
    std::vector<FossilCall> expected{{FossilFunction::status, PORT}};
    for (const char ch : text) expected.push_back({FossilFunction::transmit, PORT, static_cast<std::uint8_t>(ch)});
    EXPECT_EQ(driver_.calls(), expected);
}

// Each case fails one of the two conditions and meets the other, so each is shown to be enough to
// stop the string.
TEST_F(FossilPortTest, SendStringNeedsCarrierAndARemoteSession) {
    struct Case {
        const char* name;
        bool carrier;
        bool local_session;
    };
    const Case cases[] = {
        {"no carrier", false, false},
        {"local session", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestFossilDriver driver;
        driver.set_carrier(c.carrier);
        session().platform.fossil = &driver;
        session().serial.local_session = c.local_session;
        fossil_send_string(session().serial, session().platform, "text");
        EXPECT_EQ(driver.count(FossilFunction::transmit), 0u);
        EXPECT_EQ(driver.sent(), "");
    }
}

// Six of the ten places are in use; the unused ones must not be sent.
TEST_F(FossilPortTest, SendStringTakesACountedString) {
    const CountedString<10> text("AVATAR");
    fossil_send_string(session().serial, session().platform, text);
    EXPECT_EQ(driver_.sent(), "AVATAR");
}

// drop_carrier_after(3) lets "HEL" through. Exactly three transmits mean that the loss is noticed
// before a fourth byte is tried.
TEST_F(FossilPortTest, CarrierLostMidStringDropsTheRest) {
    driver_.drop_carrier_after(3);
    fossil_send_string(session().serial, session().platform, "HELLO WORLD");
    EXPECT_EQ(driver_.sent(), "HEL");
    EXPECT_EQ(driver_.count(FossilFunction::transmit), 3u);
    EXPECT_EQ(driver_.count(FossilFunction::wait), 0u) << "nothing may wait once the carrier is gone";
    // Later output is dropped the same way.
    fossil_send_char(session().serial, session().platform, '!');
    EXPECT_EQ(driver_.sent(), "HEL");
}

TEST_F(FossilPortTest, StatusAndItsBitsComeFromTheDriver) {
    driver_.add_input("k");
    const std::uint16_t word = fossil_status(session().serial, session().platform);
    // fossil_status passes the word on unchanged. The FOSSIL_ALWAYS_SET bit tells a real answer
    // from the 0 that LOCAL_PORT gives.
    EXPECT_EQ(word, driver_.status(PORT));
    EXPECT_NE(word & platform::FOSSIL_ALWAYS_SET, 0);
    EXPECT_TRUE(fossil_char_available(session().serial, session().platform));
    EXPECT_TRUE(fossil_carrier(session().serial, session().platform));
    EXPECT_EQ(fossil_receive_char(session().serial, session().platform), 'k');
    EXPECT_FALSE(fossil_char_available(session().serial, session().platform));
    driver_.set_carrier(false);
    EXPECT_FALSE(fossil_carrier(session().serial, session().platform));
}

// A zero byte is input like any other: the loop goes by fossil_char_available and not by the value
// received, so it takes all 3 bytes.
TEST_F(FossilPortTest, ReceiveTakesBytesInOrder) {
    driver_.add_input(std::string("a\0\xFF", 3));
    std::string got;
    while (fossil_char_available(session().serial, session().platform))
        got.push_back(static_cast<char>(fossil_receive_char(session().serial, session().platform)));
    EXPECT_EQ(got, std::string("a\0\xFF", 3));
    EXPECT_EQ(driver_.count(FossilFunction::receive), 3u);
}

TEST_F(FossilPortTest, WaitDrainedBlocksOnTheLineUntilEmpty) {
    fossil_send_string(session().serial, session().platform, "0123456789");
    // Each wait now drains 3 of the 10 bytes: 10, 7, 4, 1, 0, hence the 4 waits expected below.
    // The clear leaves out the calls of the send itself.
    driver_.set_drain_per_wait(3);
    driver_.clear_calls();
    fossil_wait_drained(session().serial, session().platform);  // the driver throws if this spins on the status
    EXPECT_EQ(driver_.unsent(), 0u);
    EXPECT_EQ(driver_.count(FossilFunction::wait), 4u);
    for (const FossilCall& call : driver_.calls()) {
        if (call.function != FossilFunction::wait) continue;
        // Each wait names the event it waits for and has a time limit, so it sleeps on the line
        // and still comes back when nothing happens.
        EXPECT_EQ(call.argument, static_cast<int>(platform::LINE_DRAINED));
        EXPECT_GT(call.timeout_ms, 0);
    }
    EXPECT_EQ(driver_.calls().back().function, FossilFunction::status);
}

// No wait could empty this line, so the carrier test has to come before the first wait, and one
// status call is enough to leave.
TEST_F(FossilPortTest, WaitDrainedEndsWhenTheCarrierGoes) {
    fossil_send_string(session().serial, session().platform, "unsent");
    driver_.set_drain_per_wait(0);
    driver_.set_carrier(false);
    driver_.clear_calls();
    fossil_wait_drained(session().serial, session().platform);
    EXPECT_EQ(driver_.calls(), (std::vector<FossilCall>{{FossilFunction::status, PORT}}));
}

TEST_F(FossilPortTest, WaitDrainedReturnsAtOnceWhenNothingIsUnsent) {
    fossil_wait_drained(session().serial, session().platform);
    EXPECT_EQ(driver_.calls(), (std::vector<FossilCall>{{FossilFunction::status, PORT}}));
}

// A caller who stops reading: the line takes five bytes and then nothing.
class StalledLineTest : public FossilPortTest {
protected:
    // The base SetUp must run first, as it builds the session and sets its port. The counters are
    // static and outlive each test, so they are reset here.
    void SetUp() override {
        FossilPortTest::SetUp();
        driver_.stall_after(5);
        driver_.set_drain_per_wait(0);
        hook_calls = 0;
        end_after_calls = -1;
    }
    // The pending signal belongs to the process, not the fixture; left set, it would cut short the
    // waits of later tests.
    void TearDown() override { platform::clear_termination_signal(); }

    // Stands for the session tick: counts its calls and ends the program
    // at the chosen one, as the time limit or a lost carrier would.
    static void hook(void*) {
        // Counts from 1, so 100 ends the program on the hundredth call and the default of -1 never
        // does.
        if (++hook_calls == end_after_calls) platform::end_program(0);
    }
    static inline int hook_calls = 0;
    static inline int end_after_calls = -1;
};

TEST_F(StalledLineTest, WithoutAHookASendGivesUpAfterAboutTwoSeconds) {
    fossil_send_string(session().serial, session().platform, "HELLO WORLD");
    EXPECT_EQ(driver_.sent(), "HELLO");
    // The limit holds for the whole string: were each of the six bytes after "HELLO" to wait two
    // seconds, the stall would come near 12000 ms.
    EXPECT_GE(driver_.output_stalled_ms(PORT), 2000);
    EXPECT_LT(driver_.output_stalled_ms(PORT), 2200);
}

TEST_F(StalledLineTest, TheHookRunsWhileTheLineTakesNothingAndMayEndTheProgram) {
    session().serial.line_wait_hook = hook;
    end_after_calls = 100;  // far beyond the two seconds a send gives up after without the hook
    EXPECT_THROW(fossil_send_string(session().serial, session().platform, "HELLO WORLD"), platform::ProgramEnd);
    EXPECT_EQ(hook_calls, 100);
    EXPECT_EQ(driver_.sent(), "HELLO");
    // The end of the program passes through the wait as an exception, so the flag has to be
    // cleared on that way out as well.
    EXPECT_FALSE(session().serial.in_line_wait);
}

TEST_F(StalledLineTest, ASendInsideTheHookDoesNotWaitForTheHookAgain) {
    session().serial.line_wait_owner = &session();
    session().serial.line_wait_hook = [](void* owner) {
        SerialSession& s = *static_cast<SerialSession*>(owner);
        ++hook_calls;
        // The line is still stalled, so this send has to give up by itself for end_program to be
        // reached. If it called the hook again, the two would go round without end.
        fossil_send_string(s.serial, s.platform, "nested");  // a time warning written while the line is stalled
        platform::end_program(0);
    };
    EXPECT_THROW(fossil_send_string(session().serial, session().platform, "HELLO WORLD"), platform::ProgramEnd);
    EXPECT_EQ(hook_calls, 1);
}

TEST_F(StalledLineTest, ATerminationSignalEndsEveryWaitOnTheLine) {
    // Without the handlers, the SIGTERM raised below would end the test program itself.
    platform::install_termination_handlers();
    session().serial.line_wait_hook = hook;
    // The line takes these five bytes, so the stall begins with "WORLD", after the signal.
    fossil_send_string(session().serial, session().platform, "HELLO");
    std::raise(SIGTERM);
    driver_.clear_calls();
    fossil_send_string(session().serial, session().platform, "WORLD");
    fossil_wait_drained(session().serial, session().platform);
    // Neither the send nor the drain gets as far as the hook: the pending signal ends the send
    // after one wait and the drain before any.
    EXPECT_EQ(hook_calls, 0);
    EXPECT_EQ(driver_.count(FossilFunction::wait), 1u) << "only the send's own short wait";
}

TEST_F(StalledLineTest, TheDrainGivesUpOnALineThatTakesNothing) {
    fossil_send_string(session().serial, session().platform, "HELLO");  // taken, and never read by the far side
    fossil_wait_drained(session().serial, session().platform);          // the driver throws if this spins on the status
    EXPECT_GE(driver_.output_stalled_ms(PORT), 2000);
    EXPECT_LT(driver_.output_stalled_ms(PORT), 2100);
    // Giving up is not purging: the five bytes still count as unsent afterwards.
    EXPECT_EQ(driver_.unsent(), 5u);
}

TEST_F(FossilPortTest, PurgeSendsABreakOnlyWhenTheModemWantsOne) {
    struct Case {
        const char* name;
        std::uint8_t send_break;
        // Left empty when the calls are not to be compared, as in the last case, where the waiting
        // time alone shows that a break was sent.
        std::vector<FossilCall> calls;
        long long waited_ms;
    };
    // The break is held for 250 ms, switched off and followed by another 250 ms, 500 in all. The
    // wait's argument of 0 names no event to end it early, unlike LINE_DRAINED.
    const Case cases[] = {
        {"no break", 0, {{FossilFunction::purge_output, PORT}}, 0},
        {"break",
         1,
         {{FossilFunction::purge_output, PORT},
          {FossilFunction::set_break, PORT, 1},
          {FossilFunction::wait, PORT, 0, 250},
          {FossilFunction::set_break, PORT, 0},
          {FossilFunction::wait, PORT, 0, 250}},
         500},
        {"any nonzero byte", 0x80, {}, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestFossilDriver driver;
        session().platform.fossil = &driver;
        session().system_config.modem.set(modem::modem_send_break, c.send_break);
        // Gives the purge something to throw away; without it the check for 0 unsent bytes would
        // prove nothing.
        fossil_send_string(session().serial, session().platform, "abc");
        driver.clear_calls();
        fossil_purge_output(session().serial, session().platform,
                            session().system_config.modem.get(modem::modem_send_break) != 0);
        if (!c.calls.empty()) {
            EXPECT_EQ(driver.calls(), c.calls);
        }
        EXPECT_EQ(driver.waited_ms(), c.waited_ms);
        EXPECT_EQ(driver.unsent(), 0u);
        EXPECT_FALSE(driver.breaking());
    }
}

TEST_F(FossilPortTest, BreakFlagIsTheModemRecordByteAtOffsetTen) {
    // Writes the raw record instead of using set, which ties the field to its place in the image;
    // set and get would agree with each other at any offset.
    session().system_config.modem.data()[10] = 1;
    fossil_purge_output(session().serial, session().platform,
                        session().system_config.modem.get(modem::modem_send_break) != 0);
    EXPECT_EQ(driver_.count(FossilFunction::set_break), 2u);
}

TEST_F(FossilPortTest, LowerDtrAndDeinitReachTheDriver) {
    // The fixture does not initialise the driver, so the expected list starts with this call.
    fossil_init(session().serial, session().platform, session().output);
    fossil_lower_dtr(session().serial, session().platform);
    fossil_deinit(session().serial, session().platform);
    EXPECT_EQ(driver_.calls(), (std::vector<FossilCall>{{FossilFunction::initialise, PORT},
                                                        {FossilFunction::set_dtr, PORT, 0},
                                                        {FossilFunction::deinitialise, PORT}}));
    EXPECT_FALSE(driver_.carrier());
    EXPECT_FALSE(driver_.initialised());
}

}  // namespace
}  // namespace tamix
