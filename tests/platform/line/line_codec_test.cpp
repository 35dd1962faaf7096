#include "platform/line/line_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/case_table.h"

namespace tamix::platform {
namespace {

using namespace std::string_literals;

const std::uint8_t* bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

constexpr LineCodecs PLAIN{false, false};
constexpr LineCodecs TELNET{true, false};
constexpr LineCodecs UTF8{false, true};
constexpr LineCodecs BOTH{true, true};

// A purge keeps, of the bytes still waiting, exactly those that finish the
// unit the line has begun: the caller never gets half of one, and nothing
// after the unit's end survives.
struct PurgeCase {
    const char* name;
    LineCodecs codecs;
    std::string written;  // already on the line
    std::string waiting;  // still in the buffer when the purge comes
    std::size_t kept;
};

const PurgeCase PURGE_CASES[] = {
    {"untranslated_keeps_nothing", PLAIN, "\xff\r\xe2"s, "\xff\n\x94"s, 0},
    {"between_units_keeps_nothing", BOTH, "ab"s, "\xff\xff\xe2\x94\x80"s, 0},
    {"iac_iac", TELNET, "\xff"s, "\xffxyz"s, 1},
    {"iac_verb_option", TELNET, "\xff"s, "\xfb\x01xyz"s, 2},
    {"iac_verb_then_option", TELNET, "\xff\xfd"s, "\x03xyz"s, 1},
    {"cr_nul", TELNET, "\r"s, "\0xyz"s, 1},
    {"cr_lf", TELNET, "\r"s, "\nxyz"s, 1},
    {"cr_alone_is_a_whole_unit", TELNET, "\r"s, "xyz"s, 0},
    {"cr_then_cr", TELNET, "\r"s, "\r\n"s, 0},
    {"utf8_lead_of_three", UTF8, "\xe2"s, "\x94\x80xyz"s, 2},
    {"utf8_last_continuation", UTF8, "\xe2\x94"s, "\x80xyz"s, 1},
    {"utf8_lead_of_two", UTF8, "\xc3"s, "\xa9\xc3\xa9"s, 1},
    {"utf8_then_telnet_iac", BOTH, "\xe2\x94"s, "\x80\xff\xff"s, 1},
    {"telnet_alone_does_not_count_utf8", TELNET, "\xe2"s, "\x94\x80"s, 0},
    {"unit_cut_short_keeps_what_there_is", TELNET, "\xff"s, "\xfb"s, 1},
    {"nothing_waiting", BOTH, "\xff"s, ""s, 0},
};

class PurgeUnitTest : public testing::TestWithParam<PurgeCase> {};

TEST_P(PurgeUnitTest, KeepsOnlyTheRestOfTheBegunUnit) {
    const PurgeCase& c = GetParam();
    UnitPosition at;
    unit_follow(at, c.codecs, bytes(c.written), c.written.size());
    EXPECT_EQ(unit_rest(at, c.codecs, bytes(c.waiting), c.waiting.size()), c.kept);
}

INSTANTIATE_TEST_SUITE_P(LineCodec, PurgeUnitTest, testing::ValuesIn(PURGE_CASES), CaseName());

// The worst the door can send (CR before 255, glyphs of three bytes) fits
// the room the driver reserves, and the stream ends between units.
TEST(LineCodec, EncodedPiecesFitTheirRoomAndEndBetweenUnits) {
    std::string worst;
    while (worst.size() < LINE_ENCODE_PIECE) worst += "\r\xff\x01\xb3"s;
    worst.resize(LINE_ENCODE_PIECE);
    for (const LineCodecs codecs : {TELNET, UTF8, BOTH}) {
        TelnetState telnet;
        CallerCharsetState charset;
        std::vector<std::uint8_t> out(line_encode_room(codecs, worst.size()) + 16, 0xEE);
        const std::size_t n = line_encode(codecs, telnet, charset, bytes(worst), worst.size(), out.data());
        EXPECT_LE(n, line_encode_room(codecs, worst.size())) << codecs.telnet << codecs.utf8;
        UnitPosition at;
        unit_follow(at, codecs, out.data(), n);
        EXPECT_TRUE(unit_complete(at, -1)) << codecs.telnet << codecs.utf8;
    }
}

}  // namespace
}  // namespace tamix::platform
