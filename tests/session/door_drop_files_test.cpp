/*
 * Checks how BBS drop files become a DropFileCaller and how that caller goes into an
 * ExitInfoRecord. The tests start from a well-formed list of lines per format, replace a few of
 * them with file_of, and hand the text to a reader. A successful read is compared member by member
 * through describe, a refusal by the exact wording of its reason. Further tests write real files
 * into a temporary directory to check the recognition of names, the order in which a search
 * prefers them, and the reasons for files that cannot be read. The last ones fill a record and
 * look at its bytes, so that a write outside the listed fields shows up.
 */
#include "session/door_drop_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/case_table.h"
#include "support/temp_dir.h"

namespace tamix {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Every member of a caller on one line, so a mismatch shows all of them.
std::string describe(const DropFileCaller& c) {
    // Indexed by the numeric value of DropLineKind, so the order here must follow the enum. A line
    // kind added there needs its name here too, or the index runs past the array.
    static constexpr const char* lines[] = {"local", "serial", "descriptor", "telnet"};
    // Both sides of the comparison in expect_read go through this text, so a member left out here
    // would go unchecked. The brackets around the texts make a stray blank at either end visible.
    return "kind " + std::to_string(static_cast<int>(c.kind)) + " line " + lines[static_cast<int>(c.line)] +
           " handle " + std::to_string(c.handle) + " com " + std::to_string(c.com_port) + " baud " +
           std::to_string(c.baud) + " name [" + c.name + "] alias [" + c.alias + "] location [" + c.location +
           "] security " + std::to_string(c.security) + " minutes " + std::to_string(c.minutes_left) + " node " +
           std::to_string(c.node) + " rows " + std::to_string(c.rows) + " ansi " + std::to_string(c.ansi) + " avatar " +
           std::to_string(c.avatar);
}

// A caller as a case expects it: the members a format sets, the rest as a
// default caller has them.
DropFileCaller caller_of(DropFileKind kind, DropLineKind line, int handle, std::uint8_t com, std::uint32_t baud,
                         std::string name, std::string alias, std::string location, std::uint16_t security,
                         std::int32_t minutes, std::uint16_t node, std::uint16_t rows, bool ansi, bool avatar) {
    // A member added to DropFileCaller later keeps its default here. It then needs a parameter,
    // and a place in describe, before a case can expect another value.
    DropFileCaller c;
    c.kind = kind;
    c.line = line;
    c.handle = handle;
    c.com_port = com;
    c.baud = baud;
    c.name = std::move(name);
    c.alias = std::move(alias);
    c.location = std::move(location);
    c.security = security;
    c.minutes_left = minutes;
    c.node = node;
    c.rows = rows;
    c.ansi = ansi;
    c.avatar = avatar;
    return c;
}

// Lines of a file, some of them replaced, joined with the given line end.
using Overrides = std::vector<std::pair<std::size_t, std::string>>;
// The lines come in by value, so the shared tables stay unchanged from case to case. Line numbers
// in the changes count from 1, as they do in the readers' reasons: {6, ""} empties the sixth line,
// which the vector holds at index 5.
std::string file_of(std::vector<std::string> lines, std::size_t count, const Overrides& changes,
                    const char* eol = "\r\n") {
    lines.resize(count);
    for (const auto& [n, text] : changes) lines.at(n - 1) = text;
    std::string out;
    // The last line gets a line end as well. A case that wants a text without one has to cut it
    // off afterwards.
    for (const auto& line : lines) out += line + eol;
    return out;
}

// A telnet BBS's DOOR32.SYS for a caller on socket 7.
const std::vector<std::string> DOOR32 = {
    "2", "7", "38400", "Example BBS 1.12 a49", "42", "Karl Lindner", "Kalle", "50", "67", "1", "3"};

// The long form of DOOR.SYS; the short form is its first 31 lines.
const std::vector<std::string> DOOR_SYS = {"COM2:",
                                           "38400",
                                           "8",
                                           "2",
                                           "38400",
                                           "Y",
                                           "Y",
                                           "Y",
                                           "Y",
                                           "Karl Lindner",
                                           "Hamburg, Germany",
                                           "040 555-1234",
                                           "040 555-9876",
                                           "SECRET-PW",
                                           "50",
                                           "112",
                                           "12/30/26",
                                           "4020",
                                           "67",
                                           "GR",
                                           "24",
                                           "N",
                                           "1,2,3",
                                           "1",
                                           "12/31/99",
                                           "42",
                                           "Z",
                                           "12",
                                           "30",
                                           "0",
                                           "9999",
                                           "03/15/70",
                                           "C:\\BBS\\MAIN",
                                           "C:\\BBS\\GEN",
                                           "Sam Sysop",
                                           "Kalle",
                                           "00:05",
                                           "Y",
                                           "Y",
                                           "Y",
                                           "7",
                                           "0",
                                           "12/30/26",
                                           "00:05",
                                           "12:30",
                                           "32768",
                                           "0",
                                           "0",
                                           "0",
                                           "Nothing",
                                           "0",
                                           "0"};

const std::vector<std::string> DORINFO = {"Example BBS", "John", "Sysop",   "COM1",    "38400 BAUD,N,8,1",
                                          "0",           "KARL", "LINDNER", "Hamburg", "1",
                                          "50",          "67",   "-1"};

// The text is what the reader is given; the expected caller is complete, so a case also checks the
// members its change should leave alone.
struct GoodCase {
    const char* name;
    std::string text;
    DropFileCaller expected;
};

// The reason is the full message, with file name, line number, field and offending value.
// Rewording a message in a reader means changing it here.
struct BadCase {
    const char* name;
    std::string text;
    const char* why;
};

using Reader = std::optional<DropFileCaller> (*)(std::string_view, std::string*);

// The three readers share one signature, so this serves them all. A failed ASSERT_TRUE returns
// from this helper alone, not from the test, so the other cases of the table still run.
void expect_read(Reader read, const GoodCase& c) {
    SCOPED_TRACE(c.name);
    std::string why;
    const std::optional<DropFileCaller> got = read(c.text, &why);
    // This has to be an ASSERT: the next line dereferences the result, which is empty after a
    // refusal. The reader's reason is printed to show what it objected to.
    ASSERT_TRUE(got) << why;
    EXPECT_EQ(describe(*got), describe(c.expected));
}

// The counterpart of expect_read for texts a reader must turn down with an empty result and a
// reason.
void expect_refused(Reader read, const BadCase& c) {
    SCOPED_TRACE(c.name);
    std::string why;
    const std::optional<DropFileCaller> got = read(c.text, &why);
    // The streamed text is evaluated when the expectation fails, and then there is a caller to
    // describe. With an empty result, as wanted, the dereference does not run.
    EXPECT_FALSE(got) << describe(*got);
    EXPECT_EQ(why, c.why);
}

TEST(Door32SysTest, ReadsTheCallerAndTheLine) {
    constexpr auto K = DropFileKind::door32_sys;
    const auto telnet =
        caller_of(K, DropLineKind::telnet, 7, 0, 38400, "Karl Lindner", "Kalle", "", 50, 67, 3, 24, true, false);
    // Copies the base caller and applies one change, so a case spells out only the members in
    // which it differs. The base itself stays as it is for the next case.
    auto with = [&](auto change) {
        DropFileCaller c = telnet;
        change(c);
        return c;
    };
    // Kept as one string because some cases work on its end: dropping the last two characters
    // leaves a final "3" without CR LF, and appending gives lines beyond the eleven.
    const std::string crlf = file_of(DOOR32, 11, {});
    // Minutes are brought into the range 0 to 1440 instead of being refused: -5 gives 0, 99999
    // gives 1440, and so does a number too long for any integer type. Other numbers must fit their
    // range. An empty real name or alias is filled from the other, and text behind a Ctrl-Z is
    // ignored.
    const GoodCase cases[] = {
        {"telnet socket, CR LF", crlf, telnet},
        {"telnet socket, LF", file_of(DOOR32, 11, {}, "\n"), telnet},
        {"no line end after the last line", crlf.substr(0, crlf.size() - 2), telnet},
        {"more lines than eleven", crlf + "extra\r\nlines\r\n", telnet},
        {"trailing blanks and a Ctrl-Z", file_of(DOOR32, 11, {{6, "Karl Lindner \t"}, {11, "3  "}}) + "\x1A" + "junk",
         telnet},
        {"serial or pty descriptor, AVATAR", file_of(DOOR32, 11, {{1, "1"}, {2, "0"}, {10, "2"}}), with([](auto& c) {
             // Descriptor 0 is a valid handle and must not be taken for a missing one. Emulation 2
             // means AVATAR without ANSI, so one flag goes off as the other goes on.
             c.line = DropLineKind::descriptor;
             c.handle = 0;
             c.ansi = false;
             c.avatar = true;
         })},
        {"local: no handle, no speed", file_of(DOOR32, 11, {{1, "0"}, {2, "-"}}), with([](auto& c) {
             c.line = DropLineKind::local;
             c.handle = -1;
             c.baud = 0;
         })},
        {"ASCII", file_of(DOOR32, 11, {{10, "0"}}), with([](auto& c) { c.ansi = false; })},
        {"RIP counts as ANSI", file_of(DOOR32, 11, {{10, "3"}}), telnet},
        {"max graphics counts as ANSI", file_of(DOOR32, 11, {{10, "4"}}), telnet},
        {"no real name: the alias", file_of(DOOR32, 11, {{6, ""}}), with([](auto& c) { c.name = "Kalle"; })},
        {"no alias: the real name", file_of(DOOR32, 11, {{7, ""}}), with([](auto& c) { c.alias = "Karl Lindner"; })},
        {"negative minutes are none", file_of(DOOR32, 11, {{9, "-5"}}), with([](auto& c) { c.minutes_left = 0; })},
        {"a day at most", file_of(DOOR32, 11, {{9, "99999"}}), with([](auto& c) { c.minutes_left = 1440; })},
        {"a day stays a day", file_of(DOOR32, 11, {{9, "1440"}}), with([](auto& c) { c.minutes_left = 1440; })},
        {"minutes beyond any integer", file_of(DOOR32, 11, {{9, "99999999999999999999999"}}),
         with([](auto& c) { c.minutes_left = 1440; })},
        {"largest security and node", file_of(DOOR32, 11, {{8, "65535"}, {11, "65535"}}), with([](auto& c) {
             // 65535 is the largest value accepted for both fields; 65536 is refused in the test
             // below.
             c.security = 65535;
             c.node = 65535;
         })},
        {"speed beyond 16 bits", file_of(DOOR32, 11, {{3, "115200"}}), with([](auto& c) { c.baud = 115200; })},
    };
    for (const auto& c : cases) expect_read(read_door32_sys, c);
}

TEST(Door32SysTest, RefusesMalformedFields) {
    const BadCase cases[] = {
        {"empty", "", "DOOR32.SYS line 1 is missing (11 lines are needed)"},
        {"ten lines", file_of(DOOR32, 10, {}), "DOOR32.SYS line 11 is missing (11 lines are needed)"},
        {"Ctrl-Z ends the text", file_of(DOOR32, 5, {}) + "\x1A" + file_of(DOOR32, 11, {}),
         "DOOR32.SYS line 6 is missing (11 lines are needed)"},
        {"line type 7", file_of(DOOR32, 11, {{1, "7"}}), "DOOR32.SYS line 1: line type 7 is not 0, 1 or 2"},
        {"line type -1", file_of(DOOR32, 11, {{1, "-1"}}), "DOOR32.SYS line 1: line type -1 is not 0, 1 or 2"},
        {"line type not a number", file_of(DOOR32, 11, {{1, "telnet"}}),
         "DOOR32.SYS line 1: line type \"telnet\" is not a number"},
        {"negative handle", file_of(DOOR32, 11, {{2, "-3"}}),
         "DOOR32.SYS line 2: handle -3 is not between 0 and 2147483647"},
        {"handle beyond an int", file_of(DOOR32, 11, {{2, "2147483648"}}),
         "DOOR32.SYS line 2: handle 2147483648 is not between 0 and 2147483647"},
        {"handle not a number", file_of(DOOR32, 11, {{1, "1"}, {2, "0x7"}}),
         "DOOR32.SYS line 2: handle \"0x7\" is not a number"},
        {"empty handle", file_of(DOOR32, 11, {{2, ""}}), "DOOR32.SYS line 2: handle \"\" is not a number"},
        {"speed not a number", file_of(DOOR32, 11, {{3, "fast"}}),
         "DOOR32.SYS line 3: baud rate \"fast\" is not a number"},
        {"speed beyond 32 bits", file_of(DOOR32, 11, {{3, "4294967296"}}),
         "DOOR32.SYS line 3: baud rate 4294967296 is not between 0 and 4294967295"},
        {"no name at all", file_of(DOOR32, 11, {{6, ""}, {7, "  "}}), "DOOR32.SYS lines 6 and 7: no user name"},
        {"security above 65535", file_of(DOOR32, 11, {{8, "65536"}}),
         "DOOR32.SYS line 8: security level 65536 is not between 0 and 65535"},
        {"security with control bytes", file_of(DOOR32, 11, {{8, "\x1b[2J\x07"}}),
         "DOOR32.SYS line 8: security level \"?[2J?\" is not a number"},
        {"a long text is cut in the reason", file_of(DOOR32, 11, {{8, std::string(100, 'x')}}),
         "DOOR32.SYS line 8: security level \"xxxxxxxxxxxxxxxxxxxxxxxx...\" is not a number"},
        {"minutes not a number", file_of(DOOR32, 11, {{9, "lots"}}),
         "DOOR32.SYS line 9: minutes left \"lots\" is not a number"},
        {"emulation 5", file_of(DOOR32, 11, {{10, "5"}}), "DOOR32.SYS line 10: emulation 5 is not 0 to 4"},
        {"node 0", file_of(DOOR32, 11, {{11, "0"}}), "DOOR32.SYS line 11: node 0 is not between 1 and 65535"},
        {"node 65536", file_of(DOOR32, 11, {{11, "65536"}}),
         "DOOR32.SYS line 11: node 65536 is not between 1 and 65535"},
        {"node with a trailing word", file_of(DOOR32, 11, {{11, "3 x"}}),
         "DOOR32.SYS line 11: node \"3 x\" is not a number"},
    };
    for (const auto& c : cases) expect_refused(read_door32_sys, c);
}

TEST(DoorSysTest, ReadsLongAndShortForms) {
    constexpr auto K = DropFileKind::door_sys;
    const auto serial = caller_of(K, DropLineKind::serial, -1, 2, 38400, "Karl Lindner", "Kalle", "Hamburg, Germany",
                                  50, 67, 2, 24, true, false);
    auto with = [&](auto change) {
        DropFileCaller c = serial;
        change(c);
        return c;
    };
    auto short_form = [&](auto change) {
        DropFileCaller c = serial;
        c.alias = c.name;
        change(c);
        return c;
    };
    const GoodCase cases[] = {
        {"long form, CR LF", file_of(DOOR_SYS, 52, {}), serial},
        {"long form, LF", file_of(DOOR_SYS, 52, {}, "\n"), serial},
        {"short form: the name is the alias", file_of(DOOR_SYS, 31, {}), short_form([](auto&) {})},
        {"the first 21 lines are enough", file_of(DOOR_SYS, 21, {}), short_form([](auto&) {})},
        {"long form without an alias", file_of(DOOR_SYS, 52, {{36, ""}}),
         with([](auto& c) { c.alias = "Karl Lindner"; })},
        {"long form without a name", file_of(DOOR_SYS, 52, {{10, ""}}), with([](auto& c) { c.name = "Kalle"; })},
        {"COM0: is local", file_of(DOOR_SYS, 52, {{1, "COM0:"}}), with([](auto& c) {
             c.line = DropLineKind::local;
             c.com_port = 0;
             c.baud = 0;
         })},
        {"lower case, no colon", file_of(DOOR_SYS, 52, {{1, "com1"}}), with([](auto& c) { c.com_port = 1; })},
        {"COM255", file_of(DOOR_SYS, 52, {{1, "COM255:"}}), with([](auto& c) { c.com_port = 255; })},
        {"NG is plain", file_of(DOOR_SYS, 52, {{20, "NG"}}), with([](auto& c) { c.ansi = false; })},
        {"7E is plain", file_of(DOOR_SYS, 52, {{20, "7E"}}), with([](auto& c) { c.ansi = false; })},
        {"gr in lower case", file_of(DOOR_SYS, 52, {{20, "gr"}}), serial},
        {"RIP takes ANSI", file_of(DOOR_SYS, 52, {{20, "RIP"}}), serial},
        {"page length 0: no paging", file_of(DOOR_SYS, 52, {{21, "0"}}), with([](auto& c) { c.rows = 0; })},
        {"page length 50", file_of(DOOR_SYS, 52, {{21, "50"}}), with([](auto& c) { c.rows = 50; })},
        {"minutes above a day", file_of(DOOR_SYS, 52, {{19, "5000"}}), with([](auto& c) { c.minutes_left = 1440; })},
        {"negative minutes", file_of(DOOR_SYS, 52, {{19, "-2"}}), with([](auto& c) { c.minutes_left = 0; })},
        {"a garbled password line is not looked at", file_of(DOOR_SYS, 52, {{14, "\x1b\x01 x"}}), serial},
    };
    for (const auto& c : cases) expect_read(read_door_sys, c);
}

TEST(DoorSysTest, RefusesMalformedFields) {
    const BadCase cases[] = {
        {"twenty lines", file_of(DOOR_SYS, 20, {}), "DOOR.SYS line 21 is missing (21 lines are needed)"},
        {"a printer port", file_of(DOOR_SYS, 52, {{1, "LPT1:"}}),
         "DOOR.SYS line 1: port \"LPT1:\" is not COM0 to COM255"},
        {"COM without a number", file_of(DOOR_SYS, 52, {{1, "COM:"}}),
         "DOOR.SYS line 1: port \"COM:\" is not COM0 to COM255"},
        {"COM256", file_of(DOOR_SYS, 52, {{1, "COM256:"}}), "DOOR.SYS line 1: port \"COM256:\" is not COM0 to COM255"},
        {"two colons", file_of(DOOR_SYS, 52, {{1, "COM1::"}}),
         "DOOR.SYS line 1: port \"COM1::\" is not COM0 to COM255"},
        {"speed not a number", file_of(DOOR_SYS, 52, {{2, "N"}}), "DOOR.SYS line 2: baud rate \"N\" is not a number"},
        {"node 0", file_of(DOOR_SYS, 52, {{4, "0"}}), "DOOR.SYS line 4: node 0 is not between 1 and 65535"},
        {"no name in the short form", file_of(DOOR_SYS, 31, {{10, ""}}), "DOOR.SYS line 10: no user name"},
        {"negative security", file_of(DOOR_SYS, 52, {{15, "-1"}}),
         "DOOR.SYS line 15: security level -1 is not between 0 and 65535"},
        {"minutes not a number", file_of(DOOR_SYS, 52, {{19, "1:07"}}),
         "DOOR.SYS line 19: minutes left \"1:07\" is not a number"},
        {"page length 300", file_of(DOOR_SYS, 52, {{21, "300"}}),
         "DOOR.SYS line 21: page length 300 is not between 0 and 255"},
    };
    for (const auto& c : cases) expect_refused(read_door_sys, c);
}

// The password is the caller's secret: nothing read from the file holds it.
TEST(DoorSysTest, KeepsNoPassword) {
    const auto caller = read_door_sys(file_of(DOOR_SYS, 52, {}), nullptr);
    ASSERT_TRUE(caller);
    EXPECT_EQ(describe(*caller).find("SECRET-PW"), std::string::npos);
    // The caller's members are covered by the check above; this one covers the record, which is
    // what the session goes on to work with.
    ExitInfoRecord record;
    fill_record_from_drop_file(record, *caller);
    // The view is given the record's full size. Built from the pointer alone it would end at the
    // first zero byte and leave the rest unsearched.
    const std::string_view bytes(reinterpret_cast<const char*>(record.data()), ExitInfoRecord::size);
    EXPECT_EQ(bytes.find("SECRET-PW"), std::string_view::npos);
}

TEST(DorinfoDefTest, ReadsTheCallersData) {
    constexpr auto K = DropFileKind::dorinfo_def;
    // The two name parts are joined with a blank, and the result serves as the alias too. Node 1
    // and 24 rows are what the reader gives by itself; read_drop_file may later take the node from
    // the file's name.
    const auto serial = caller_of(K, DropLineKind::serial, -1, 1, 38400, "KARL LINDNER", "KARL LINDNER", "Hamburg", 50,
                                  67, 1, 24, true, false);
    auto with = [&](auto change) {
        DropFileCaller c = serial;
        change(c);
        return c;
    };
    // Shared by two cases, because either sign is enough to make a caller local: port COM0, or a
    // speed of 0. In both, port and speed end up as 0, whatever the other line says.
    auto local = [](DropFileCaller& c) {
        c.line = DropLineKind::local;
        c.com_port = 0;
        c.baud = 0;
    };
    // Twelve lines are enough, so the thirteenth may be missing. Unlike DOOR32.SYS, a graphics
    // value above 2 is refused in this format, while minutes are limited to 1440 in the same way.
    const GoodCase cases[] = {
        {"CR LF", file_of(DORINFO, 13, {}), serial},
        {"LF", file_of(DORINFO, 13, {}, "\n"), serial},
        {"without the last line", file_of(DORINFO, 12, {}), serial},
        {"COM0 is local", file_of(DORINFO, 13, {{4, "COM0"}}), with(local)},
        {"0 BAUD is local", file_of(DORINFO, 13, {{5, "0 BAUD,N,8,1"}}), with(local)},
        {"COM2 at 2400", file_of(DORINFO, 13, {{4, "COM2"}, {5, "2400 BAUD,N,8,1"}}), with([](auto& c) {
             c.com_port = 2;
             c.baud = 2400;
         })},
        {"no last name: no trailing blank", file_of(DORINFO, 13, {{8, ""}}), with([](auto& c) {
             // Joining "KARL" with an empty last name must not leave "KARL " behind, and the alias
             // has to follow the name.
             c.name = "KARL";
             c.alias = "KARL";
         })},
        {"blanks around the name parts", file_of(DORINFO, 13, {{7, " KARL "}, {8, "LINDNER  "}}), serial},
        {"ASCII", file_of(DORINFO, 13, {{10, "0"}}), with([](auto& c) { c.ansi = false; })},
        {"AVATAR", file_of(DORINFO, 13, {{10, "2"}}), with([](auto& c) {
             c.ansi = false;
             c.avatar = true;
         })},
        {"minutes above a day", file_of(DORINFO, 13, {{12, "2000"}}), with([](auto& c) { c.minutes_left = 1440; })},
    };
    for (const auto& c : cases) expect_read(read_dorinfo_def, c);
}

TEST(DorinfoDefTest, RefusesMalformedFields) {
    // The port takes no colon here, although DOOR.SYS allows one. A speed that is no number is
    // quoted with its whole line, whereas one out of range is shown as the bare number. A name is
    // missing only when both parts are empty, so the reason gives both lines.
    const BadCase cases[] = {
        {"eleven lines", file_of(DORINFO, 11, {}), "DORINFO1.DEF line 12 is missing (12 lines are needed)"},
        {"no port", file_of(DORINFO, 13, {{4, "LOCAL"}}), "DORINFO1.DEF line 4: port \"LOCAL\" is not COM0 to COM255"},
        {"a colon after the port", file_of(DORINFO, 13, {{4, "COM1:"}}),
         "DORINFO1.DEF line 4: port \"COM1:\" is not COM0 to COM255"},
        {"speed not a number", file_of(DORINFO, 13, {{5, "FAST BAUD,N,8,1"}}),
         "DORINFO1.DEF line 5: speed \"FAST BAUD,N,8,1\" is not a number"},
        {"speed beyond 32 bits", file_of(DORINFO, 13, {{5, "99999999999 BAUD,N,8,1"}}),
         "DORINFO1.DEF line 5: speed 99999999999 is not between 0 and 4294967295"},
        {"no name", file_of(DORINFO, 13, {{7, ""}, {8, ""}}), "DORINFO1.DEF lines 7 and 8: no user name"},
        {"graphics 3", file_of(DORINFO, 13, {{10, "3"}}), "DORINFO1.DEF line 10: graphics 3 is not 0, 1 or 2"},
        {"security 70000", file_of(DORINFO, 13, {{11, "70000"}}),
         "DORINFO1.DEF line 11: security level 70000 is not between 0 and 65535"},
        {"minutes not a number", file_of(DORINFO, 13, {{12, "x"}}),
         "DORINFO1.DEF line 12: minutes left \"x\" is not a number"},
    };
    for (const auto& c : cases) expect_refused(read_dorinfo_def, c);
}

TEST(DropFileKindTest, NamesInAnyCase) {
    // The kind comes from the last part of the path, split at slashes and backslashes, and the
    // whole name must match in any case. DORINFO needs exactly one character before ".DEF". A path
    // that ends in a slash has no last part and therefore no kind.
    struct Case {
        const char* name;
        const char* path;
        std::optional<DropFileKind> kind;
    } cases[] = {
        {"DOOR32.SYS", "DOOR32.SYS", DropFileKind::door32_sys},
        {"lower case in a directory", "/bbs/node1/door32.sys", DropFileKind::door32_sys},
        {"mixed case", "Door.Sys", DropFileKind::door_sys},
        {"DOS separators", "C:\\BBS\\NODE2\\DORINFO2.DEF", DropFileKind::dorinfo_def},
        {"DORINFO with a letter", "dorinfoa.def", DropFileKind::dorinfo_def},
        {"EXITINFO.BBS", "node/ExitInfo.Bbs", DropFileKind::exitinfo_bbs},
        {"DORINFO without n", "DORINFO.DEF", std::nullopt},
        {"DORINFO with two characters", "DORINFO12.DEF", std::nullopt},
        {"a longer name", "DOOR32.SYS.bak", std::nullopt},
        {"a prefixed name", "XDOOR.SYS", std::nullopt},
        {"a directory of that name", "DOOR.SYS/", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The paths are plain text and the test creates none of them, so the answer cannot depend
        // on a file being there.
        EXPECT_EQ(drop_file_kind(c.path), c.kind);
    }
}

// Gives each test an empty directory and puts the working directory back afterwards. That
// directory belongs to the whole process, so a change left in place would reach later tests.
class FindDropFileTest : public ::testing::Test {
protected:
    void SetUp() override { saved_cwd_ = fs::current_path(); }
    // Runs before dir is destroyed, so the process has left the temporary directory by the time it
    // goes away.
    void TearDown() override { fs::current_path(saved_cwd_); }
    // The content is no valid drop file on purpose: a search goes by name and type of file and
    // does not parse what it finds.
    void file(const std::string& name) { testing::write_bytes(dir.path() / name, "x\r\n"); }
    TempDir dir;

private:
    fs::path saved_cwd_;
};

TEST_F(FindDropFileTest, FindsEachNameInAnyCase) {
    for (const char* name : {"DOOR32.SYS", "door32.sys", "Door32.Sys", "DOOR.SYS", "door.sys", "DORINFO1.DEF",
                             "DorInfo1.Def", "EXITINFO.BBS", "exitinfo.bbs"}) {
        SCOPED_TRACE(name);
        file(name);
        // The path must carry the spelling found on disk, not the upper-case form of the name, or
        // opening it would fail where file names are case-sensitive.
        EXPECT_EQ(find_drop_file(dir.str()), dir.str() + "/" + name);
        // Without this, a file left from an earlier round would be found instead: DOOR32.SYS, for
        // one, is preferred to the DOOR.SYS tried later.
        fs::remove(dir.path() / name);
    }
}

TEST_F(FindDropFileTest, PrefersTheRicherFormat) {
    // The order of preference is DOOR32.SYS, DOOR.SYS, DORINFO1.DEF, EXITINFO.BBS. The files are
    // created from the least to the most preferred, so taking the first one made would fail.
    // DORINFO2.DEF is a known kind, yet the search passes over it.
    struct Case {
        const char* name;
        std::vector<const char*> present;
        const char* found;  // nullptr: none
    } cases[] = {
        {"all four", {"exitinfo.bbs", "DORINFO1.DEF", "Door.Sys", "door32.sys"}, "door32.sys"},
        {"no DOOR32.SYS", {"exitinfo.bbs", "DORINFO1.DEF", "Door.Sys"}, "Door.Sys"},
        {"DORINFO1.DEF over EXITINFO.BBS", {"EXITINFO.BBS", "dorinfo1.def"}, "dorinfo1.def"},
        {"EXITINFO.BBS alone", {"ExitInfo.BBS"}, "ExitInfo.BBS"},
        {"only another node's DORINFO", {"DORINFO2.DEF"}, nullptr},
        {"none", {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A directory of its own for each case keeps files of the previous one from being found.
        TempDir node;
        for (const char* name : c.present) testing::write_bytes(node.path() / name, "x");
        const auto found = find_drop_file(node.dir());
        if (c.found == nullptr) {
            EXPECT_FALSE(found) << *found;
        } else {
            // Nothing is put between directory and name here, while the tests that search
            // dir.str() expect the slash to be added.
            EXPECT_EQ(found, node.dir() + c.found);
        }
    }
}

TEST_F(FindDropFileTest, PassesOverWhatIsNoRegularFile) {
    fs::create_directory(dir.path() / "DOOR32.SYS");
    // A named pipe with a drop file's name. Opening one to read normally blocks until a writer
    // comes, so the search has to judge by the file's type. The ASSERT stops the test if the pipe
    // could not be made, as the check would then prove nothing.
    ASSERT_EQ(::mkfifo((dir.path() / "door.sys").c_str(), 0600), 0);
    file("DORINFO1.DEF");
    // Both unusable entries have preferred names. They must be skipped, not end the search, for
    // the third name to be reached.
    EXPECT_EQ(find_drop_file(dir.str()), dir.str() + "/DORINFO1.DEF");
    // A file in another case beside the directory still counts.
    file("door32.sys");
    // Two entries now match the same name in different case, and the first kind of match, the
    // directory, must not hide the file.
    EXPECT_EQ(find_drop_file(dir.str()), dir.str() + "/door32.sys");
}

TEST_F(FindDropFileTest, FollowsLinksToFiles) {
    file("real");
    fs::create_symlink(dir.path() / "real", dir.path() / "Door.Sys");
    fs::create_directory(dir.path() / "sub");
    // This link has the preferred name but leads to a directory, so the search must look at the
    // target's type and go on to Door.Sys. The path returned is that of the link, not of the file
    // behind it.
    fs::create_symlink(dir.path() / "sub", dir.path() / "DOOR32.SYS");
    EXPECT_EQ(find_drop_file(dir.str()), dir.str() + "/Door.Sys");
}

TEST_F(FindDropFileTest, LooksInTheCurrentDirectoryByDefault) {
    file("door32.sys");
    fs::current_path(dir.path());
    // An empty directory gives the bare file name, with no "./" or slash before it.
    EXPECT_EQ(find_drop_file(""), "door32.sys");
}

// A directory that does not exist counts as one without drop files: the result is empty and no
// exception leaves the call.
TEST_F(FindDropFileTest, NoDirectoryFindsNothing) { EXPECT_FALSE(find_drop_file(dir.str() + "/missing")); }

class ReadDropFileTest : public ::testing::Test {
protected:
    // Returns the full path, so a table entry can create its file and name it in a single
    // expression.
    std::string write(const std::string& name, const std::string& text) {
        testing::write_bytes(dir.path() / name, text);
        return (dir.path() / name).string();
    }
    TempDir dir;
};

TEST_F(ReadDropFileTest, ReadsTheKindItsNameSays) {
    struct Case {
        const char* name;
        const char* file;
        std::string text;
        DropFileKind kind;
        const char* user;
        std::uint16_t node;
    } cases[] = {
        {"door32.sys in lower case", "door32.sys", file_of(DOOR32, 11, {}), DropFileKind::door32_sys, "Karl Lindner",
         3},
        {"Door.Sys", "Door.Sys", file_of(DOOR_SYS, 52, {}), DropFileKind::door_sys, "Karl Lindner", 2},
        {"DORINFO1.DEF: node 1", "DORINFO1.DEF", file_of(DORINFO, 13, {}), DropFileKind::dorinfo_def, "KARL LINDNER",
         1},
        {"dorinfo3.def: node 3", "dorinfo3.def", file_of(DORINFO, 13, {}), DropFileKind::dorinfo_def, "KARL LINDNER",
         3},
        {"DORINFOA.DEF: node 1", "DORINFOA.DEF", file_of(DORINFO, 13, {}), DropFileKind::dorinfo_def, "KARL LINDNER",
         1},
        {"DORINFO0.DEF: node 1", "DORINFO0.DEF", file_of(DORINFO, 13, {}), DropFileKind::dorinfo_def, "KARL LINDNER",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        // Each file is written just before it is read, under the spelling of its case, so
        // recognising the kind and opening the file are checked together.
        const auto caller = read_drop_file(write(c.file, c.text), &why);
        ASSERT_TRUE(caller) << why;
        EXPECT_EQ(caller->kind, c.kind);
        EXPECT_EQ(caller->node, c.node);
        EXPECT_EQ(caller->name, c.user);
    }
}

TEST_F(ReadDropFileTest, SaysWhyItCannotRead) {
    // A directory under a valid name gets past the check of the name and must fail when it is
    // read.
    fs::create_directory(dir.path() / "DOOR.SYS");
    const std::string base = dir.str() + "/";
    // The write calls run while the table is being built, so the files exist before the loop
    // starts. Reasons about the file itself give its full path, those about a line its name alone:
    // DORINFO4.DEF must appear there and not DORINFO1.DEF. EXITINFO.BBS is a known kind but is
    // turned down here with a reason of its own.
    struct Case {
        const char* name;
        std::string path;
        std::string why;
    } cases[] = {
        {"missing", base + "none/DOOR32.SYS", "cannot read " + base + "none/DOOR32.SYS"},
        {"a directory", base + "DOOR.SYS", "cannot read " + base + "DOOR.SYS"},
        {"empty", write("door32.sys", ""), base + "door32.sys is empty"},
        {"another node's DORINFO names itself", write("DORINFO4.DEF", file_of(DORINFO, 13, {{10, "9"}})),
         "DORINFO4.DEF line 10: graphics 9 is not 0, 1 or 2"},
        {"EXITINFO.BBS", write("EXITINFO.BBS", "x"), base + "EXITINFO.BBS is read with the RemoteAccess files"},
        {"another name", write("CALLINFO.BBS", "x"), base + "CALLINFO.BBS is not a drop file this door reads"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        EXPECT_FALSE(read_drop_file(c.path, &why));
        EXPECT_EQ(why, c.why);
    }
}

// Only the first 64 KB are read: a name that fills them leaves the lines
// behind it unread.
TEST_F(ReadDropFileTest, ReadsNoMoreThanItsCap) {
    // With a name of 60000 characters the whole file stays below 65536 bytes, so the lines after
    // it are still read. The name comes back at full length; cutting it to a field's size is left
    // to filling the record.
    const std::string fits = file_of(DOOR32, 11, {{6, std::string(60000, 'K')}});
    std::string why;
    const auto caller = read_drop_file(write("DOOR32.SYS", fits), &why);
    ASSERT_TRUE(caller) << why;
    EXPECT_EQ(caller->name.size(), 60000U);

    const std::string beyond = file_of(DOOR32, 11, {{6, std::string(70000, 'K')}});
    EXPECT_FALSE(read_drop_file(write("DOOR32.SYS", beyond), &why));
    EXPECT_EQ(why, "DOOR32.SYS line 7 is missing (11 lines are needed)");
}

// The fields the session reads from a record, and the bytes they take.
struct FieldBytes {
    // A range runs from offset up to, but not including, offset + width: {241, 36} covers bytes
    // 241 to 276, and the next one begins at 277.
    std::size_t offset, width;
};
// Bytes outside these ranges must survive a fill. If fill_record_from_drop_file is made to set
// another field, its range belongs here, or the byte check below fails.
constexpr FieldBytes FILLED[] = {{0, 2}, {241, 36}, {277, 26}, {507, 36}, {675, 2}, {691, 2}, {723, 2}, {1293, 2}};

TEST(FillRecordTest, SetsTheFieldsTheSessionReads) {
    // The speed field has 16 bits and 0 stands for a local caller, so a remote speed of 0 or one
    // that does not fit becomes 65535. Cut to 16 bits, 131072 would turn into 0 and look local. A
    // local caller gets 0 even with 9600 in its data. No minutes left is stored as 1, and texts
    // too long for their fields are cut.
    struct Case {
        const char* name;
        DropFileCaller caller;
        std::uint16_t baud, time_left, screen_length, security;
        const char *user_name, *handle, *location;
        // ANSI is bit 0x08 of the first byte and AVATAR bit 0x02 of the second: 0xA5 becomes 0xAD
        // and 0xA7. Both bits are clear in 0xA5, so these cases show them being set; clearing them
        // has its own test.
        std::uint8_t attributes, attributes_2;  // from a record filled with 0xA5
    } cases[] = {
        {"telnet ANSI caller",
         caller_of(DropFileKind::door32_sys, DropLineKind::telnet, 7, 0, 38400, "Karl Lindner", "Kalle", "", 50, 67, 3,
                   24, true, false),
         38400, 67, 24, 50, "Karl Lindner", "Kalle", "", 0xAD, 0xA5},
        {"AVATAR caller without ANSI",
         caller_of(DropFileKind::door32_sys, DropLineKind::descriptor, 0, 0, 2400, "Eve", "Eve", "Oslo", 10, 5, 1, 25,
                   false, true),
         2400, 5, 25, 10, "Eve", "Eve", "Oslo", 0xA5, 0xA7},
        {"local caller: speed 0",
         caller_of(DropFileKind::door_sys, DropLineKind::local, -1, 0, 9600, "Sam", "Sam", "Here", 100, 60, 1, 0, false,
                   false),
         0, 60, 0, 100, "Sam", "Sam", "Here", 0xA5, 0xA5},
        {"remote line without a speed",
         caller_of(DropFileKind::door32_sys, DropLineKind::telnet, 4, 0, 0, "Eve", "Eve", "", 10, 5, 1, 24, false,
                   false),
         65535, 5, 24, 10, "Eve", "Eve", "", 0xA5, 0xA5},
        {"speed beyond the field",
         caller_of(DropFileKind::door32_sys, DropLineKind::telnet, 4, 0, 115200, "Eve", "Eve", "", 10, 5, 1, 24, false,
                   false),
         65535, 5, 24, 10, "Eve", "Eve", "", 0xA5, 0xA5},
        {"a multiple of 65536 is no local speed",
         caller_of(DropFileKind::door32_sys, DropLineKind::telnet, 4, 0, 131072, "Eve", "Eve", "", 10, 5, 1, 24, false,
                   false),
         65535, 5, 24, 10, "Eve", "Eve", "", 0xA5, 0xA5},
        {"serial line",
         caller_of(DropFileKind::dorinfo_def, DropLineKind::serial, -1, 2, 14400, "Eve", "Eve", "", 10, 5, 1, 24, false,
                   false),
         14400, 5, 24, 10, "Eve", "Eve", "", 0xA5, 0xA5},
        {"no time left is one minute",
         caller_of(DropFileKind::door32_sys, DropLineKind::telnet, 4, 0, 38400, "Eve", "Eve", "", 10, 0, 1, 24, false,
                   false),
         38400, 1, 24, 10, "Eve", "Eve", "", 0xA5, 0xA5},
        {"texts cut to their fields",
         caller_of(DropFileKind::door32_sys, DropLineKind::telnet, 4, 0, 38400, std::string(40, 'N'),
                   std::string(50, 'A'), std::string(30, 'L'), 10, 5, 1, 24, false, false),
         38400, 5, 24, 10, "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
         "LLLLLLLLLLLLLLLLLLLLLLLLL", 0xA5, 0xA5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExitInfoRecord record;
        // A pattern other than zero makes a stray write of zeros visible too. The copy taken next
        // is what the untouched bytes are compared with.
        std::fill_n(record.data(), ExitInfoRecord::size, std::uint8_t{0xA5});
        const ExitInfoRecord before = record;
        fill_record_from_drop_file(record, c.caller);
        EXPECT_EQ(record.get(exitinfo::baud_rate), c.baud);
        EXPECT_EQ(record.get(exitinfo::user_name), c.user_name);
        EXPECT_EQ(record.get(exitinfo::handle), c.handle);
        EXPECT_EQ(record.get(exitinfo::location), c.location);
        EXPECT_EQ(record.get(exitinfo::security), c.security);
        EXPECT_EQ(record.get(exitinfo::time_left), c.time_left);
        EXPECT_EQ(record.get(exitinfo::screen_length), c.screen_length);
        EXPECT_EQ(record.get(exitinfo::attributes), c.attributes);
        EXPECT_EQ(record.get(exitinfo::attributes_2), c.attributes_2);
        for (std::size_t i = 0; i < ExitInfoRecord::size; ++i) {
            // True when byte i lies in one of the listed ranges; such bytes are left to the field
            // checks above.
            const bool filled = std::any_of(std::begin(FILLED), std::end(FILLED), [&](const FieldBytes& f) {
                return i >= f.offset && i < f.offset + f.width;
            });
            if (filled) continue;
            // An ASSERT, because one misplaced write could change hundreds of bytes and report
            // each of them. It ends the whole test, so later cases do not run after such a
            // failure.
            ASSERT_EQ(record.data()[i], before.data()[i]) << "byte " << i;
        }
    }
}

// Bits other than ANSI and AVATAR stay; those two follow the caller both ways.
TEST(FillRecordTest, ClearsTheTerminalBitsOfAnotherCaller) {
    // Starting with all bits set shows the other direction: a caller with neither ANSI nor AVATAR
    // must clear 0x08 and 0x02, giving 0xF7 and 0xFD, and leave the remaining bits set.
    ExitInfoRecord record;
    record.set(exitinfo::attributes, 0xFF);
    record.set(exitinfo::attributes_2, 0xFF);
    fill_record_from_drop_file(record, caller_of(DropFileKind::door32_sys, DropLineKind::telnet, 4, 0, 38400, "Eve",
                                                 "Eve", "", 10, 5, 1, 24, false, false));
    EXPECT_EQ(record.get(exitinfo::attributes), 0xF7);
    EXPECT_EQ(record.get(exitinfo::attributes_2), 0xFD);
}

}  // namespace
}  // namespace tamix
