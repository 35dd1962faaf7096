#include "session/display_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/program_end.h"
#include "session/caller_language.h"
#include "session/control_codes.h"
#include "session/display_fixture.h"
#include "text/language.h"
#include "tools/language_files.h"

namespace tamix {
namespace {

namespace fs = std::filesystem;

using testing::Caller;
using testing::caller_name;

constexpr std::string_view MORE_TEXT = "Continue? [Yes/no/=]";

std::size_t count_of(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++n;
    return n;
}

// The current directory is the node's for the whole test: the search looks there too.
class DisplayFileTest : public testing::DisplayFixture {
protected:
    void SetUp() override {
        DisplayFixture::SetUp();
        saved_cwd_ = fs::current_path();
        fs::current_path(tree.path() / "node");
    }
    void TearDown() override { fs::current_path(saved_cwd_); }

    // The display's result; a display that ends the door (waiting for a key
    // that never comes until the time is up) fails the test instead.
    std::uint8_t show(std::string_view name, std::string_view stop_set = {}, bool paging = false) {
        take_sent();
        try {
            return display_file(session(), name, stop_set, paging);
        } catch (const platform::ProgramEnd&) {
            const std::string sent = take_sent();
            ADD_FAILURE() << "the door ended during the display (time left "
                          << session().exitinfo.get(exitinfo::time_left) << ", carrier " << fossil_.carrier()
                          << "); last sent: "
                          << ::testing::PrintToString(
                                 sent.substr(sent.size() - std::min<std::size_t>(sent.size(), 300)));
            return 0xFF;
        }
    }
    // Lines "L01\r\n" ... of the given count and width (the number first).
    static std::string numbered_lines(int count, std::size_t width = 3) {
        std::string text;
        for (int i = 1; i <= count; ++i) {
            std::string line = "L" + std::string(i < 10 ? "0" : "") + std::to_string(i);
            line.resize(std::max(width, line.size()), '.');
            text += line + "\r\n";
        }
        return text;
    }

    fs::path saved_cwd_;
};

TEST_F(DisplayFileTest, CandidatesAreTriedInOrderForEachTerminalType) {
    struct Case {
        const char* name;
        Caller caller;
        bool rip;
        std::vector<const char*> files;  // each file holds its own name
        const char* shown;               // "" when none is found
    } cases[] = {
        {"ANSI: language ANS first",
         Caller::ansi,
         false,
         {"lang/MENU.ANS", "lang/MENU.ASC", "program/MENU.ANS"},
         "lang/MENU.ANS"},
        {"ANSI: language ASC before the program's",
         Caller::ansi,
         false,
         {"lang/MENU.ASC", "program/MENU.ANS"},
         "lang/MENU.ASC"},
        {"ANSI: program ANS",
         Caller::ansi,
         false,
         {"program/MENU.ANS", "program/MENU.ASC", "node/MENU.ANS"},
         "program/MENU.ANS"},
        {"ANSI: program ASC before the current directory's",
         Caller::ansi,
         false,
         {"program/MENU.ASC", "node/MENU.ANS"},
         "program/MENU.ASC"},
        {"ANSI: current directory before the BBS's",
         Caller::ansi,
         false,
         {"node/MENU.ANS", "display/MENU.ANS"},
         "node/MENU.ANS"},
        {"ANSI: BBS display directory before the bare name",
         Caller::ansi,
         false,
         {"display/MENU.ASC", "node/MENU"},
         "display/MENU.ASC"},
        {"ANSI: the bare name last", Caller::ansi, false, {"node/MENU"}, "node/MENU"},
        {"ANSI: no AVATAR variant", Caller::ansi, false, {"lang/MENU.AVT"}, ""},
        {"ANSI: no RIP variant without RIP", Caller::ansi, false, {"lang/MENU.RIP", "lang/MENU.ANS"}, "lang/MENU.ANS"},
        {"ANSI: lower-case names", Caller::ansi, false, {"lang/menu.ans"}, "lang/menu.ans"},
        {"AVATAR: AVT first", Caller::avatar, false, {"lang/MENU.AVT", "lang/MENU.ASC"}, "lang/MENU.AVT"},
        {"AVATAR: no ANSI variant", Caller::avatar, false, {"lang/MENU.ANS", "lang/MENU.ASC"}, "lang/MENU.ASC"},
        {"AVATAR: program AVT", Caller::avatar, false, {"program/MENU.AVT", "node/MENU.AVT"}, "program/MENU.AVT"},
        {"plain: ASC only",
         Caller::plain,
         false,
         {"lang/MENU.ANS", "lang/MENU.AVT", "program/MENU.ASC"},
         "program/MENU.ASC"},
        {"RIP and ANSI: RIP first", Caller::ansi, true, {"lang/MENU.RIP", "lang/MENU.ANS"}, "lang/MENU.RIP"},
        {"RIP and plain: ASC replaces RIP", Caller::plain, true, {"lang/MENU.RIP", "lang/MENU.ASC"}, "lang/MENU.ASC"},
        {"RIP only in the language directory",
         Caller::ansi,
         true,
         {"program/MENU.RIP", "program/MENU.ANS"},
         "program/MENU.ANS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + caller_name(c.caller));
        for (const char* dir : {"lang", "program", "node", "display"}) {
            for (const auto& entry : fs::directory_iterator(tree.path() / dir)) fs::remove(entry.path());
        }
        begin(c.caller);
        session().exitinfo.set(exitinfo::rip_active, c.rip);
        for (const char* f : c.files) put(f, std::string("[") + f + "]");
        const std::uint8_t result = show("MENU");
        if (*c.shown == '\0') {
            EXPECT_EQ(result, DISPLAY_NOT_FOUND);
            EXPECT_EQ(take_sent(), "");
        } else {
            EXPECT_EQ(result, DISPLAY_SHOWN);
            EXPECT_EQ(take_sent(), std::string("[") + c.shown + "]");
        }
        EXPECT_FALSE(session().display.display_busy);
    }
}

TEST_F(DisplayFileTest, ANameWithADirectoryOrSuffixIsOpenedAsItIs) {
    put("lang/MENU.ANS", "language");
    put("node/MENU.ANS", "current");
    put("node/TEXT/MENU", "subdirectory");
    put("display/MENU.ANS", "display");
    struct Case {
        std::string name;
        const char* shown;
    } cases[] = {
        {"MENU.ANS", "current"},
        {"TEXT/MENU", "subdirectory"},
        {"text\\menu", "subdirectory"},
        {(tree.path() / "display").string() + "\\MENU.ANS", "display"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(show(c.name), DISPLAY_SHOWN);
        EXPECT_EQ(take_sent(), c.shown);
    }
    EXPECT_EQ(show("TEXT"), DISPLAY_NOT_FOUND);  // a directory is not a display file
    EXPECT_EQ(show(std::string(300, 'N')), DISPLAY_NOT_FOUND);
}

TEST_F(DisplayFileTest, TheMorePromptAnswers) {
    put("node/LONG.ASC", numbered_lines(60));
    struct Case {
        const char* name;
        std::string keys;
        std::uint8_t result;
        int last_line;  // the last line shown
        std::size_t prompts;
    } cases[] = {
        {"yes twice", "YY", DISPLAY_SHOWN, 60, 2},
        {"lower-case yes", "yy", DISPLAY_SHOWN, 60, 2},
        {"enter is yes", "\r\r", DISPLAY_SHOWN, 60, 2},
        {"'=' goes on without asking", "=", DISPLAY_SHOWN, 60, 1},
        {"no at once", "N", DISPLAY_STOPPED_AT_MORE, 23, 1},
        {"no at the second prompt", "YN", DISPLAY_STOPPED_AT_MORE, 46, 2},
        {"other keys and an extended key (F1) are ignored", std::string("xq\0;Y=", 6), DISPLAY_SHOWN, 60, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        begin(Caller::ansi);
        caller_types(c.keys);
        EXPECT_EQ(show("LONG", {}, true), c.result);
        const std::string sent = take_sent();
        EXPECT_EQ(count_of(sent, MORE_TEXT), c.prompts) << sent;
        EXPECT_NE(sent.find("L" + std::to_string(c.last_line)), std::string::npos) << sent;
        EXPECT_EQ(sent.find("L" + std::to_string(c.last_line + 1)), std::string::npos) << sent;
        EXPECT_FALSE(poll_input(session())) << "every key was taken";
    }
}

TEST_F(DisplayFileTest, ThePromptComesOnTheLastRowAndIsErasedAfterwards) {
    put("node/LONG.ASC", numbered_lines(30));
    caller_types("Y");
    session().terminal.console_attr = 0x1E;
    EXPECT_EQ(show("LONG", {}, true), DISPLAY_SHOWN);
    const std::string sent = take_sent();
    // 23 line feeds fill the page; the prompt follows in colour 7, then the
    // caller's colour comes back and the prompt's 20 characters are erased.
    const std::size_t prompt = sent.find(MORE_TEXT);
    ASSERT_NE(prompt, std::string::npos);
    EXPECT_EQ(count_of(sent.substr(0, prompt), "\n"), 23u);
    std::string erase;
    for (int i = 0; i < 20; ++i) erase += "\b \b";
    EXPECT_NE(sent.find(std::string(MORE_TEXT) + "\x1b[1;33;44m" + erase + "L24"), std::string::npos) << sent;
}

TEST_F(DisplayFileTest, PagingCountsWrappedLinesAndFormFeeds) {
    struct Case {
        const char* name;
        std::string content;
        std::string last_before_prompt;  // "" when no prompt comes
    } cases[] = {
        {"78 columns are one row", numbered_lines(30, 78), "L23"},
        // The byte that wraps is not counted, so a line after a wrap starts
        // one column further left in the count: 79 columns wrap every other line.
        {"79 columns wrap", numbered_lines(30, 79), "L15"},
        {"80 columns wrap", numbered_lines(30, 80), "L12"},
        {"a line without its end wraps at 80", std::string(24 * 80, 'w') + "END", "w"},
        {"a form feed starts the count again", numbered_lines(20) + "\x0c" + numbered_lines(20), ""},
        {"backspaces and bells do not move down", numbered_lines(10) + std::string(500, '\b') + "\a", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        begin(Caller::ansi);
        put("node/PAGE.ASC", c.content);
        if (!c.last_before_prompt.empty()) caller_types("N");
        const std::uint8_t result = show("PAGE", {}, true);
        const std::string sent = take_sent();
        if (c.last_before_prompt.empty()) {
            EXPECT_EQ(result, DISPLAY_SHOWN);
            EXPECT_EQ(sent.find(MORE_TEXT), std::string::npos);
            continue;
        }
        EXPECT_EQ(result, DISPLAY_STOPPED_AT_MORE);
        const std::size_t prompt = sent.find(MORE_TEXT);
        ASSERT_NE(prompt, std::string::npos);
        const std::string before = sent.substr(0, prompt);
        EXPECT_NE(before.find(c.last_before_prompt), std::string::npos) << before;
        if (c.last_before_prompt[0] == 'L') {
            const int next = std::stoi(c.last_before_prompt.substr(1)) + 1;
            EXPECT_EQ(sent.find("L" + std::to_string(next)), std::string::npos) << sent;
        } else {
            // 23 rows of 80 and more; the 24th row holds the prompt.
            EXPECT_GE(count_of(before, "w"), 23u * 80);
            EXPECT_LT(count_of(before, "w"), 24u * 80);
        }
    }
}

TEST_F(DisplayFileTest, ScreenLengthsThatCannotPage) {
    put("node/LONG.ASC", numbered_lines(40));
    // A screen length of 0 pages nothing: the whole file is shown.
    session().exitinfo.set(exitinfo::screen_length, 0);
    EXPECT_EQ(show("LONG", {}, true), DISPLAY_SHOWN);
    std::string sent = take_sent();
    EXPECT_EQ(sent.find(MORE_TEXT), std::string::npos);
    EXPECT_NE(sent.find("L40"), std::string::npos);

    // A screen length of 1 asks before every byte; "=" shows the rest.
    session().exitinfo.set(exitinfo::screen_length, 1);
    caller_types("YY=");
    EXPECT_EQ(show("LONG", {}, true), DISPLAY_SHOWN);
    sent = take_sent();
    EXPECT_EQ(count_of(sent, MORE_TEXT), 3u);
    // Nothing of the file comes before the last answer; each prompt is erased.
    EXPECT_EQ(sent.find("L01"), sent.rfind(MORE_TEXT) + MORE_TEXT.size() + 3 * 20) << sent;
    EXPECT_NE(sent.find("L40"), std::string::npos);
}

TEST_F(DisplayFileTest, TheMorePromptFromTheCallersLanguage) {
    struct Case {
        const char* name;
        RalPrompt prompt68;
        std::string shown;  // the prompt as the caller sees it
        int erased;         // characters erased after the answer
    } cases[] = {
        // The colour code follows the keys; the erasing counts its characters too.
        {"in colour", {14, "YN= Weiter?\xFF"}, "\x1b[1;33mWeiter?\x1b[0m", 12},
        // Too short to hold the three keys: the built-in prompt instead.
        {"without its keys", {0, "YN"}, std::string(MORE_TEXT), 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        begin(Caller::ansi);
        std::vector<RalPrompt> prompts(68, RalPrompt{0, "x"});
        prompts[67] = c.prompt68;
        const auto ral = ral_file_bytes(prompts);
        ASSERT_TRUE(ral.has_value());
        put("LANG.RAL", *ral);
        session().text.fallback_language_file = (tree.path() / "LANG.RAL").string();
        open_language(session());
        std::string expected = "L23\r\n" + c.shown;
        for (int i = 0; i < c.erased; ++i) expected += "\b \b";

        put("node/LONG.ASC", numbered_lines(30));
        caller_types("Y");
        EXPECT_EQ(show("LONG", {}, true), DISPLAY_SHOWN);
        const std::string sent = take_sent();
        EXPECT_NE(sent.find(expected + "L24"), std::string::npos) << ::testing::PrintToString(sent);
        close_language(session().text);
    }
}

TEST_F(DisplayFileTest, AStopKeyEndsTheDisplay) {
    // The ^W in line 5 waits a second; the caller's key comes meanwhile.
    put("node/STOP.ASC", numbered_lines(4) + "L05\x17\r\n" + numbered_lines(200));
    struct Case {
        const char* name;
        const char* key;
        std::uint8_t result;
        bool cut;
    } cases[] = {
        {"lower-case stop key", "s", 's', true},
        {"upper-case stop key", "S", 'S', true},
        {"not a stop key: dropped, the display goes on", "x", DISPLAY_SHOWN, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        begin(Caller::ansi);
        keyboard_.add_text(clock_.bios_ticks() + 5, c.key);
        EXPECT_EQ(show("STOP", "sS", false), c.result);
        const std::string sent = take_sent();
        EXPECT_NE(sent.find("L05"), std::string::npos);
        EXPECT_EQ(sent.find("L100") == std::string::npos, c.cut) << sent;
        // The stop keys are gone afterwards, and the key with them.
        EXPECT_TRUE(session().terminal.stop_keys.empty());
        EXPECT_FALSE(poll_input(session()));
    }
}

TEST_F(DisplayFileTest, DisplaysInsideDisplaysEnd) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, std::string>> files;
        const char* start;
        std::string sent;
    } cases[] = {
        {"a file that shows itself",
         {{"display/SELF.ASC", "<\x0b!SELF|>"}},
         "SELF",
         std::string(DISPLAY_NESTING_LIMIT, '<') + std::string(DISPLAY_NESTING_LIMIT, '>')},
        {"a cycle of two files", {{"display/A.ASC", "a\x0b!B|"}, {"display/B.ASC", "b\x0b!A|"}}, "A", "abababab"},
        {"a chain deeper than the limit",
         {{"display/C1.ASC", "1\x0b!C2|"},
          {"display/C2.ASC", "2\x0b!C3|"},
          {"display/C3.ASC", "3\x0b!C4|"},
          {"display/C4.ASC", "4\x0b!C5|"},
          {"display/C5.ASC", "5\x0b!C6|"},
          {"display/C6.ASC", "6\x0b!C7|"},
          {"display/C7.ASC", "7\x0b!C8|"},
          {"display/C8.ASC", "8\x0b!C9|"},
          {"display/C9.ASC", "9"}},
         "C1",
         "12345678"},
        {"a missing file inside shows nothing", {{"display/OUTER.ASC", "(\x0b!NONE|)"}}, "OUTER", "()"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        begin(Caller::ansi);
        for (const auto& [file, content] : c.files) put(file, content);
        EXPECT_EQ(show(c.start), DISPLAY_SHOWN);
        EXPECT_EQ(take_sent(), c.sent);
        EXPECT_EQ(session().display.display_depth, 0);
        EXPECT_FALSE(session().display.display_busy);
        // Started by a code in a plain write, the same file is a top-level display.
        write(std::string("\x0b!") + c.start + "|.");
        EXPECT_EQ(take_sent(), c.sent + ".");
    }
}

TEST_F(DisplayFileTest, AFileThatShowsItselfManyTimesEnds) {
    put("display/FAN.ASC", "x\x0b!FAN|\x0b!FAN|\x0b!FAN|");
    EXPECT_EQ(show("FAN"), DISPLAY_SHOWN);
    EXPECT_EQ(count_of(take_sent(), "x"), std::size_t{NESTED_DISPLAY_BUDGET} + 1);
    write("after");
    EXPECT_EQ(take_sent(), "after");
}

TEST_F(DisplayFileTest, ANestedDisplayKeepsTheOuterStopKeysAndPaging) {
    put("display/INNER.ASC", numbered_lines(30));
    put("display/OUTER.ASC", "outer\r\n\x0b!INNER|done");
    // Keys typed while output runs with stop keys armed are lost, so the
    // answer comes once the prompt waits.
    keyboard_.add_text(clock_.bios_ticks() + 1, "N");
    EXPECT_EQ(show("OUTER", "sS", true), DISPLAY_SHOWN);
    const std::string sent = take_sent();
    // The inner display pages by itself (its count starts afresh), stops at
    // "N", and the outer one goes on.
    EXPECT_EQ(count_of(sent, MORE_TEXT), 1u);
    EXPECT_EQ(sent.find("L24"), std::string::npos);
    EXPECT_NE(sent.find("done"), std::string::npos);
    EXPECT_TRUE(session().terminal.stop_keys.empty());
}

TEST_F(DisplayFileTest, UnterminatedCodesAtTheEndOfAFileDoNotSwallowWhatFollows) {
    session().system_config.config.set(config::allow_exec_code, 0);
    for (const std::string ending : {"`A1", "`", "\x0b!NAME", "\x0b]0", "\x0b[", "\x0b", "\x06",
                                     "\x18"
                                     "cmd"}) {
        SCOPED_TRACE(::testing::PrintToString(ending));
        put("node/CUT.ASC", "text" + ending);
        EXPECT_EQ(show("CUT"), DISPLAY_SHOWN);
        take_sent();
        write("after");
        EXPECT_EQ(take_sent(), "after");
        EXPECT_EQ(session().terminal.console_attr, 0x07);
    }
}

TEST_F(DisplayFileTest, ACodeTheDoorWasWritingGoesOnAfterADisplayShownMeanwhile) {
    // A hot key shows a file while the door is half-way through a colour code.
    put("node/LOCKOUT.ASC", "Sorry");
    write("`A1");
    EXPECT_EQ(show("LOCKOUT"), DISPLAY_SHOWN);
    EXPECT_EQ(take_sent(), "Sorry");
    write("4:Hi");
    EXPECT_EQ(take_sent(), "\x1b[1;33mHi");
}

TEST_F(DisplayFileTest, AnyBytesAtAllAreShownAndTheDoorGoesOn) {
    // Every byte value, then pseudo-random bytes.
    std::string binary;
    for (int round = 0; round < 4; ++round) {
        for (int b = 0; b < 256; ++b) binary += static_cast<char>(b);
    }
    std::uint32_t seed = 2463534242u;
    while (binary.size() < (1u << 16)) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        binary += static_cast<char>(seed >> 24);
    }
    // ^K X would hang up (and so end the door) rightly; this test is about
    // the door going on, so the random part has no X at all.
    for (std::size_t i = 1024; i < binary.size(); ++i) {
        if (binary[i] == 'X' || binary[i] == 'x') binary[i] = 'Y';
    }
    put("node/BINARY.DAT", binary);
    session().system_config.config.set(config::allow_exec_code, 0);
    // ^A waits for Enter and the more prompt for its keys: the caller has
    // plenty of both.
    caller_types(std::string(2000, '\r'));
    show("BINARY.DAT", {}, true);
    EXPECT_FALSE(session().display.display_busy);
    EXPECT_EQ(session().display.display_depth, 0);
    flush_input(session());
    take_sent();
    // Whatever sequence the file broke off in, plain text gets through again.
    write(std::string(600, 'z') + "\r\nEND");
    const std::string sent = take_sent();
    EXPECT_EQ(sent.substr(sent.size() - 3), "END");
}

TEST_F(DisplayFileTest, AMegabyteWithoutLineEnds) {
    std::string text;
    while (text.size() < (1u << 20)) text += "abcdefghijklmnopqrstuvwxyz";
    put("node/HUGE.ASC", text);
    EXPECT_EQ(show("HUGE"), DISPLAY_SHOWN);
    EXPECT_EQ(take_sent(), text);

    caller_types("=");
    EXPECT_EQ(show("HUGE", {}, true), DISPLAY_SHOWN);
    std::string sent = take_sent();
    EXPECT_EQ(count_of(sent, MORE_TEXT), 1u);
    // Without the prompt and its erasing, the caller got the whole file.
    std::string prompt(MORE_TEXT);
    for (int i = 0; i < 20; ++i) prompt += "\b \b";
    const std::size_t at = sent.find(prompt);
    ASSERT_NE(at, std::string::npos);
    EXPECT_GE(at, 23u * 80);
    sent.erase(at, prompt.size());
    EXPECT_EQ(sent, text);
}

}  // namespace
}  // namespace tamix
