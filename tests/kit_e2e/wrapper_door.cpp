// A door written with the C++ wrapper, built by the fixture step against
// the installed header and library: each step tells the caller what the
// wrapper gave back, so the end-to-end tests can hold it to its word.
#include <cstdio>
#include <string>
#include <string_view>

#include <tamixkit/tamixkit.hpp>

int main(int argc, char** argv) {
    int error = 0;
    auto session = tamixkit::Session::open(argc, argv, &error);
    if (!session) return -error;  // the kit has said why; the code tells which

    // A piece of a longer text: only its own characters go out.
    const std::string_view text = "[name=`A15:]trailing";
    session->write(text.substr(0, 12));
    session->write_plain(session->user().name);
    session->write(";");

    const std::optional<int> early = session->key(100);
    session->write(early ? "early key;" : "timeout;");
    for (int i = 0; i < 2; ++i) {
        const std::optional<int> key = session->key();
        if (!key) return session->close(3);
        session->write("key=" + std::to_string(*key) + ";");
    }
    const std::optional<std::string> line = session->input(4);
    if (!line) return session->close(3);
    session->write("line=" + *line + ";");

    // A caller who hangs up here leaves no line and the session gone.
    const std::optional<std::string> last = session->input(10);
    if (!last) {
        std::fputs(session->gone() ? "gone\n" : "no line, not gone\n", stderr);
        return session->close(4);
    }
    session->log("wrapper door: " + *last);
    return session->close(*last == "quit" ? 5 : 6);
}
