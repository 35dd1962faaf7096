// Records what the door's output path produces, so that a change to the path
// can be checked byte for byte against the tree before it: each run starts
// the whole door on the test platform in the sample BBS (caller of a given
// kind, status line on or off, files and node messages in place, the
// sysop's keys scripted), writes a text in pieces of a given size, and
// writes into DIR/<run> the bytes the caller received, the plain copy of the
// local screen, the bells, and the screen memory with the cursor.
//
// Besides the runs below, every seed of the fuzz corpora of the expander,
// the display files and the local interpreter is written to each kind of
// caller.
//
// Usage: output_record DIR [CORPUS_DIR]
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/text_stream.h"
#include "session/display_file.h"
#include "session/hot_keys.h"
#include "session/session_start.h"
#include "text/exitinfo_record.h"

using namespace tamix;
namespace fs = std::filesystem;

namespace {

// One scripted key of the sysop. A key without a character has ch at 0 and is known by its scan
// code alone, as in the hotkeys runs.
struct Key {
    std::uint32_t tick;
    std::uint8_t ch;
    std::uint8_t scan;
};

// Fields left at their defaults switch their part off: an empty string puts no file in place and
// queues no keys. The name becomes the base of the output files, so two runs with one name would
// overwrite each other.
struct Run {
    std::string name;
    fuzz::Caller caller = fuzz::Caller::ansi;
    bool status_line = true;
    std::string text;           // written through standard output after start-up
    std::size_t piece = 0;      // 0: the whole text in one write
    std::string node_messages;  // NODE1.RA when not empty
    std::string display_file;   // NODE1/SHOW.ANS, shown with stop keys when not empty
    std::string caller_keys;    // typed by the caller
    std::vector<Key> sysop_keys;
};

// The run under way, for the main sequence (a plain procedure), and the
// local screen as the run left it, before the exit path.
const Run* current = nullptr;
std::string screen_at_end;

// Gives the raw screen memory row by row, without line ends, then a text line with the cursor,
// column before row.
std::string screen_of(const platform::Console& console) {
    const auto& memory = console.screen();
    std::string cells;
    for (int r = 0; r < platform::SCREEN_ROWS; ++r)
        cells.append(reinterpret_cast<const char*>(memory.row(r)), platform::SCREEN_ROW_BYTES);
    return cells + "\ncursor " + std::to_string(console.screen_column()) + "," + std::to_string(console.screen_row()) +
           "\n";
}

// Passed to fuzz::run_door, which hands over nothing but the session, so the run comes in through
// current and the screen goes out through screen_at_end. record must set current first.
void run_main(DoorSession& session) {
    door_start(session);
    const Run& r = *current;
    if (!r.display_file.empty()) display_file(session, "SHOW", "sS", true);
    // A text of 20 bytes at piece 7 goes out as 7, 7 and 6, since substr cuts the last one short.
    // Piece 0 takes the whole length, and the floor of 1 keeps the step above zero for empty text,
    // where the loop writes nothing.
    const std::size_t piece = r.piece == 0 ? std::max<std::size_t>(r.text.size(), 1) : r.piece;
    for (std::size_t i = 0; i < r.text.size(); i += piece)
        platform::stream_write(session.output, std::string_view(r.text).substr(i, piece));
    platform::stream_flush(session.output);
    screen_at_end = screen_of(*session.platform.console);
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Fills the shared sample tree for this run, plays the door and saves the results. The optional
// files are put only when a run has them, so their absence otherwise rests on the reset at the
// start.
void record(const Run& r, const fs::path& dir) {
    fuzz::SampleTree& tree = fuzz::SampleTree::instance();
    tree.reset();
    std::string exitinfo_bytes = tree.read("NODE1/EXITINFO.BBS");
    // These are references into the string, so the edits below change exitinfo_bytes itself; they
    // hold as long as the string is not resized.
    auto& attributes = exitinfo_bytes[exitinfo::attributes.offset];
    auto& attributes_2 = exitinfo_bytes[exitinfo::attributes_2.offset];
    // Each bit is set or cleared outright, whatever the sample file holds: 0x48 stays 0x48 for an
    // ansi caller and becomes 0x40 for the others. A plain caller ends with both bits off.
    attributes = static_cast<char>(r.caller == fuzz::Caller::ansi ? (attributes | 0x08) : (attributes & ~0x08));
    attributes_2 = static_cast<char>(r.caller == fuzz::Caller::avatar ? (attributes_2 | 0x02) : (attributes_2 & ~0x02));
    exitinfo_bytes[exitinfo::status_page.offset] = static_cast<char>(r.status_line ? 1 : STATUS_PAGE_OFF);
    exitinfo_bytes[exitinfo::screen_length.offset] = 0;
    tree.put("NODE1/EXITINFO.BBS", exitinfo_bytes);
    if (!r.node_messages.empty()) tree.put("NODE1.RA", r.node_messages);
    // The same bytes go under all three extensions, so what is shown does not depend on which one
    // the door picks.
    if (!r.display_file.empty())
        for (const char* name : {"NODE1/SHOW.ANS", "NODE1/SHOW.AVT", "NODE1/SHOW.ASC"}) tree.put(name, r.display_file);
    tree.put("NODE1/NESTED.ANS",
             "\x0b[1E"
             "nested `F12:file\x0b[07\r\n\x17"
             "after a second\r\n");

    fuzz::FuzzSession fs;
    if (!r.caller_keys.empty()) fs.fossil.add_input(r.caller_keys);
    for (const Key& k : r.sysop_keys) fs.keyboard.add_key(k.tick, platform::PcKey{k.ch, k.scan});
    current = &r;
    // A run that ends before run_main's last line then records an empty first snapshot instead of
    // the one from the run before.
    screen_at_end.clear();
    const int code = fuzz::run_door(fs, run_main);

    // Here fs::path is still std::filesystem, although the local session is also named fs: a name
    // before :: is looked up among namespaces and types only.
    const fs::path base = dir / r.name;
    write_file(base.string() + ".caller", fs.fossil.sent());
    write_file(base.string() + ".copy", fs.console.echoed);
    // Two snapshots follow each other, one from the end of run_main and one taken after the door
    // has ended, so what the exit path changed can be told from what the text did.
    write_file(base.string() + ".screen", screen_at_end + screen_of(fs.console) + "bells " +
                                              std::to_string(fs.console.bells) + " exit " + std::to_string(code) +
                                              "\n");
}

const char* caller_name(fuzz::Caller c) {
    switch (c) {
    case fuzz::Caller::plain: return "plain";
    case fuzz::Caller::ansi: return "ansi";
    case fuzz::Caller::avatar: return "avatar";
    }
    return "?";
}

// Each caller kind and status line setting gets 20 runs: five texts at three piece sizes, plus
// five single ones. The names combine the values that vary, which keeps them distinct.
std::vector<Run> runs() {
    const std::string plain_text =
        "The quick brown fox jumps over the lazy dog.\r\nSecond line with more words in it\r\n"
        "a very long line that goes past the right edge of the screen and wraps onto the next row of it "
        "and then some more\r\n\tTab\bBack\rReturn\n";
    const std::string ansi =
        "\x1b[2J\x1b[1;33mYellow\x1b[0m \x1b[5;10Hat 10,5\x1b[s\x1b[3Bdown\x1b[u back\x1b[K\x1b[44;37m blue "
        "\x1b[2;3;4;5m\x1b[10C\x1b[2Dx\x1b[A\x1b[J\x1b[0m\r\n";
    // A hex escape swallows every hex digit after it, so the literals are split where the text
    // goes on with one: unsplit, \x1e before attr would be read as \x1ea.
    const std::string avatar =
        "\x16\x01\x1e"
        "attr\x16\x02"
        "blink\x16\x08\x05\x0a"
        "goto\x16\x07\x16\x03\x16\x04\x16\x05\x16\x06\x19"
        "A\x08\x16\x19\x03"
        "ab\x04\x16\x09"
        "ins\x16\x0a\x01\x02\x03\x04\x05\x16\x0b\x02\x02\x02\x02\x02\x16\x0c\x1e\x04\x06\x16\x0d\x1f"
        "X\x03\x03\x16\x0e\x16\x01\x07\x0c"
        "ff\r\n";
    const std::string backquote =
        "`A14:yellow`A7: `F12:red`B1:on blue`H:high`L:low``quote `costs 10 `X5:x5`Y+2:down`G10,5:at`G-1,+1:rel"
        "`D65,10:`D66:`E:`X99:`Y0:edge\r\n`S:after clear\r\n";
    const std::string centred = "`C:A centred line `A14:in colour\r\nnot centred\r\n";
    const std::string codes =
        "\x06"
        "A \x06"
        "B \x06W \x0b[1F bright \x0b[07 \x0b\\\x0b]001\x07 bell \x1a z \x0c cleared\r\n"
        "\x0b!NESTED|after nested\r\n\x17 waited\r\n";
    const std::string enter_wait = "before\x01 after enter\r\n";
    // Ends in a file code with no closing bar. The node runs append plain_text, which has no bar
    // either, so the code stays open to the end of the message.
    const std::string untrusted =
        "msg \x0b!NESTED| \x18/bin/true|\x06"
        "A`A12:red\x0b[0Ecol\x01 after\r\n`D23,2:`D1,1:repeats \x0bX no hang-up\r\n"
        "\x16\x19\x02\x0b!\x02NESTED|\x0b!unfinished";

    std::vector<Run> all;
    // The returned reference points into all and lasts until the next push_back, which may move
    // the elements; set extra fields before adding another run.
    const auto add = [&all](std::string name, fuzz::Caller c, bool status, std::string text,
                            std::size_t piece) -> Run& {
        Run r;
        r.name = std::move(name);
        r.caller = c;
        r.status_line = status;
        r.text = std::move(text);
        r.piece = piece;
        all.push_back(std::move(r));
        return all.back();
    };
    for (const fuzz::Caller c : fuzz::ALL_CALLERS) {
        const std::string k = caller_name(c);
        for (const bool status : {true, false}) {
            const std::string s = status ? "-status" : "-nostatus";
            // Size 1 splits every code of several bytes across writes, and 7 cuts at changing
            // places, so the door must keep its state between writes.
            for (const std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
                const std::string p = "-piece" + std::to_string(piece);
                add("plain-" + k + s + p, c, status, plain_text, piece);
                add("ansi-" + k + s + p, c, status, ansi, piece);
                add("avatar-" + k + s + p, c, status, avatar, piece);
                add("backquote-" + k + s + p, c, status, backquote, piece);
                add("codes-" + k + s + p, c, status, codes, piece);
            }
            add("centred-" + k + s, c, status, centred, 0);
            add("enter-" + k + s, c, status, enter_wait, 3).caller_keys = "\r";
            Run& node = add("node-" + k + s, c, status, "own text \x0b!NESTED|\r\n", 0);
            node.node_messages = untrusted + "\r\n" + plain_text;
            node.caller_keys = "\r\r\r";
            add("display-" + k + s, c, status, "", 0).display_file = ansi + avatar + backquote + codes + plain_text;
            add("hotkeys-" + k + s, c, status, plain_text + ansi + plain_text, 5).sysop_keys = {
                {0, 0, hot_key::ALT_N}, {0, 0, hot_key::UP}, {0, 0, 0x3C}};
        }
    }
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: output_record DIR [CORPUS_DIR]\n");
        return 2;
    }
    const fs::path dir = argv[1];
    fs::create_directories(dir);
    for (const Run& r : runs()) record(r, dir);
    if (argc > 2) {
        for (const char* target : {"control_codes", "display_file", "local_interpreter"}) {
            const fs::path corpus = fs::path(argv[2]) / target;
            if (!fs::is_directory(corpus)) continue;
            // The iterator's order is unspecified, which does not matter because the output names
            // come from the seed's file name and not from a counter.
            for (const auto& entry : fs::directory_iterator(corpus)) {
                const std::string seed = slurp(entry.path());
                for (const fuzz::Caller c : fuzz::ALL_CALLERS) {
                    Run r;
                    r.name = std::string(target) + "-" + entry.path().filename().string() + "-" + caller_name(c);
                    r.caller = c;
                    r.caller_keys = std::string(64, '\r');
                    if (std::string_view(target) == "display_file") {
                        r.display_file = seed;
                    } else {
                        r.text = seed;
                        // The piece size comes from the seed itself, so a seed is cut the same way
                        // in every recording. The low four bits plus 1 give 1 to 16: a first byte
                        // of 'A' (0x41) gives 2.
                        r.piece = seed.empty() ? 0 : (static_cast<std::uint8_t>(seed[0]) & 0x0F) + 1u;
                    }
                    fuzz::confine_embedded_names(r.text);
                    fuzz::confine_embedded_names(r.display_file);
                    record(r, dir);
                }
            }
        }
    }
    return 0;
}
