/*
 * hello_door: a small door built on tamixkit, to copy from.
 *
 * It greets the caller by name, asks for a line, echoes the line back in
 * colour, shows the display file "hello" (hello.ans or hello.asc in the
 * current directory, whichever the caller's terminal takes), writes a line
 * to the BBS log and returns to the BBS.
 *
 * Build it with the installed kit:
 *
 *     cc -o hello_door hello_door.c $(pkg-config --cflags --libs tamixkit)
 *
 * and let the BBS start it in the node's directory, for example
 *
 *     hello_door -D /srv/bbs/node1/DOOR32.SYS
 *
 * or try it on your own terminal with "hello_door --local" beside any of
 * the drop files.
 */
#include <string.h>

#include <tamixkit/tamixkit.h>

int main(int argc, char **argv)
{
    tk_session *session = NULL;
    const tk_user *user;
    char line[61]; /* at most 60 characters and the NUL */
    int length;

    /* tk_open reads -D, -N, --fd, --telnet and --local (and takes no other
       argument), finds the drop file and opens the caller's line. When it
       cannot, it has already said why on standard error. */
    if (tk_open(argc, argv, &session) != TK_OK)
        return 1;
    user = tk_user(session);

    /* `S: clears the screen, `A<n>: sets the colour (11 light cyan,
       15 white, 10 light green, 14 yellow, 7 light grey). */
    tk_puts(session, "`S:`A11:Hello, `A15:");
    /* Text that came from outside (the name in the drop file, a typed line)
       is data, not codes: tk_write obeys the back-quote and control codes in
       what a door writes, tk_write_plain shows them as they are, so that a
       caller who types "`S:" sees "`S:" instead of a cleared screen. */
    tk_write_plain(session, user->name, strlen(user->name));
    tk_printf(session, "`A11:! You have `A15:%d`A11: minutes left.\r\n\r\n", user->minutes_left);

    tk_puts(session, "`A10:Say something: `A15:");
    length = tk_input(session, line, sizeof line, 0);
    if (length < 0) {
        /* TK_HANGUP: the caller is gone. Nothing more can be written;
           tk_close still writes the record back and gives the exit code. */
        return tk_close(session, 0);
    }

    tk_puts(session, "\r\n`A11:You said: `A14:");
    tk_write_plain(session, line, (size_t)length);
    tk_puts(session, "`A7:\r\n\r\n");

    /* The display file pages by itself and stops when the caller presses
       S; TK_ERROR only means there is no such file. */
    if (tk_display(session, "hello") == TK_ERROR)
        tk_puts(session, "(There is no display file \"hello\" here.)\r\n");

    tk_log(session, "hello_door: %s typed %d characters", user->name, length);
    tk_puts(session, "\r\n`A11:Goodbye!`A7:\r\n");

    /* Writes the record back where the drop file takes one, releases the
       line and gives the code to exit with. */
    return tk_close(session, 0);
}
