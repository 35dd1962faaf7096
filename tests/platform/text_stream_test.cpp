/*
 * Runs the text stream functions against routines supplied by the tests, so each case can check
 * what a stream hands over and when. For output, a Recorder reached through the stream's owner
 * pointer keeps the bytes that in_out and flush take from the buffer. For input, a Source refills
 * the buffer with one scripted chunk per call. The stream holds a plain pointer to either, so that
 * object must outlive it.
 */
#include "platform/text_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamix::platform {
namespace {

// An output stream that records each hand-over of its routines; a routine
// may also write to the stream again, once, from inside the first hand-over.
struct Recorder {
    std::vector<std::string> pieces;  // what in/out and flush were handed, in order
    int flushes = 0;
    std::string nested;  // written from inside the first hand-over
    bool nesting = false;
};

Recorder& recorder_of(TextStream& s) { return *static_cast<Recorder*>(s.owner); }

std::uint16_t record_in_out(TextStream& s) {
    Recorder& r = recorder_of(s);
    const std::string taken(s.buffer, s.position);
    s.position = 0;  // taken out first, as every output routine must
    if (!taken.empty()) r.pieces.push_back(taken);
    // The inner stream_write comes back into this routine, so the flag is set and the text moved
    // out before the call; otherwise the same text would be written again and again.
    if (!r.nested.empty() && !r.nesting) {
        r.nesting = true;
        const std::string text = r.nested;
        r.nested.clear();
        stream_write(s, text);
    }
    return 0;
}

std::uint16_t record_flush(TextStream& s) {
    ++recorder_of(s).flushes;
    return record_in_out(s);
}

TextStream recording_stream(Recorder& r) {
    TextStream s;
    s.mode = StreamMode::output;
    s.in_out = record_in_out;
    s.flush = record_flush;
    s.owner = &r;
    return s;
}

struct WriteCase {
    const char* name;
    std::size_t length;
    std::vector<std::size_t> pieces;  // sizes handed over
};

TEST(TextStream, WritesGoOutInBufferSizedPiecesAndFlushAtTheEnd) {
    // The buffer holds 128 bytes, so 300 goes out as 128 + 128 + 44. The empty write lists no
    // pieces because record_in_out skips empty hand-overs, yet its flush still counts.
    const WriteCase cases[] = {
        {"empty write still flushes", 0, {}},     {"short", 5, {5}},
        {"exactly one buffer", 128, {128}},       {"one more than a buffer", 129, {128, 1}},
        {"several buffers", 300, {128, 128, 44}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        TextStream s = recording_stream(r);
        std::string text;
        // 26 does not divide 128, so the second full piece starts at 'Y' (128 % 26 = 24) and
        // swapped or repeated pieces show up in the joined text.
        for (std::size_t i = 0; i < c.length; ++i) text += static_cast<char>('A' + i % 26);
        stream_write(s, text);
        std::vector<std::size_t> sizes;
        std::string joined;
        for (const auto& p : r.pieces) {
            sizes.push_back(p.size());
            joined += p;
        }
        EXPECT_EQ(sizes, c.pieces);
        EXPECT_EQ(joined, text);
        EXPECT_EQ(r.flushes, 1);
        EXPECT_EQ(s.position, 0);
    }
}

TEST(TextStream, WriteLineEndsWithCrLfInTheSameFlush) {
    Recorder r;
    TextStream s = recording_stream(r);
    stream_write_line(s, "abc");
    ASSERT_EQ(r.pieces.size(), 1u);
    EXPECT_EQ(r.pieces[0], "abc\r\n");
    EXPECT_EQ(r.flushes, 1);
}

TEST(TextStream, NestedWriteIsFinishedBeforeTheOuterWriteGoesOn) {
    Recorder r;
    r.nested = "<nested>";
    TextStream s = recording_stream(r);
    // The 128 letters fill the buffer exactly, which forces a hand-over while "tail" is still
    // waiting to be written.
    stream_write(s, std::string(128, 'a') + "tail");
    ASSERT_EQ(r.pieces.size(), 3u);
    EXPECT_EQ(r.pieces[0], std::string(128, 'a'));
    EXPECT_EQ(r.pieces[1], "<nested>");
    EXPECT_EQ(r.pieces[2], "tail");
}

TEST(TextStream, RoutineThatLeavesItsBytesBehindDoesNotHangWrites) {
    TextStream s;
    s.mode = StreamMode::output;
    // This routine leaves position alone, so the write of 1000 bytes, more than seven buffers, has
    // to empty the buffer itself to get on.
    s.in_out = [](TextStream&) -> std::uint16_t { return 0; };
    stream_write(s, std::string(1000, 'x'));
    EXPECT_EQ(s.position, 0);
}

TEST(TextStream, OpenAndCloseRunTheRoutines) {
    static int opened = 0;
    static int closed = 0;
    opened = closed = 0;
    TextStream s;
    s.open = [](TextStream& st) -> std::uint16_t {
        ++opened;
        // The result depends on the mode, which must therefore be set before the routine runs; the
        // 7 shows that stream_open passes the result on.
        return st.mode == StreamMode::input ? 0 : 7;
    };
    s.close = [](TextStream&) -> std::uint16_t {
        ++closed;
        return 0;
    };
    EXPECT_EQ(stream_open(s, StreamMode::input), 0);
    EXPECT_EQ(stream_open(s, StreamMode::output), 7);
    EXPECT_EQ(stream_close(s), 0);
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(s.mode, StreamMode::closed);
}

// An input stream that delivers one scripted chunk per fill.
struct Source {
    std::vector<std::string> chunks;
    std::size_t next = 0;
};

// Once the chunks run out, end stays equal to position, which tells the reader that there is no
// more input. A chunk must fit in the stream's buffer.
std::uint16_t fill_from_source(TextStream& s) {
    auto& src = *static_cast<Source*>(s.owner);
    s.position = 0;
    s.end = 0;
    if (src.next < src.chunks.size()) {
        const std::string& c = src.chunks[src.next++];
        std::copy(c.begin(), c.end(), s.buffer);
        s.end = static_cast<std::uint16_t>(c.size());
    }
    return 0;
}

struct ReadCase {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
};

TEST(TextStream, ReadLineSplitsAtCrLfCrOrLf) {
    // CR LF counts as one line end, or "a\r\nb" would give an empty line between the two. The
    // closing "" in each row is a read after the input has run out.
    const ReadCase cases[] = {
        {"one line per fill", {"abc\r\n", "de\r\n"}, {"abc", "de", ""}},
        {"several lines in one fill", {"a\r\nb\rc\nd\r\n"}, {"a", "b", "c", "d", ""}},
        {"a line across two fills", {"ab", "cd\r\n"}, {"abcd", ""}},
        {"nothing to read", {}, {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Source src{c.chunks};
        TextStream s;
        s.mode = StreamMode::input;
        s.in_out = fill_from_source;
        s.owner = &src;
        for (const auto& expected : c.lines) EXPECT_EQ(stream_read_line(s), expected);
    }
}

}  // namespace
}  // namespace tamix::platform
