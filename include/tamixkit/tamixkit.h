/*
 * tamixkit: a door kit for Linux bulletin-board systems.
 *
 * A door opens one session for the caller the BBS hands over, talks to the
 * caller through it and closes it; the kit finds the drop file, opens the
 * caller's line (serial port, pty, descriptor or telnet socket), keeps the
 * local screen with its status line and the sysop's keys, counts the
 * caller's time and idleness, and writes the record back at the end.
 *
 * Every call returns a plain int; no C++ exception ever leaves the library.
 * One session per process; the calls are not to be made from several
 * threads at once.
 */
#ifndef TAMIXKIT_TAMIXKIT_H
#define TAMIXKIT_TAMIXKIT_H

#include <stddef.h>

#if defined(__GNUC__) || defined(__clang__)
#define TK_API __attribute__((visibility("default")))
#define TK_PRINTF_LIKE(format_index, first_arg) __attribute__((format(printf, format_index, first_arg)))
#else
#define TK_API
#define TK_PRINTF_LIKE(format_index, first_arg)
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define TAMIXKIT_VERSION_MAJOR 0
#define TAMIXKIT_VERSION_MINOR 1
#define TAMIXKIT_VERSION_PATCH 0

/* Results. Calls that succeed return TK_OK or a count (>= 0). */
#define TK_OK 0
#define TK_TIMEOUT (-1)  /* tk_key: no key came within the time asked */
#define TK_HANGUP (-2)   /* the caller is gone, or the session has ended
                            (hang-up, time or idle limit, the sysop's hang-up) */
#define TK_ERROR (-3)    /* a bad argument, or the call failed */

/* Why tk_open could not start (it also prints a one-line reason on
   standard error). */
#define TK_EUSAGE (-10)    /* an option it does not know, or one without its value */
#define TK_EDROPFILE (-11) /* no drop file found, or one it cannot read */
#define TK_ELINE (-12)     /* the caller's line cannot be opened */
#define TK_ESTART (-13)    /* anything else: a session already open, no memory */

/* Extended keys (cursor and function keys) come as TK_EXTENDED + their PC
   scan code. */
#define TK_EXTENDED 256
#define TK_KEY_UP (TK_EXTENDED + 72)
#define TK_KEY_DOWN (TK_EXTENDED + 80)
#define TK_KEY_LEFT (TK_EXTENDED + 75)
#define TK_KEY_RIGHT (TK_EXTENDED + 77)
#define TK_KEY_HOME (TK_EXTENDED + 71)
#define TK_KEY_END (TK_EXTENDED + 79)
#define TK_KEY_PGUP (TK_EXTENDED + 73)
#define TK_KEY_PGDN (TK_EXTENDED + 81)
#define TK_KEY_INSERT (TK_EXTENDED + 82)
#define TK_KEY_DELETE (TK_EXTENDED + 83)

/* tk_input flags. */
#define TK_INPUT_MASK 0x01u  /* echo '*' for every character (passwords) */
#define TK_INPUT_UPPER 0x02u /* letters as capitals */

typedef struct tk_session tk_session;

/* The caller, as the drop file describes them. The strings are UTF-8 (plain
   ASCII where the drop file had nothing else) and stay valid until
   tk_close. */
typedef struct tk_user {
    const char *name;
    const char *alias;
    const char *location;
    unsigned security;
    int minutes_left;
    int node;
    int rows;
    int columns;
    int ansi;   /* nonzero: the caller's terminal takes ANSI */
    int avatar; /* nonzero: the caller's terminal takes AVATAR */
    int utf8;   /* nonzero: the caller's terminal speaks UTF-8 */
} tk_user;

/* Starts the session. Reads the standard door options:
     -D <drop file>   the drop file (DOOR32.SYS, DOOR.SYS, DORINFO1.DEF or
                      EXITINFO.BBS); without it the current directory is
                      searched, names in any case
     -N <node>        the node number
     --fd <n>         the caller's line is descriptor n, whatever the drop
                      file says (--fd 0: standard input and output)
     --telnet         the line speaks telnet
     --local          a local session: no line, the sysop is the caller
   Returns TK_OK and the session, or a TK_E code after printing a one-line
   reason on standard error. */
TK_API int tk_open(int argc, char **argv, tk_session **session);

/* Ends the session: the record written back where the drop file's format
   takes one back, the line released, the local screen restored. Returns
   the code the door should exit with: exit_code, or the code a forced end
   (hang-up, time limit) asks for. The session is gone afterwards. */
TK_API int tk_close(tk_session *session, int exit_code);

/* The caller; NULL for a NULL session. */
TK_API const tk_user *tk_user_info(tk_session *session);
#define tk_user(session) tk_user_info(session)

/* Text to the caller and the local screen, with the back-quote colour
   codes and the control codes expanded and AVATAR rendered for callers
   without it. The text is UTF-8 or code page 437: a text that is valid
   UTF-8 and holds a character beyond ASCII (a tk_user string, a literal of
   a UTF-8 source) is turned into code page 437, '?' standing for a
   character it lacks; any other text is taken as code page 437 bytes (what
   tk_key and tk_input give, box drawing). The same holds for
   tk_write_plain and tk_log. Returns the number of bytes taken, TK_HANGUP
   once the caller is gone, or TK_ERROR. */
TK_API int tk_write(tk_session *session, const char *text, size_t length);
TK_API int tk_puts(tk_session *session, const char *text);
TK_API int tk_printf(tk_session *session, const char *format, ...) TK_PRINTF_LIKE(2, 3);

/* Text that came from outside (what a caller typed, another caller's
   message, a name) shown as data: no code in it is obeyed. Back-quotes show
   as themselves and control characters other than CR and LF are left out,
   so such text can neither colour, move, clear, wait, hang up, show a file
   nor run anything. Returns the number of bytes taken (those left out
   included), TK_HANGUP or TK_ERROR. */
TK_API int tk_write_plain(tk_session *session, const char *text, size_t length);

/* The next key from the caller or the sysop's keyboard: a plain key as its
   byte (0..255), an extended key as TK_EXTENDED + scan code; TK_TIMEOUT when
   none came within timeout_ms (a negative timeout waits for ever), or
   TK_HANGUP. */
TK_API int tk_key(tk_session *session, int timeout_ms);

/* A line with echo and editing (backspace), at most size - 1 characters
   (code page 437 bytes, as tk_key gives them), NUL-terminated; returns its
   length, TK_HANGUP or TK_ERROR. */
TK_API int tk_input(tk_session *session, char *buffer, size_t size, unsigned flags);

/* A display file chosen by the caller's terminal (name.AVT, name.ANS or
   name.ASC, as the caller takes them), with paging and the stop keys.
   Returns TK_OK, TK_ERROR when no such file is there, or TK_HANGUP. */
TK_API int tk_display(tk_session *session, const char *name);

/* A line in the BBS log, also once the session has ended (so a door can
   note how it ended before it closes). Returns TK_OK or TK_ERROR. */
TK_API int tk_log(tk_session *session, const char *format, ...) TK_PRINTF_LIKE(2, 3);

/* Runs a program (argv[0] looked up on PATH, no shell) with the caller's
   line handed to it (a descriptor or socket the BBS passed becomes its
   standard input, output and error; otherwise it has the door's own), and
   comes back; returns its exit status, or TK_ERROR when it could not be
   started, or TK_HANGUP. */
TK_API int tk_run(tk_session *session, char *const argv[]);

/* Hooks. Each is called with the data given when it was set; NULL puts the
   kit's own behaviour back.
   - time: every minute with the minutes left; the kit's own warns in the
     last three minutes and ends the session at 0. A hook that returns
     nonzero ends the session.
   - idle: every minute the caller has typed nothing, with those minutes;
     the kit's own warns and then ends the session at the inactivity limit.
     A hook that returns nonzero ends the session.
   - hang-up: once, when the caller is found gone, before the call that
     found it returns TK_HANGUP.
   A hook may call the kit (a call that meets the end answers TK_HANGUP),
   but never tk_close: the session is in use while its hooks run. */
typedef int (*tk_time_hook)(tk_session *session, int minutes_left, void *data);
typedef int (*tk_idle_hook)(tk_session *session, int idle_minutes, void *data);
typedef void (*tk_hangup_hook)(tk_session *session, void *data);
TK_API int tk_set_time_hook(tk_session *session, tk_time_hook hook, void *data);
TK_API int tk_set_idle_hook(tk_session *session, tk_idle_hook hook, void *data);
TK_API int tk_set_hangup_hook(tk_session *session, tk_hangup_hook hook, void *data);

/* The library's version, as "major.minor.patch". */
TK_API const char *tk_version(void);

#ifdef __cplusplus
}
#endif

#endif /* TAMIXKIT_TAMIXKIT_H */
