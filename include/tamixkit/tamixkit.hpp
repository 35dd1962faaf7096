// tamixkit for C++: the C interface of tamixkit.h in a session object that
// closes itself, with std::string_view text and std::optional results.
// Header only; link the same library as a C door.
//
//     int main(int argc, char** argv) {
//         auto session = tamixkit::Session::open(argc, argv);
//         if (!session) return 1;  // the kit has said why on standard error
//         session->write("`A14:Hello, ");
//         session->write_plain(session->user().name);
//         if (auto line = session->input(40)) session->log("said " + *line);
//         return session->close(0);
//     }
#ifndef TAMIXKIT_TAMIXKIT_HPP
#define TAMIXKIT_TAMIXKIT_HPP

#include <tamixkit/tamixkit.h>

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamixkit {

class Session {
public:
    // Opens the session from the program's arguments; nullopt when it
    // cannot start (the kit has printed why), the TK_E code in *error.
    static std::optional<Session> open(int argc, char** argv, int* error = nullptr) {
        tk_session* session = nullptr;
        const int result = tk_open(argc, argv, &session);
        if (error != nullptr) *error = result;
        if (result != TK_OK) return std::nullopt;
        return Session(session);
    }

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    Session(Session&& other) noexcept : session_(std::exchange(other.session_, nullptr)), gone_(other.gone_) {}
    Session& operator=(Session&& other) noexcept {
        if (this != &other) {
            close(0);
            session_ = std::exchange(other.session_, nullptr);
            gone_ = other.gone_;
        }
        return *this;
    }
    // A session not closed by close() is closed here with exit code 0; the
    // code tk_close gives is then lost, so a door returns close()'s.
    ~Session() { close(0); }

    // Ends the session; the code the door should exit with. Later calls
    // return TK_ERROR (close() itself returns exit_code again).
    int close(int exit_code) {
        if (session_ == nullptr) return exit_code;
        return tk_close(std::exchange(session_, nullptr), exit_code);
    }

    const tk_user& user() const { return *tk_user_info(session_); }
    tk_session* get() const { return session_; }
    // True once a call found the caller gone (or the session ended).
    bool gone() const { return gone_; }

    // Text with the kit's codes, as tk_write takes it.
    int write(std::string_view text) { return note(tk_write(session_, text.data(), text.size())); }
    // Text from outside the door shown as data, as tk_write_plain shows it.
    int write_plain(std::string_view text) { return note(tk_write_plain(session_, text.data(), text.size())); }

    // The next key, or nullopt when none came within timeout_ms (negative:
    // wait for ever) or the caller is gone (gone() tells which).
    std::optional<int> key(int timeout_ms = -1) {
        const int key = note(tk_key(session_, timeout_ms));
        if (key < 0) return std::nullopt;
        return key;
    }

    // A line of at most max_length characters, or nullopt once the caller
    // is gone.
    std::optional<std::string> input(std::size_t max_length, unsigned flags = 0) {
        std::string line(max_length + 1, '\0');
        const int length = note(tk_input(session_, line.data(), line.size(), flags));
        if (length < 0) return std::nullopt;
        line.resize(static_cast<std::size_t>(length));
        return line;
    }

    int display(const std::string& name) { return note(tk_display(session_, name.c_str())); }

    int log(std::string_view line) {
        return tk_log(session_, "%.*s", static_cast<int>(line.size()), line.data());
    }

    // Runs argv[0] with the caller's line; its exit status, or a TK_ code.
    int run(std::initializer_list<std::string> argv) {
        std::vector<std::string> words(argv);
        std::vector<char*> pointers;
        for (std::string& word : words) pointers.push_back(word.data());
        pointers.push_back(nullptr);
        return note(tk_run(session_, pointers.data()));
    }

private:
    explicit Session(tk_session* session) : session_(session) {}
    int note(int result) {
        if (result == TK_HANGUP) gone_ = true;
        return result;
    }

    tk_session* session_ = nullptr;
    bool gone_ = false;
};

}  // namespace tamixkit

#endif  // TAMIXKIT_TAMIXKIT_HPP
