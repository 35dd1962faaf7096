// The standard door options and the caller's line they choose with the drop
// file.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kit/kit_session.h"
#include "support/case_table.h"

namespace tamix::kit {
namespace {

// Puts a program name in front, since the parser takes a whole argv whose options start at index
// 1: {"-N", "0"} arrives as a count of 3. The vector is taken by value, so the insertion leaves a
// case table's own arguments as they were. No null pointer closes the array; the count alone marks
// its end.
int parse(std::vector<const char*> args, KitOptions& options, std::string& why) {
    args.insert(args.begin(), "door");
    return parse_kit_options(static_cast<int>(args.size()), args.data(), options, why);
}

TEST(KitOptionsTest, TheStandardOptionsAreRead) {
    KitOptions o;
    std::string why;
    ASSERT_EQ(parse({"-D", "/bbs/node2/door32.sys", "-N", "2", "--fd", "0", "--telnet", "--local"}, o, why), TK_OK)
        << why;
    EXPECT_EQ(o.drop_file, "/bbs/node2/door32.sys");
    EXPECT_EQ(o.node, 2);
    // Descriptor 0 is a real value, standard input, and must stay distinct from no --fd at all.
    EXPECT_EQ(o.fd, 0);
    EXPECT_TRUE(o.telnet);
    EXPECT_TRUE(o.local);

    // The same options object goes in again, still holding the values of the first parse, so this
    // passes only if parsing resets what is not given.
    ASSERT_EQ(parse({}, o, why), TK_OK);
    // The first three are tested for presence and not for their value: an fd of 0 left over would
    // count as set and fail here.
    EXPECT_FALSE(o.drop_file || o.node || o.fd || o.telnet || o.local);
    // No arguments at all, as a door started by hand may pass.
    EXPECT_EQ(parse_kit_options(0, nullptr, o, why), TK_OK);
}

// The numbers are judged as whole words: "2x" must not pass as 2, nor " 3" as 3, as a lenient
// conversion such as strtol would allow. 256 is the first node above the range and 0 the last
// below it.
TEST(KitOptionsTest, AnythingElseIsAUsageErrorWithItsReason) {
    struct Case {
        const char* name;
        std::vector<const char*> args;
        const char* reason;  // a part of the one-line reason
    } cases[] = {
        {"an unknown option", {"--help"}, "unknown option --help"},
        {"a door's own argument", {"menu"}, "unexpected argument menu"},
        {"-D without its file", {"-D"}, "-D needs a value"},
        {"-D with an empty name", {"-D", ""}, "-D needs a file name"},
        {"-N without its node", {"-N"}, "-N needs a value"},
        {"-N 0", {"-N", "0"}, "from 1 to 255"},
        {"-N above 255", {"-N", "256"}, "from 1 to 255"},
        {"-N with junk", {"-N", "2x"}, "from 1 to 255"},
        {"-N negative", {"-N", "-1"}, "from 1 to 255"},
        {"--fd without its descriptor", {"--fd"}, "--fd needs a value"},
        {"--fd negative", {"--fd", "-3"}, "descriptor is a number"},
        {"--fd not a number", {"--fd", "stdin"}, "descriptor is a number"},
        {"--fd with a blank", {"--fd", " 3"}, "descriptor is a number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KitOptions o;
        std::string why;
        EXPECT_EQ(parse(c.args, o, why), TK_EUSAGE);
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        // The reason carries no line end of its own, so it can be printed behind a prefix and
        // still be one line.
        EXPECT_EQ(why.find('\n'), std::string::npos);
    }
}

// The descriptor has no default because 0 is a valid one; a case without --fd has to say
// std::nullopt.
KitOptions line_options(std::optional<long> fd, bool telnet = false, bool local = false) {
    KitOptions o;
    o.fd = fd;
    o.telnet = telnet;
    o.local = local;
    return o;
}

// The defaults, handle -1 and port 0, stand for a drop file that names neither; the two
// TK_EDROPFILE cases rest on them.
DropFileCaller caller_on(DropLineKind line, int handle = -1, std::uint8_t com_port = 0) {
    DropFileCaller c;
    c.line = line;
    c.handle = handle;
    c.com_port = com_port;
    return c;
}

TEST(KitLineTest, TheOptionsAndTheDropFileChooseTheLine) {
    // The setting names count from 0 and com_port from 1. Port 2 therefore finds FOSSIL_PORT1, and
    // --telnet turns its "fd:9" into "telnet:fd:9"; port 3 finds a device path, which --telnet
    // cannot use, hence TK_ELINE.
    const std::map<std::string, std::string> environment = {{"FOSSIL_PORT1", "fd:9"}, {"FOSSIL_PORT2", "/dev/ttyUSB0"}};
    // An unset name gives nullopt and not an empty text.
    const platform::SettingLookup lookup = [&](const std::string& name) -> std::optional<std::string> {
        const auto it = environment.find(name);
        return it == environment.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    struct Case {
        const char* name;
        DropFileCaller caller;
        KitOptions options;
        int result;
        // From here on the fields are compared only when result is TK_OK; in the refused cases
        // they are fillers.
        DropLineKind line;
        std::uint8_t com_port;
        // The settings the choice itself makes. Empty for a local line, and for a serial port used
        // just as the environment describes it.
        platform::PortSettings ports;
    } cases[] = {
        {"a descriptor",
         caller_on(DropLineKind::descriptor, 5),
         {},
         TK_OK,
         DropLineKind::descriptor,
         1,
         {{"FOSSIL_PORT0", "fd:5"}}},
        {"a telnet socket",
         caller_on(DropLineKind::telnet, 7),
         {},
         TK_OK,
         DropLineKind::telnet,
         1,
         {{"FOSSIL_PORT0", "telnet:fd:7"}}},
        {"a serial port as the door reads it",
         caller_on(DropLineKind::serial, -1, 3),
         {},
         TK_OK,
         DropLineKind::serial,
         3,
         {}},
        {"a local caller", caller_on(DropLineKind::local), {}, TK_OK, DropLineKind::local, 1, {}},
        {"--fd 0 whatever the drop file says",
         caller_on(DropLineKind::serial, -1, 2),
         line_options(0),
         TK_OK,
         DropLineKind::descriptor,
         1,
         {{"FOSSIL_PORT0", "fd:0"}}},
        {"--fd for a local drop file",
         caller_on(DropLineKind::local),
         line_options(4),
         TK_OK,
         DropLineKind::descriptor,
         1,
         {{"FOSSIL_PORT0", "fd:4"}}},
        {"--fd keeps the drop file's telnet",
         caller_on(DropLineKind::telnet, 7),
         line_options(3),
         TK_OK,
         DropLineKind::telnet,
         1,
         {{"FOSSIL_PORT0", "telnet:fd:3"}}},
        {"--telnet on a descriptor",
         caller_on(DropLineKind::descriptor, 5),
         line_options(std::nullopt, true),
         TK_OK,
         DropLineKind::telnet,
         1,
         {{"FOSSIL_PORT0", "telnet:fd:5"}}},
        {"--telnet with --fd",
         caller_on(DropLineKind::local),
         line_options(0, true),
         TK_OK,
         DropLineKind::telnet,
         1,
         {{"FOSSIL_PORT0", "telnet:fd:0"}}},
        {"--telnet on a serial port handed over as a descriptor",
         caller_on(DropLineKind::serial, -1, 2),
         line_options(std::nullopt, true),
         TK_OK,
         DropLineKind::telnet,
         2,
         {{"FOSSIL_PORT1", "telnet:fd:9"}}},
        {"--telnet on a serial device",
         caller_on(DropLineKind::serial, -1, 3),
         line_options(std::nullopt, true),
         TK_ELINE,
         DropLineKind::local,
         1,
         {}},
        {"--local over a socket",
         caller_on(DropLineKind::telnet, 7),
         line_options(std::nullopt, false, true),
         TK_OK,
         DropLineKind::local,
         1,
         {}},
        {"--local over --fd",
         caller_on(DropLineKind::descriptor, 5),
         line_options(0, false, true),
         TK_OK,
         DropLineKind::local,
         1,
         {}},
        {"a descriptor line without a handle",
         caller_on(DropLineKind::descriptor, -1),
         {},
         TK_EDROPFILE,
         DropLineKind::local,
         1,
         {}},
        {"a serial line without a port",
         caller_on(DropLineKind::serial, -1, 0),
         {},
         TK_EDROPFILE,
         DropLineKind::serial,
         1,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KitLine line;
        std::string why;
        // An assertion and not an expectation: after a wrong result the checks below would be
        // meaningless, so the test stops and the later cases do not run.
        ASSERT_EQ(choose_kit_line(c.caller, c.options, lookup, line, why), c.result) << why;
        if (c.result != TK_OK) {
            EXPECT_FALSE(why.empty());
            continue;
        }
        EXPECT_EQ(line.line, c.line);
        EXPECT_EQ(line.com_port, c.com_port);
        // Compared whole, so a setting too many fails as well as a missing one.
        EXPECT_EQ(line.ports, c.ports);
    }
}

}  // namespace
}  // namespace tamix::kit
