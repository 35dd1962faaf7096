/*
 * Checks the telnet codec with no line attached: tests pass bytes to the decoder or encoder and
 * compare the output, then flush to see what the state still owes the caller. One TelnetState
 * carries everything between calls, such as a command cut in half, an unfinished CR, the options
 * agreed so far and the queued answers. Most tests therefore begin with a state whose opening
 * offers were already flushed, or those offers would turn up among the answers under test.
 * Decoding only queues answers; they leave through the flush, behind any NUL still owed to a CR.
 */
#include "platform/line/telnet_codec.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tamix::platform {
namespace {

using namespace std::string_literals;

// The s suffix matters because the offers contain zero bytes: built from a plain literal, the
// string would end before the first one and hold 8 of its 12 bytes.
const std::string OFFERS = "\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00"s;

// Gives a view, not a copy, so the pointer is good only as long as the string; a temporary lasts
// until the end of the full call expression.
const std::uint8_t* bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// Everything telnet_flush has to send.
std::string flushed(TelnetState& state) {
    std::string out;
    std::uint8_t buffer[64];
    // A flush may stop when the buffer is full, so it is repeated until it returns 0. This empties
    // the state: a second call straight afterwards gives an empty string.
    for (std::size_t n; (n = telnet_flush(state, buffer, sizeof buffer)) > 0;)
        out.append(reinterpret_cast<const char*>(buffer), n);
    return out;
}

std::string decode(TelnetState& state, const std::string& in) {
    // Decoding never yields more bytes than it reads, so room for the input is enough; the string
    // is then cut to the count returned.
    std::string out(in.size(), '\0');
    out.resize(telnet_decode(state, bytes(in), in.size(), reinterpret_cast<std::uint8_t*>(out.data())));
    return out;
}

std::string encode(TelnetState& state, const std::string& in) {
    // Reserves the worst case for each input byte. Nothing is flushed here, so after a final CR
    // the NUL may still be owed in the state.
    std::string out(in.size() * TELNET_ENCODE_MAX, '\0');
    out.resize(telnet_encode(state, bytes(in), in.size(), reinterpret_cast<std::uint8_t*>(out.data())));
    return out;
}

// A door state after its offers went out.
TelnetState started() {
    TelnetState state;
    telnet_start(state);
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void.
    EXPECT_EQ(flushed(state), OFFERS);
    return state;
}

TEST(TelnetCodec, TheSessionStartsWithTheDoorsOffers) {
    TelnetState state;
    state.after_cr = true;  // left over from an earlier session
    telnet_start(state);
    EXPECT_FALSE(state.after_cr);
    EXPECT_EQ(flushed(state), OFFERS);
    EXPECT_FALSE(telnet_flush_pending(state));
    EXPECT_FALSE(telnet_binary_out(state));  // offered, not yet agreed
    EXPECT_FALSE(telnet_binary_in(state));
}

// What the caller sends, what the door reads of it and what it answers;
// each case is read in one piece and again one byte at a time.
struct DecodeCase {
    const char* name;
    std::string in;
    std::string data;
    std::string answers;
};

TEST(TelnetCodec, TheCallersStreamBecomesDataAndAnswers) {
    const DecodeCase cases[] = {
        {"plain text", "hello, 1 2 3", "hello, 1 2 3", ""},
        {"IAC IAC is one 255",
         "a\xff\xff"
         "b\xff\xff\xff\xff"s,
         "a\xff"
         "b\xff\xff"s,
         ""},
        {"CR NUL and CR LF are one CR", "a\r\0b\r\nc"s, "a\rb\rc", ""},
        {"a CR alone and CRs in a row", "a\rb\r\r\n\r"s, "a\rb\r\r\r", ""},
        {"NUL and LF without a CR before them stay", "\0\n\n"s, "\0\n\n"s, ""},
        {"the CR of a 255 pair does not swallow", "\r\xff\xff\n"s, "\r\xff\n"s, ""},
        {"an LF after a command still belongs to the CR", "\r\xff\xf1\n"s, "\r", ""},
        {"commands that are no negotiation are dropped",
         "a\xff\xf1"
         "b\xff\xf2"
         "c\xff\xf3"
         "d\xff\xf4"
         "e\xff\xf5"
         "f\xff\xf6"
         "g\xff\xf7"
         "h\xff\xf8"
         "i\xff\xf9"
         "j"s,
         "abcdefghij", ""},
        {"a stray SE and a byte that is no command",
         "a\xff\xf0"
         "b\xff\x41"
         "c"s,
         "abc", ""},
        {"a subnegotiation is skipped whole", "x\xff\xfa\x18\x00VT100\r\n\xff\xf0y"s, "xy", ""},
        {"a 255 inside a subnegotiation does not end it", "x\xff\xfa\x1f\xff\xff\x00\xff\xf0y"s, "xy", ""},
        {"an unclosed subnegotiation ends at the next command", "x\xff\xfa\x18junk\xff\xfd\x18y"s, "xy",
         "\xff\xfc\x18"s},
        {"the caller's answers to the offers are taken quietly", "\xff\xfd\x01\xff\xfd\x03\xff\xfd\x00\xff\xfb\x00"s,
         "", ""},
        {"other requests are refused", "\xff\xfd\x18\xff\xfb\x1f\xff\xfb\x03\xff\xfb\x01\xff\xfd\x22"s, "",
         "\xff\xfc\x18\xff\xfe\x1f\xff\xfe\x03\xff\xfe\x01\xff\xfc\x22"s},
        {"a refusal of what the door offered needs no answer", "\xff\xfe\x01\xff\xfc\x00"s, "", ""},
        {"a refusal of an option never asked for needs none either", "\xff\xfe\x18\xff\xfc\x1f"s, "", ""},
        {"switching an agreed option off is confirmed once", "\xff\xfd\x01\xff\xfe\x01\xff\xfe\x01"s, "",
         "\xff\xfc\x01"s},
        {"and on again", "\xff\xfd\x01\xff\xfe\x01\xff\xfd\x01\xff\xfd\x01"s, "", "\xff\xfc\x01\xff\xfb\x01"s},
        {"the caller's binary switched off and on", "\xff\xfb\x00\xff\xfc\x00\xff\xfb\x00"s, "",
         "\xff\xfe\x00\xff\xfd\x00"s},
        {"commands between data bytes",
         "ab\xff\xfd\x18"
         "cd\xff\xfa\x18\x01\xff\xf0"
         "ef"s,
         "abcdef", "\xff\xfc\x18"s},
    };
    for (const auto& c : cases) {
        for (const bool by_byte : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (by_byte ? ", one byte at a time" : ", in one piece"));
            // Each reading gets a fresh state, so neither an agreed option nor a half-read command
            // leaks from one run into the next.
            TelnetState state = started();
            std::string data;
            if (by_byte) {
                // Every command and CR pair is now split at each possible place, so the result
                // matches only if the state remembers the unfinished part.
                for (const char ch : c.in) data += decode(state, std::string(1, ch));
            } else {
                data = decode(state, c.in);
            }
            EXPECT_EQ(data, c.data);
            // Compared once all input is read, so the order of answers among themselves is
            // checked, but not their place relative to the data.
            EXPECT_EQ(flushed(state), c.answers);
        }
    }
}

TEST(TelnetCodec, DecodingInPlaceGivesTheSameData) {
    TelnetState state = started();
    std::string in =
        "ab\xff\xff\r\0c\xff\xfa\x18\x00xterm\xff\xf0"
        "d\r\ne"s;
    // Input and output share one buffer, which works only while writing never overtakes reading.
    // Here 22 bytes shrink to 8, and what lies behind them is leftover input that substr cuts off.
    const std::size_t n = telnet_decode(state, bytes(in), in.size(), reinterpret_cast<std::uint8_t*>(in.data()));
    EXPECT_EQ(in.substr(0, n), "ab\xff\rcd\re"s);
}

TEST(TelnetCodec, BinaryIsAgreedPerDirection) {
    TelnetState state = started();
    decode(state, "\xff\xfd\x00"s);  // the caller takes binary from the door
    EXPECT_TRUE(telnet_binary_out(state));
    EXPECT_FALSE(telnet_binary_in(state));
    decode(state, "\xff\xfe\x00\xff\xfb\x00"s);  // and then sends binary but no longer takes it
    EXPECT_FALSE(telnet_binary_out(state));
    EXPECT_TRUE(telnet_binary_in(state));
    // Only the withdrawal is answered. The other two commands accept offers the door had already
    // made, and answering those could keep two peers talking forever.
    EXPECT_EQ(flushed(state), "\xff\xfc\x00"s);
}

// The door's bytes and what goes on the line, flushed at the end.
struct EncodeCase {
    const char* name;
    bool binary;
    // Each element goes through its own encode call, so a CR and its LF can fall into different
    // writes.
    std::vector<std::string> writes;
    std::string line;
};

TEST(TelnetCodec, TheDoorsBytesBecomeTheTelnetStream) {
    const EncodeCase cases[] = {
        {"text", false, {"hello"}, "hello"},
        {"255 doubled",
         false,
         {"a\xff"
          "b\xff\xff"s},
         "a\xff\xff"
         "b\xff\xff\xff\xff"s},
        {"CR LF stays", false, {"one\r\ntwo\r\n"}, "one\r\ntwo\r\n"},
        {"a CR alone gets its NUL", false, {"a\rb\r\r\n"}, "a\r\0b\r\0\r\n"s},
        {"a CR before a 255", false, {"\r\xff"s}, "\r\0\xff\xff"s},
        {"CR and LF in two writes", false, {"a\r", "\nb"}, "a\r\nb"},
        {"a CR at the end is finished by the flush", false, {"a\r"}, "a\r\0"s},
        {"binary sends CR as it is", true, {"a\rb\r", "\n\r"}, "a\rb\r\n\r"},
        {"binary still doubles 255", true, {"\xff"s}, "\xff\xff"s},
        {"NUL and LF alone are data", false, {"\0\n"s}, "\0\n"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TelnetState state = started();
        // This accepts the door's own offer and so queues no answer; one would otherwise appear in
        // the flushed line below.
        if (c.binary) decode(state, "\xff\xfd\x00"s);
        std::string line;
        for (const auto& w : c.writes) line += encode(state, w);
        // The flush completes a CR left at the end: the write "a\r" gives "a\r" from the encoder
        // and the NUL from here.
        line += flushed(state);
        EXPECT_EQ(line, c.line);
    }
}

TEST(TelnetCodec, TheNulAfterACrComesBeforeAnyAnswer) {
    TelnetState state = started();
    EXPECT_EQ(encode(state, "x\r"), "x\r");
    decode(state, "\xff\xfd\x18\xff\xfd\x27"s);
    std::uint8_t out[16];
    EXPECT_EQ(telnet_flush(state, out, 0), 0u);  // no room: nothing, not a reply ahead of the NUL
    // The NUL and a three-byte answer use 4 of the 5 bytes. The fifth stays unused, since an
    // answer is not split, and the second answer waits for the next flush.
    ASSERT_EQ(telnet_flush(state, out, 5), 4u);  // the NUL and one whole answer
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "\0\xff\xfc\x18"s);
    EXPECT_EQ(flushed(state), "\xff\xfc\x27"s);
}

TEST(TelnetCodec, AFloodOfRequestsKeepsItsAnswersBounded) {
    TelnetState state = started();
    std::string storm;
    // The options run from 5 to 204, clear of the offered 0, 1 and 3 and of 255, so each request
    // calls for a refusal: 15000 bytes if all were kept.
    for (int i = 0; i < 5000; ++i) storm += "\xff\xfb"s + static_cast<char>(i % 200 + 5);
    EXPECT_EQ(decode(state, storm + "ok"), "ok");
    const std::string answers = flushed(state);
    EXPECT_EQ(answers.size(), TelnetState::REPLY_CAPACITY);
    // The earliest answers survive, for options 5 and 6; once the queue is full, later ones are
    // dropped instead of replacing them.
    EXPECT_EQ(answers.substr(0, 6), "\xff\xfe\x05\xff\xfe\x06"s);
    // Once the answers went out, new requests are answered again.
    decode(state, "\xff\xfd\x18"s);
    EXPECT_EQ(flushed(state), "\xff\xfc\x18"s);
}

// Two doors on one connection, each offering what the other does: the
// negotiation settles after one answer each and binary holds both ways.
TEST(TelnetCodec, TwoPeersOfThisKindSettleWithoutALoop) {
    TelnetState a;
    TelnetState b;
    telnet_start(a);
    telnet_start(b);
    // Both sides' offers are taken before either side decodes, as if they crossed on the line.
    std::string to_b = flushed(a);
    std::string to_a = flushed(b);
    int rounds = 0;
    // The limit of 10 makes an endless exchange fail the test instead of hanging it.
    while ((!to_a.empty() || !to_b.empty()) && rounds < 10) {
        EXPECT_EQ(decode(a, to_a), "");
        EXPECT_EQ(decode(b, to_b), "");
        to_b = flushed(a);
        to_a = flushed(b);
        ++rounds;
    }
    // In the first round each side refuses the other's offers of options 1 and 3, while the binary
    // offers answer each other. The second round reads those refusals, which need no reply, and
    // both directions fall silent.
    EXPECT_LE(rounds, 2);
    EXPECT_TRUE(telnet_binary_out(a) && telnet_binary_in(a));
    EXPECT_TRUE(telnet_binary_out(b) && telnet_binary_in(b));
}

TEST(TelnetCodec, RandomBytesNeverOverrunTheOutput) {
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(1234);
    // One state serves all rounds, so a round can begin inside a command or subnegotiation left
    // open by the one before.
    TelnetState state = started();
    for (int round = 0; round < 2000; ++round) {
        std::string in(1 + random() % 64, '\0');
        // Over a quarter of the bytes are 255, so commands and doubled 255s come up far more often
        // than in evenly random input.
        for (auto& ch : in) ch = static_cast<char>(random() % 4 == 0 ? 0xff : random() % 256);
        // The eight extra bytes hold a known pattern, and the loop below checks that decoding left
        // them alone.
        std::vector<std::uint8_t> out(in.size() + 8, 0xa5);
        const std::size_t n = telnet_decode(state, bytes(in), in.size(), out.data());
        ASSERT_LE(n, in.size());
        for (std::size_t i = in.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0xa5);
        ASSERT_LE(state.reply_count, TelnetState::REPLY_CAPACITY);
        // Flushing only every seventh round lets answers pile up in between, which puts the
        // capacity check above under load.
        if (round % 7 == 0) flushed(state);
    }
}

}  // namespace
}  // namespace tamix::platform
