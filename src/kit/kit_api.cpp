// The C interface: each call a thin wrapper over the kit's procedures that
// lets no exception out. The session's own end (platform::ProgramEnd) becomes
// the end of the kit's session and TK_HANGUP; anything else thrown is
// TK_ERROR (TK_ESTART in tk_open).
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>

#include "kit/kit_call.h"
#include "platform/local/sysop_terminal.h"
#include "platform/posix_platform.h"
#include "platform/termination_signals.h"
#include "platform/text_stream.h"

namespace {

using tamix::kit::KitSession;

// One session per process: the signals, the terminal and the standard
// streams are the process's. This is the one thing the kit keeps outside a
// session, so that a second tk_open can be refused.
std::atomic<bool> session_open{false};

// The one-line reason on standard error; a control character in it (a file
// name's, say) cannot break the line.
void report(const std::string& why) {
    std::string line = "tamixkit: " + why;
    for (char& ch : line)
        if (static_cast<unsigned char>(ch) < 32 || ch == 127) ch = '?';
    line += '\n';
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

// The text of a printf-style call; nothing when the format is broken or
// there is no memory for the text.
std::optional<std::string> formatted(const char* format, std::va_list args) {
    try {
        return tamix::kit::format_text(format, args);
    } catch (...) {
        return std::nullopt;
    }
}

int start(int argc, char** argv, tk_session** out) {
    std::string why;
    tamix::kit::KitOptions options;
    if (const int rc = tamix::kit::parse_kit_options(argc, argv, options, why); rc != TK_OK) {
        report(why);
        return rc;
    }
    tamix::kit::KitStart prepared;
    if (const int rc = tamix::kit::prepare_kit_start(options, tamix::platform::environment_setting, prepared, why);
        rc != TK_OK) {
        report(why);
        return rc;
    }
    auto handle = std::make_unique<tk_session>();
    handle->session = std::make_unique<KitSession>();
    KitSession& session = *handle->session;
    session.handle = handle.get();
    handle->signals = std::make_unique<tamix::platform::ScopedTerminationHandlers>();
    handle->machine = std::make_unique<tamix::platform::PosixPlatform>(prepared.ports);
    session.platform = handle->machine->services();
    session.platform.console->use_attribute(session.terminal.console_attr);
    tamix::platform::bind_to_console(session.output, *session.platform.console);
    if (const int rc = tamix::kit::start_kit_session(session, prepared, why); rc != TK_OK) {
        // The terminal given back before the reason is written on it.
        tamix::platform::sysop_terminal_close(session.platform);
        report(why);
        return rc;
    }
    *out = handle.release();
    return TK_OK;
}

}  // namespace

extern "C" {

int tk_open(int argc, char** argv, tk_session** session) {
    if (session == nullptr) {
        report("tk_open needs somewhere to put the session");
        return TK_ESTART;
    }
    *session = nullptr;
    if (session_open.exchange(true)) {
        report("a session is open already: one session per process");
        return TK_ESTART;
    }
    int rc = TK_ESTART;
    try {
        rc = start(argc, argv, session);
    } catch (const std::bad_alloc&) {
        report("out of memory");
    } catch (const tamix::platform::ProgramEnd&) {
        report("the session ended while it started");
    } catch (const std::exception& e) {
        report(std::string("cannot start: ") + e.what());
    } catch (...) {
        report("cannot start");
    }
    if (rc != TK_OK) {
        *session = nullptr;
        session_open = false;
    }
    return rc;
}

int tk_close(tk_session* session, int exit_code) {
    if (session == nullptr) return exit_code;
    int code = exit_code;
    if (session->session) {
        try {
            code = tamix::kit::kit_close(*session->session, exit_code);
        } catch (...) {
            code = exit_code;
        }
    }
    delete session;
    session_open = false;
    return code;
}

const tk_user* tk_user_info(tk_session* session) {
    if (session == nullptr || !session->session) return nullptr;
    refresh_user(*session->session);
    return &session->session->user;
}

int tk_write(tk_session* session, const char* text, size_t length) {
    if ((text == nullptr && length > 0) || length > static_cast<size_t>(std::numeric_limits<int>::max()))
        return TK_ERROR;
    return tamix::kit::guarded_call(session,
                                    [&](KitSession& s) { return kit_write(s, std::string_view(text, length)); });
}

int tk_write_plain(tk_session* session, const char* text, size_t length) {
    if ((text == nullptr && length > 0) || length > static_cast<size_t>(std::numeric_limits<int>::max()))
        return TK_ERROR;
    return tamix::kit::guarded_call(session,
                                    [&](KitSession& s) { return kit_write_plain(s, std::string_view(text, length)); });
}

int tk_puts(tk_session* session, const char* text) {
    if (text == nullptr) return TK_ERROR;
    return tk_write(session, text, std::strlen(text));
}

int tk_printf(tk_session* session, const char* format, ...) {
    if (format == nullptr) return TK_ERROR;
    std::va_list args;
    va_start(args, format);
    const std::optional<std::string> text = formatted(format, args);
    va_end(args);
    if (!text) return TK_ERROR;
    return tk_write(session, text->data(), text->size());
}

int tk_key(tk_session* session, int timeout_ms) {
    return tamix::kit::guarded_call(session, [&](KitSession& s) { return kit_key(s, timeout_ms); });
}

int tk_input(tk_session* session, char* buffer, size_t size, unsigned flags) {
    if (buffer == nullptr || size == 0) return TK_ERROR;
    buffer[0] = '\0';
    return tamix::kit::guarded_call(session, [&](KitSession& s) { return kit_input(s, buffer, size, flags); });
}

int tk_display(tk_session* session, const char* name) {
    if (name == nullptr) return TK_ERROR;
    return tamix::kit::guarded_call(session, [&](KitSession& s) { return kit_display(s, name); });
}

int tk_log(tk_session* session, const char* format, ...) {
    if (format == nullptr) return TK_ERROR;
    std::va_list args;
    va_start(args, format);
    const std::optional<std::string> text = formatted(format, args);
    va_end(args);
    if (!text) return TK_ERROR;
    // The log is written also once the session has ended: a door notes how
    // it ended (the caller gone, the time up) before it closes.
    if (session != nullptr && session->session && session->session->ended) {
        try {
            return kit_log(*session->session, *text);
        } catch (...) {
            return TK_ERROR;
        }
    }
    return tamix::kit::guarded_call(session, [&](KitSession& s) { return kit_log(s, *text); });
}

int tk_run(tk_session* session, char* const argv[]) {
    if (argv == nullptr || argv[0] == nullptr) return TK_ERROR;
    return tamix::kit::guarded_call(session, [&](KitSession& s) {
        std::vector<std::string> words;
        for (char* const* word = argv; *word != nullptr; ++word) words.emplace_back(*word);
        return kit_run(s, words);
    });
}

int tk_set_time_hook(tk_session* session, tk_time_hook hook, void* data) {
    return tamix::kit::guarded_call(session, [&](KitSession& s) {
        set_kit_time_hook(s, hook, data);
        return TK_OK;
    });
}

int tk_set_idle_hook(tk_session* session, tk_idle_hook hook, void* data) {
    return tamix::kit::guarded_call(session, [&](KitSession& s) {
        set_kit_idle_hook(s, hook, data);
        return TK_OK;
    });
}

int tk_set_hangup_hook(tk_session* session, tk_hangup_hook hook, void* data) {
    return tamix::kit::guarded_call(session, [&](KitSession& s) {
        set_kit_hangup_hook(s, hook, data);
        return TK_OK;
    });
}

}  // extern "C"
