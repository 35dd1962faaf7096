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
#include <stddef.h>

#include <tamixkit/tamixkit.h>

/*
 * Writes text that came from the caller (a typed line, the name in the drop
 * file) as data: the kit obeys back-quote codes and control codes in what a
 * door writes, so a back-quote is doubled (a caller who types "`S:" sees
 * "`S:", the screen is not cleared) and control characters are left out.
 * Returns what tk_write returns for the last piece, or TK_OK.
 */
static int write_as_typed(tk_session *session, const char *text)
{
    char piece[128];
    size_t used = 0;
    int result = TK_OK;

    for (; *text != '\0'; ++text) {
        const unsigned char c = (unsigned char)*text;
        if (c < 32 || c == 127)
            continue;
        if (used + 2 > sizeof piece) {
            result = tk_write(session, piece, used);
            if (result < 0)
                return result;
            used = 0;
        }
        if (c == '`')
            piece[used++] = '`';
        piece[used++] = (char)c;
    }
    if (used > 0)
        result = tk_write(session, piece, used);
    return result < 0 ? result : TK_OK;
}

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
    write_as_typed(session, user->name);
    tk_printf(session, "`A11:! You have `A15:%d`A11: minutes left.\r\n\r\n", user->minutes_left);

    tk_puts(session, "`A10:Say something: `A15:");
    length = tk_input(session, line, sizeof line, 0);
    if (length < 0) {
        /* TK_HANGUP: the caller is gone. Nothing more can be written;
           tk_close still writes the record back and gives the exit code. */
        return tk_close(session, 0);
    }

    tk_puts(session, "\r\n`A11:You said: `A14:");
    write_as_typed(session, line);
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
