/*
 * Checks how a caller's language is chosen and how prompts are then read, by writing Language.Ra
 * and .RAL files into a temporary BBS tree and opening them for real. open_language takes the
 * language number from the caller's record and opens the .RAL file that the matching language
 * record names; get_prompt then answers from that file or from the built-in defaults. The fixture
 * sends the session's output into a string and its waits into a test clock, so messages and pauses
 * can be measured without a real delay. Files have to be written before open_with_language runs,
 * and a test that opens a second time closes the first language beforehand.
 */
#include "session/caller_language.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/program_end.h"
#include "platform/text_stream.h"
#include "session/door_session.h"
#include "support/case_table.h"
#include "testing/scripted_keyboard.h"
#include "text/language.h"
#include "tools/language_files.h"

namespace tamix {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The tests compare these texts whole, so a change of wording or punctuation in the chain shows up
// here. The second one contains the default fall-back name; the test that sets another name spells
// out its own line.
constexpr std::string_view MESSAGE_TRY_LANGUAGE_1 = "Unable to use requested .RAL file. Trying language 1.";
constexpr std::string_view MESSAGE_TRY_FALLBACK = "Unable to use language 1. Trying ENGLISH.RAL";
constexpr std::string_view MESSAGE_WARNING = "WARNING: Unable to open any .RAL file. Some text may be suppressed!";

// Stands in for the stream's output routine. The owner pointer must be the address of a
// std::string, which SetUp provides. The position counts the characters waiting in the buffer; it
// goes back to 0 because the next call would otherwise append the same characters again.
std::uint16_t capture_output(platform::TextStream& stream) {
    static_cast<std::string*>(stream.owner)->append(stream.buffer, stream.position);
    stream.position = 0;
    return 0;
}

// Binary mode keeps the CR LF pairs as they are on disk. A file that cannot be opened gives an
// empty string, so a missing log shows up as a failed search and not as an error here.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each text gets its own CR LF, the last one included, so the result matches output in which every
// message ends its line.
std::string lines(std::initializer_list<std::string_view> texts) {
    std::string out;
    for (std::string_view t : texts) {
        out += t;
        out += "\r\n";
    }
    return out;
}

// A BBS tree in a fresh temporary directory: the node's start directory, the
// BBS system directory, and the current directory set to the tree's root
// (where relative .RAL names and ENGLISH.RAL are looked for).
class LanguageTest : public ::testing::Test {
public:
    void SetUp() override {
        std::random_device random;
        // Two random numbers in the name keep test processes that run side by side out of each
        // other's files.
        root_ = fs::temp_directory_path() / ("tamix-language-" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(root_ / "node");
        fs::create_directories(root_ / "sys");
        // Has to be read before the change of directory, because TearDown returns to it.
        saved_directory_ = fs::current_path();
        fs::current_path(root_);

        clock_.set_ticks(START_TICKS);
        session_.platform.clock = &clock_;
        session_.platform.keyboard = &keyboard_;  // its waits advance the clock instead of sleeping
        session_.output.mode = platform::StreamMode::output;
        session_.output.in_out = capture_output;
        session_.output.owner = &output_;
        // Both directories are stored with their closing slash, as the session expects a file name
        // to follow directly.
        session_.session.start_directory = (root_ / "node").string() + "/";
        session_.console.system_directory = (root_ / "sys").string() + "/";
        // Points the system log into the tree, where WarningGoesToTheSystemLog reads it back and
        // TearDown removes it.
        session_.system_config.config.set(config::log_file_name, (root_ / "sys" / "RA.LOG").string());
    }
    void TearDown() override {
        // The order matters on systems that refuse to delete an open file or the current
        // directory: the .RAL file is closed first, then the process leaves the tree, and then the
        // tree is removed.
        close_language(session_.text);
        fs::current_path(saved_directory_);
        fs::remove_all(root_);
    }

    void write(const fs::path& relative, std::string_view bytes) {
        // An existing file is replaced, not extended. The stream closes at the end of the
        // function, so the bytes are on disk before the test opens the file.
        std::ofstream out(root_ / relative, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    void write_ral(const fs::path& relative, const std::vector<RalPrompt>& prompts) {
        const auto bytes = ral_file_bytes(prompts);
        // A failed ASSERT leaves this helper but not the test that called it, so the test goes on
        // without the file and its later checks fail as well.
        ASSERT_TRUE(bytes.has_value());
        write(relative, *bytes);
    }
    // Language.Ra with one record per .RAL name, named "Language <n>".
    void write_languages(const fs::path& relative, const std::vector<std::string>& ral_names) {
        std::vector<LanguageRecord> records;
        // Records are numbered from 1 as the caller's language is: the second name becomes
        // "Language 2" with the text path "TEXT2".
        for (std::size_t i = 0; i < ral_names.size(); ++i) {
            records.push_back(make_language_record("Language " + std::to_string(i + 1), ral_names[i],
                                                   "TEXT" + std::to_string(i + 1)));
        }
        write(relative, language_file_bytes(records));
    }
    // A .RAL file whose prompt 1 names it, so a test sees which file is open.
    void write_tagged_ral(const fs::path& relative, std::string_view tag) {
        // The second prompt makes prompt 1 end where another prompt starts and not at the end of
        // the file.
        write_ral(relative, {{0, std::string(tag)}, {0, "second"}});
    }
    void open_with_language(std::uint8_t language) {
        // The number goes into the caller's record first, since open_language gets no language
        // argument and takes it from there.
        session_.exitinfo.set(exitinfo::language, language);
        open_language(session_);
    }
    // Reads the record again, so it shows what open_language left there: 0 becomes 1, while a
    // language that fell back keeps its number.
    std::uint8_t caller_language() const { return session_.exitinfo.get(exitinfo::language); }
    std::string ral_path(std::string_view name) const { return (root_ / name).string(); }

    fs::path root_;
    fs::path saved_directory_;
    static constexpr std::uint32_t START_TICKS = 1000;
    platform::TestClock clock_;
    // Built from clock_, so clock_ has to stay declared above it; members are initialised in the
    // order of their declaration.
    platform::ScriptedKeyboard keyboard_{clock_};
    std::string output_;
    // Holds pointers to clock_, keyboard_ and output_. Being declared last, it is destroyed first,
    // while these still exist.
    DoorSession session_;
};

// ---- Prompt lookup ------------------------------------------------------------

struct LookupCase {
    const char* name;
    // An int, so that negative numbers and numbers above the prompt count can be asked for.
    int number;
    // A std::string and not a C string, because some prompts have zero bytes inside.
    std::string expected;
    // GoogleTest finds this by name and prints the case's name in place of a dump of its bytes.
    friend void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }
};

// Prompts 1 and 2 hold only filler and take their defaults; the last prompt
// of the file ends at the end of the file.
const std::vector<RalPrompt> LOOKUP_PROMPTS = {
    {0, std::string("\0\xFF\0", 3)},            // 1
    {12, "\xFF\xFF"},                           // 2
    {0, "Plain text"},                          // 3
    {14, "Yes"},                                // 4
    {14, "Y Yes\xFF"},                          // 5
    {31, "NoBlank\xFF"},                        // 6
    {0, "Y Yes\xFF"},                           // 7
    {7, std::string("two words\0\xFF\0", 12)},  // 8
    {7, std::string("two words\0\0", 11)},      // 9
    {255, "x"},                                 // 10
    {200, std::string(255, 'z')},               // 11
    {0, std::string("in\0side", 7)},            // 12
    {0, ""},                                    // 13
    {5, "   leading blanks"},                   // 14
    {9, "the last prompt"},                     // 15
};

// Numbers 1 to 15 refer to LOOKUP_PROMPTS, higher ones to the defaults. Trailing 0x00 and 0xFF
// bytes are filler; a 0xFF among them is also the marker that moves the colour code behind the
// first blank, so "Y Yes" in colour 14 keeps its leading "Y " uncoloured. A prompt that holds
// nothing but filler takes its default without its colour. Prompt 11 shows the cut: the code for
// colour 200 has 6 characters, which leaves 249 of the 255 z's.
const LookupCase LOOKUP_CASES[] = {
    {"filler_only_gives_default", 1, "Y Yes"},
    {"filler_only_with_colour_gives_default", 2, "N No"},
    {"colour_0_adds_no_code", 3, "Plain text"},
    {"colour_goes_in_front", 4, "`A14:Yes"},
    {"marker_puts_colour_after_first_blank", 5, "Y `A14:Yes"},
    {"marker_without_blank_puts_colour_in_front", 6, "`A31:NoBlank"},
    {"marker_with_colour_0_is_only_stripped", 7, "Y Yes"},
    {"marker_inside_filler_counts", 8, "two `A7:words"},
    {"filler_without_marker", 9, "`A7:two words"},
    {"three_digit_colour", 10, "`A255:x"},
    {"colour_code_result_cut_to_255", 11, "`A200:" + std::string(249, 'z')},
    {"inner_zero_bytes_stay", 12, std::string("in\0side", 7)},
    {"empty_prompt_without_default", 13, ""},
    {"marker_absent_leading_blanks_kept", 14, "`A5:   leading blanks"},
    {"last_prompt_ends_at_file_size", 15, "`A9:the last prompt"},
    {"number_0_default_is_empty", 0, ""},
    {"negative_number", -3, ""},
    {"above_count_takes_default", 37, "Sorry, but your access to this system has been suspended by the sysop."},
    {"above_count_prompt_68", 68, "YN= Continue? [Yes/no/=]"},
    {"above_count_without_default", 72, ""},
};

class PromptLookup : public LanguageTest, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(PromptLookup, FromTheOpenRalFile) {
    write_ral("LOOKUP.RAL", LOOKUP_PROMPTS);
    write_languages("node/Language.Ra", {ral_path("LOOKUP.RAL")});
    open_with_language(1);
    // Defaults would answer some of the cases even if the file had not opened, so the count is
    // checked before the text.
    ASSERT_EQ(session_.text.prompt_count, LOOKUP_PROMPTS.size());
    EXPECT_EQ(get_prompt(session_.text, GetParam().number).str(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PromptLookup, ::testing::ValuesIn(LOOKUP_CASES), CaseName());

TEST_F(LanguageTest, PromptsAcrossPositionBoundariesReadBack) {
    // 300 prompts of varying length put starts on both sides of every
    // multiple of 256 up to about 30 KB, where the index adjustment differs.
    std::vector<RalPrompt> prompts;
    for (int k = 1; k <= 300; ++k) {
        // Every third prompt has a colour, and 258 wraps to colour 2. The one number that would
        // wrap to 0 is 256, which is not a multiple of 3. The longest text is prompt 149 or 299
        // with 10 + 149 = 159 characters, so even with a colour code nothing reaches the cut at
        // 255.
        prompts.push_back({static_cast<std::uint8_t>(k % 3 == 0 ? k % 256 : 0),
                           "prompt " + std::to_string(k) + std::string(static_cast<std::size_t>(k % 150), '.')});
    }
    write_ral("BIG.RAL", prompts);
    write_languages("node/Language.Ra", {ral_path("BIG.RAL")});
    open_with_language(1);
    ASSERT_EQ(session_.text.prompt_count, 300);
    for (int k = 1; k <= 300; ++k) {
        // Prompt numbers start at 1, vector positions at 0.
        const RalPrompt& p = prompts[static_cast<std::size_t>(k - 1)];
        const std::string expected = p.colour == 0 ? p.text : "`A" + std::to_string(p.colour) + ":" + p.text;
        // ASSERT stops at the first wrong prompt, because one wrong position could spoil hundreds
        // of prompts after it.
        ASSERT_EQ(get_prompt(session_.text, k).str(), expected) << "prompt " << k;
    }
}

TEST_F(LanguageTest, DefaultsWithoutAnyRalFile) {
    struct Case {
        const char* name;
        int number;
        std::string_view expected;
    };
    // Covers both ends of the default table, gaps inside it and numbers outside it. The texts are
    // compared exactly, runs of blanks included.
    const Case cases[] = {
        {"1, the first", 1, "Y Yes"},
        {"68, a question", 68, "YN= Continue? [Yes/no/=]"},
        {"169, a header", 169, "Name                         Line   BaudRate   Status     Location"},
        {"274, with blanks inside", 274, "Delete ending   at line #"},
        {"283, a sentence", 283, "Begin your message now. Words are wrapped automaticaly."},
        {"480, a date format", 480, "DD-Mmm-YY"},
        {"653, the last", 653, "Female"},
        {"72 has none", 72, ""},
        {"73 has none", 73, ""},
        {"473 has none", 473, ""},
        {"3 has none", 3, ""},
        {"654, past the last", 654, ""},
        {"0, before the first", 0, ""},
        {"65535, the highest", 65535, ""},
    };
    open_with_language(1);  // nothing to open anywhere
    ASSERT_EQ(session_.text.prompt_count, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(get_prompt(session_.text, c.number).view(), c.expected);
    }
}

TEST_F(LanguageTest, CloseLanguageLeavesOnlyDefaults) {
    // Differs from the default "Y Yes", so the two lookups show whether the file or the default
    // table answered.
    write_ral("ONE.RAL", {{0, "Ja Jawohl"}});
    write_languages("node/Language.Ra", {ral_path("ONE.RAL")});
    open_with_language(1);
    ASSERT_EQ(get_prompt(session_.text, 1).view(), "Ja Jawohl");

    close_language(session_.text);
    EXPECT_EQ(session_.text.prompt_count, 0);
    EXPECT_FALSE(session_.text.ral_file.is_open());
    EXPECT_EQ(get_prompt(session_.text, 1).view(), "Y Yes");
    close_language(session_.text);  // a second close is harmless
}

TEST_F(LanguageTest, RalFileIsHeldAgainstWriters) {
    write_ral("ONE.RAL", {{0, "Ja Jawohl"}});
    write_languages("node/Language.Ra", {ral_path("ONE.RAL")});
    open_with_language(1);
    ASSERT_TRUE(session_.text.ral_file.is_open());

    platform::DosFile writer;
    // The writer itself denies nothing to others, so the refusal comes from the way the session
    // holds the file. The reader below gets in, which shows that the session shuts out writing but
    // not reading.
    EXPECT_NE(writer.open(ral_path("ONE.RAL"), platform::OPEN_READ_WRITE | platform::SHARE_DENY_NONE),
              platform::DOS_OK);
    platform::DosFile reader;
    EXPECT_EQ(reader.open(ral_path("ONE.RAL"), platform::OPEN_READ | platform::SHARE_DENY_NONE), platform::DOS_OK);
}

// ---- Choosing the language ----------------------------------------------------

TEST_F(LanguageTest, RequestedLanguageIsUsedSilently) {
    write_tagged_ral("one.ral", "language one");
    write_tagged_ral("two.ral", "language two");
    write_languages("node/Language.Ra", {ral_path("one.ral"), ral_path("two.ral")});
    // The second of two records is asked for, so a mix-up between counting from 0 and from 1 would
    // open the wrong file or none.
    open_with_language(2);

    EXPECT_EQ(output_, "");
    EXPECT_EQ(caller_language(), 2);
    EXPECT_EQ(get_prompt(session_.text, 1).view(), "language two");
    EXPECT_EQ(session_.text.current_language.get(language_record::name).view(), "Language 2");
    EXPECT_EQ(session_.text.current_language.get(language_record::text_path).view(), "TEXT2");
    EXPECT_EQ(clock_.bios_ticks(), START_TICKS) << "no wait";
}

TEST_F(LanguageTest, LanguageZeroIsLanguageOne) {
    write_tagged_ral("one.ral", "language one");
    write_languages("node/Language.Ra", {ral_path("one.ral")});
    open_with_language(0);

    EXPECT_EQ(output_, "");
    // The 0 is replaced in the caller's record too. In the fall-back chain, by contrast, the
    // requested number stays.
    EXPECT_EQ(caller_language(), 1);
    EXPECT_EQ(get_prompt(session_.text, 1).view(), "language one");
}

TEST_F(LanguageTest, RelativeRalNameIsTakenFromTheCurrentDirectory) {
    write_tagged_ral("Rel.RAL", "relative");
    // The file on disk is "Rel.RAL", so this also shows that letter case does not matter when the
    // name is looked up.
    write_languages("node/Language.Ra", {"REL.RAL"});
    open_with_language(1);

    EXPECT_EQ(output_, "");
    EXPECT_EQ(get_prompt(session_.text, 1).view(), "relative");
}

TEST_F(LanguageTest, StartDirectoryLanguageListComesBeforeTheSystemOne) {
    write_tagged_ral("node.ral", "node list");
    write_tagged_ral("sys.ral", "system list");
    write_languages("sys/Language.Ra", {ral_path("sys.ral")});
    open_with_language(1);
    EXPECT_EQ(get_prompt(session_.text, 1).view(), "system list");

    // The first language still holds sys.ral, so it is closed before the next one is opened.
    close_language(session_.text);
    // The upper-case name must be found as readily as "Language.Ra". The list in sys is still
    // there, so the result shows which directory is looked at first.
    write_languages("node/LANGUAGE.RA", {ral_path("node.ral")});
    open_with_language(1);
    EXPECT_EQ(get_prompt(session_.text, 1).view(), "node list");
    EXPECT_EQ(output_, "");
}

// The fall-back chain: what each kind of failure writes, which file ends up
// open, the caller's language afterwards (the fall-back file never takes
// the caller's own away), and how many one-second waits ran.
struct ChainCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything and work
    // through the fixture they are given.
    void (*setup)(LanguageTest& test);
    std::uint8_t requested;
    std::string expected_output;
    std::string expected_prompt_1;  // shows which .RAL file is open
    std::uint8_t expected_language;
    // The line about language 1 and the final warning each come with one wait; the line about
    // ENGLISH.RAL adds none.
    int expected_waits;
    friend void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }
};

class FallbackChain : public LanguageTest, public ::testing::WithParamInterface<ChainCase> {};

const ChainCase CHAIN_CASES[] = {
    {"beyond_the_last_record_falls_back_to_language_1",
     [](LanguageTest& t) {
         auto& f = t;
         f.write_tagged_ral("one.ral", "language one");
         // Two records exist and language 3 is requested, the first number past the end of the
         // list.
         f.write_languages("node/Language.Ra", {f.ral_path("one.ral"), f.ral_path("one.ral")});
     },
     3, lines({MESSAGE_TRY_LANGUAGE_1}), "language one", 3, 1},
    {"missing_ral_file_falls_back_to_language_1",
     [](LanguageTest& t) {
         auto& f = t;
         f.write_tagged_ral("one.ral", "language one");
         f.write_languages("node/Language.Ra", {f.ral_path("one.ral"), f.ral_path("missing.ral")});
     },
     2, lines({MESSAGE_TRY_LANGUAGE_1}), "language one", 2, 1},
    {"empty_ral_name_falls_back_to_language_1",
     [](LanguageTest& t) {
         auto& f = t;
         f.write_tagged_ral("one.ral", "language one");
         f.write_languages("node/Language.Ra", {f.ral_path("one.ral"), ""});
     },
     2, lines({MESSAGE_TRY_LANGUAGE_1}), "language one", 2, 1},
    {"ral_name_of_a_directory_falls_back_to_language_1",
     [](LanguageTest& t) {
         auto& f = t;
         f.write_tagged_ral("one.ral", "language one");
         // The path exists but is the node directory, so finding the name is not enough: the open
         // has to succeed.
         f.write_languages("node/Language.Ra", {f.ral_path("one.ral"), f.ral_path("node")});
     },
     2, lines({MESSAGE_TRY_LANGUAGE_1}), "language one", 2, 1},
    {"failing_language_1_is_tried_twice_then_english",
     [](LanguageTest& t) {
         auto& f = t;
         f.write_tagged_ral("ENGLISH.RAL", "fall-back file");
         // Language 1 is itself the requested one. It fails, is announced and tried again, and
         // after that the fall-back file is used.
         f.write_languages("node/Language.Ra", {f.ral_path("missing.ral")});
     },
     1, lines({MESSAGE_TRY_LANGUAGE_1, MESSAGE_TRY_FALLBACK}), "fall-back file", 1, 1},
    {"fallback_name_matches_without_regard_to_case",
     [](LanguageTest& t) { t.write_tagged_ral("english.ral", "lower case"); }, 4,
     lines({MESSAGE_TRY_LANGUAGE_1, MESSAGE_TRY_FALLBACK}), "lower case", 4, 1},
    {"no_language_list_and_no_english_warns", [](LanguageTest&) {}, 1,
     lines({MESSAGE_TRY_LANGUAGE_1, MESSAGE_TRY_FALLBACK, MESSAGE_WARNING}), "Y Yes", 1, 2},
    {"empty_language_list_counts_as_no_record",
     [](LanguageTest& t) {
         auto& f = t;
         f.write_tagged_ral("ENGLISH.RAL", "fall-back file");
         f.write("node/Language.Ra", "");
     },
     1, lines({MESSAGE_TRY_LANGUAGE_1, MESSAGE_TRY_FALLBACK}), "fall-back file", 1, 1},
    {"truncated_record_does_not_count",
     [](LanguageTest& t) {
         auto& f = t;
         f.write_tagged_ral("one.ral", "language one");
         const LanguageRecord records[] = {make_language_record("One", f.ral_path("one.ral")),
                                           make_language_record("Two", f.ral_path("one.ral"))};
         // The first record is complete and the second stops after 300 bytes. Language 2 therefore
         // counts as absent, although its beginning could be read, and language 1 still works.
         f.write("node/Language.Ra", language_file_bytes(records).substr(0, LANGUAGE_RECORD_SIZE + 300));
     },
     2, lines({MESSAGE_TRY_LANGUAGE_1}), "language one", 2, 1},
    {"garbage_language_list_passes_to_the_warning",
     [](LanguageTest& t) {
         auto& f = t;
         // Exactly three records long, so records 1 and 2 can be read in full and it is their
         // contents that fail.
         std::string garbage(3 * LANGUAGE_RECORD_SIZE, '\xFF');
         f.write("node/Language.Ra", garbage);
     },
     2, lines({MESSAGE_TRY_LANGUAGE_1, MESSAGE_TRY_FALLBACK, MESSAGE_WARNING}), "Y Yes", 2, 2},
};

TEST_P(FallbackChain, MessagesFileAndLanguage) {
    const ChainCase& c = GetParam();
    // The files have to exist before open_with_language looks for them.
    c.setup(*this);
    open_with_language(c.requested);

    EXPECT_EQ(output_, c.expected_output);
    EXPECT_EQ(get_prompt(session_.text, 1).view(), c.expected_prompt_1);
    EXPECT_EQ(caller_language(), c.expected_language);
    // Each wait of 1000 ms moves the test clock by 18 ticks (55 ms each).
    const std::uint32_t ticks = clock_.bios_ticks() - START_TICKS;
    const auto waits = static_cast<std::uint32_t>(c.expected_waits);
    EXPECT_GE(ticks, 18u * waits);
    // A wait of 1000 ms is 18.18 ticks, so one wait gives 18 or 19 and two give 36 or 37. With
    // this upper limit a single wait too many fails the test.
    EXPECT_LE(ticks, 18u * waits + 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, FallbackChain, ::testing::ValuesIn(CHAIN_CASES), CaseName());

TEST_F(LanguageTest, FallbackSetsTheDefaultLanguageRecord) {
    write_tagged_ral("ENGLISH.RAL", "fall-back file");
    // Language 1 is read (and kept) but its file is missing.
    write_languages("node/Language.Ra", {ral_path("missing.ral")});
    open_with_language(1);

    const LanguageRecord& language = session_.text.current_language;
    // The name and the file name now describe the fall-back file, while TEXT1 shows that the text
    // path still comes from language 1's record.
    EXPECT_EQ(language.get(language_record::name).view(), "Default");
    EXPECT_EQ(language.get(language_record::ral_file_name).view(), "ENGLISH.RAL");
    EXPECT_EQ(language.get(language_record::text_path).view(), "TEXT1");
}

TEST_F(LanguageTest, FallbackNameIsStrippedAndAnEmptyOneWarns) {
    write_tagged_ral("ENGLISH.RAL", "fall-back file");
    // The message shows the name with its blanks, while the file is opened under the name without
    // them.
    session_.text.fallback_language_file = "  ENGLISH.RAL ";
    open_with_language(1);
    EXPECT_EQ(output_, lines({MESSAGE_TRY_LANGUAGE_1, "Unable to use language 1. Trying   ENGLISH.RAL "}));
    EXPECT_EQ(get_prompt(session_.text, 1).view(), "fall-back file");

    close_language(session_.text);
    output_.clear();
    // ENGLISH.RAL is still in the tree, so the warning shows that an empty name is not replaced by
    // the default one.
    session_.text.fallback_language_file = "";
    open_with_language(1);
    EXPECT_EQ(output_, lines({MESSAGE_TRY_LANGUAGE_1, "Unable to use language 1. Trying ", MESSAGE_WARNING}));
    EXPECT_EQ(session_.text.prompt_count, 0);
}

TEST_F(LanguageTest, WarningGoesToTheSystemLog) {
    open_with_language(1);
    const std::string log = read_file(root_ / "sys" / "RA.LOG");
    EXPECT_NE(log.find(std::string(MESSAGE_WARNING) + "\r\n"), std::string::npos) << log;
}

// ---- Damaged .RAL files ------------------------------------------------------

std::string words(std::initializer_list<std::uint16_t> values) {
    std::string out;
    for (std::uint16_t v : values) {
        // The low byte goes first, as .RAL files store their words: words({1, 4}) gives the bytes
        // 01 00 04 00.
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>(v >> 8);
    }
    return out;
}

// The bytes are a count word, one index word for each prompt, and then the prompts, each a colour
// byte followed by its text.
struct DamagedCase {
    const char* name;
    std::string bytes;
    std::uint16_t expected_count;
    int number;
    std::string expected;
    friend void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }
};

// A prompt's length is the next start minus its own start minus 1 for the colour byte, taken
// modulo 256. Equal starts of 6 give -1, so 255 bytes, of which 251 fit behind the 4-character
// colour code. The last prompt is measured against the file size: 305 - 4 - 1 = 300, which becomes
// 44. Where the start or the text lies beyond the file, the default answers.
const DamagedCase DAMAGED_CASES[] = {
    {"empty_file", "", 0, 1, "Y Yes"},
    {"one_byte", "\x05", 0, 2, "N No"},
    {"zero_count", words({0, 6}) + "\0x"s, 0, 1, "Y Yes"},
    {"count_beyond_the_index", words({100}), 100, 1, "Y Yes"},
    {"huge_count_prompt_68", words({0xFFFF, 6}), 0xFFFF, 68, "YN= Continue? [Yes/no/=]"},
    {"index_word_past_the_end", words({2, 0x7000, 0x7010}) + "\0xyz"s, 2, 1, "Y Yes"},
    {"last_prompt_starting_past_the_end", words({1, 0x00F0}) + "\0xyz"s, 1, 1, "Y Yes"},
    // Prompt 1 runs from 10 to 5: its length wraps to 250 bytes, past the end.
    {"next_word_before_start_wraps_past_the_end", words({2, 10, 5}) + "....\0xyz"s, 2, 1, "Y Yes"},
    {"equal_words_wrap_to_255_bytes", words({2, 6, 6}) + "\x03" + std::string(300, 'w'), 2, 1,
     "`A3:" + std::string(251, 'w')},
    // 300 text bytes after the colour: the length is taken modulo 256.
    {"last_prompt_longer_than_255_bytes", words({1, 4}) + "\0"s + std::string(300, 'q'), 1, 1,
     std::string(300 % 256, 'q')},
    {"truncated_text", words({2, 6, 20}) + "\0sho"s, 2, 1, "Y Yes"},
};

class DamagedRal : public LanguageTest, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedRal, GivesDefaultsNotACrash) {
    const DamagedCase& c = GetParam();
    write("BAD.RAL", c.bytes);
    write_languages("node/Language.Ra", {ral_path("BAD.RAL")});
    open_with_language(1);

    // Damage inside a .RAL file is no reason to fall back: no message appears even when the file
    // is empty.
    EXPECT_EQ(output_, "");
    EXPECT_EQ(session_.text.prompt_count, c.expected_count);
    // A file that yields no prompts is not kept open.
    EXPECT_EQ(session_.text.ral_file.is_open(), c.expected_count != 0);
    EXPECT_EQ(get_prompt(session_.text, c.number).str(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedRal, ::testing::ValuesIn(DAMAGED_CASES), CaseName());

TEST_F(LanguageTest, GarbageRalFileNeverFailsALookup) {
    // The fixed seed makes this generator produce the same bytes on every run, so a failure can be
    // repeated.
    std::mt19937 random(5);
    std::string garbage(4000, '\0');
    for (char& ch : garbage) ch = static_cast<char>(random());
    garbage[0] = '\xFF';
    garbage[1] = '\x7F';  // 32767 prompts claimed
    write("GARBAGE.RAL", garbage);
    write_languages("node/Language.Ra", {ral_path("GARBAGE.RAL")});
    open_with_language(1);
    ASSERT_EQ(session_.text.prompt_count, 0x7FFF);

    int from_file = 0;
    // Starts below 0 and runs two past 0x7FFF, so both sides of the valid range are covered along
    // with every claimed prompt.
    for (int number = -1; number <= 0x8001; ++number) {
        const Text prompt = get_prompt(session_.text, number);
        // A lookup that differs from its default must have taken its text from the file. Without
        // this count the test would also pass if each lookup simply gave up.
        if (prompt.view() != default_prompt(number)) ++from_file;
    }
    // Index words inside the 4000 bytes point back into it often enough.
    EXPECT_GT(from_file, 0);
}

}  // namespace
}  // namespace tamix
