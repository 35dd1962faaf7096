/*
 * Checks one node's set-up by running the door's own start-up steps in the node directory and
 * printing each result as an ok, warning or error line. check_node builds a DoorSession whose
 * output goes into a string, so that the door's messages can be quoted in the report instead of
 * appearing by themselves. check_bbs must run first: it reads the BBS configuration and the drop
 * files into the session, and the language, line, watching and limits checks take their values
 * from there. When it returns false the other checks are skipped. Errors alone make the exit code
 * 1.
 */
#include "tools/tamix_tool_check.h"

#include <cstdio>
#include <memory>
#include <optional>

#include "console/bbs_log.h"
#include "console/console_state.h"
#include "console/multi_node_files.h"
#include "platform/device_probe.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/line/caller_charset.h"
#include "platform/line/fossil_driver.h"
#include "platform/local/local_screen.h"
#include "platform/local/sysop_terminal.h"
#include "platform/local/watch_publisher.h"
#include "platform/program_end.h"
#include "platform/text_stream.h"
#include "session/caller_language.h"
#include "session/control_file.h"
#include "session/door_session.h"
#include "session/drop_files.h"
#include "session/exitinfo_file.h"
#include "session/node_watch.h"
#include "session/security_limits.h"
#include "session/session_start.h"
#include "text/language.h"
#include "text/text_helpers.h"
#include "tools/tamix_tool_ctl.h"

namespace tamix {

namespace {

// Quiet mode drops only ok, and only error counts towards the exit code.
enum class Level { ok, warning, error };

// The printed lines and the count of errors.
class Findings {
public:
    explicit Findings(bool quiet) : quiet_(quiet) {}
    void ok(const std::string& text) { line(Level::ok, text); }
    void warning(const std::string& text) { line(Level::warning, text); }
    void error(const std::string& text) { line(Level::error, text); }
    // One error or many give 1; a report with nothing worse than warnings gives 0.
    int exit_code() const { return errors_ > 0 ? 1 : 0; }

private:
    void line(Level level, const std::string& text) {
        if (level == Level::error) ++errors_;
        if (quiet_ && level == Level::ok) return;
        const char* word = level == Level::ok ? "ok" : level == Level::warning ? "warning" : "error";
        // The word is padded to eight columns, so the texts line up: "ok" is followed by six
        // blanks, "warning" by one. The text is passed as an argument and not as the format, so a
        // percent sign in a path prints as it stands.
        std::printf("%-8s%s\n", word, text.c_str());
    }
    bool quiet_;
    int errors_ = 0;
};

// What the session's readers write to standard output, kept for the report.
std::uint16_t keep_output(platform::TextStream& stream) {
    // The owner must be the std::string that bind_to_string stored; the cast checks nothing. The
    // append takes exactly position bytes, so the buffer needs no closing null.
    static_cast<std::string*>(stream.owner)->append(stream.buffer, stream.position);
    // Marks the buffer as empty. Without this the same bytes would be appended again at the next
    // call.
    stream.position = 0;
    return 0;
}

// Replaces the whole stream state, then sets one function for both hooks, so text reaches the
// string whether it is the in_out or the flush hook that is called. The stream holds only the
// string's address: the string must stay in place for as long as the stream is written to.
void bind_to_string(platform::TextStream& stream, std::string& text) {
    stream = platform::TextStream{};
    stream.mode = platform::StreamMode::output;
    stream.in_out = keep_output;
    stream.flush = keep_output;
    stream.owner = &text;
}

std::string str(const Text& text) { return text.str(); }

std::string number(long value) { return std::to_string(value); }

std::string on_off(bool on) { return on ? "on" : "off"; }

// The POSIX path a DOS name stands for, for the sysop to look at.
std::string posix(std::string_view dos_name) { return platform::resolve_dos_name(dos_name); }

// Expects a POSIX path, so names in DOS form go through posix first. "/ra/node1/X.BBS" gives
// "/ra/node1", "/X.BBS" gives "/" and not an empty string, and a bare "X.BBS" gives ".".
std::string directory_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// What the door says when it cannot take the caller's line.
constexpr const char* FOSSIL_FAILURE = "\"Unable to initialize fossil driver!!\"";

// Start-up as far as the BBS's files go; false when the door would halt.
bool check_bbs(DoorSession& session, Findings& report, std::string& said) {
    auto& s = session.session;
    const std::optional<std::string> ra = platform::get_environment("RA");
    const ConfigSource source = config_source();
    // Settled before detect_host is called, so that the report can tell an RA that is not set from
    // one that points at a directory without Config.RA.
    if (source == ConfigSource::none) {
        const std::string where = !ra ? "RA is not set" : "RA=" + *ra + " holds none";
        report.error("no Config.RA in the node directory and " + where +
                     ": the door halts with \"No BBS system detected, halting !\"");
        return false;
    }
    // From here to the MODEM.RA test below, said holds only what detect_host wrote. Clearing it in
    // between would lose the evidence that test looks for.
    said.clear();
    bool halted = false;
    try {
        detect_host(session);
    } catch (const platform::ProgramEnd&) {
        // The halt is only noted here. Which error to report depends on how far detect_host came,
        // which config_read and the version number show below.
        halted = true;
    }
    const std::string from =
        source == ConfigSource::current_directory ? "Config.RA in the node directory" : "RA=" + ra.value_or("");
    const auto& cfg = session.system_config.config;
    // Tested before halted, because the version number means nothing when the record was not read.
    if (!s.config_read) {
        report.error("Config.RA (" + from + ") cannot be read: the door says " + door_message(said));
        return false;
    }
    const unsigned version = cfg.get(config::config_version);
    char version_text[16];
    // The high byte is the major number in decimal, the low byte two hex digits: 0x0250 prints as
    // 2.50 and 0x0200 as 2.00.
    std::snprintf(version_text, sizeof version_text, "%u.%02X", version >> 8, version & 0xFFu);
    if (halted) {
        report.error(std::string("CONFIG.RA is version ") + version_text + ", older than 2.00: the door halts with " +
                     door_message(said));
        return false;
    }
    const std::string system = str(session.console.system_directory);
    // A missing system directory counts as an error but does not end the function, so one run can
    // also report on the drop files and the later checks.
    if (!platform::dos_entry_exists(system)) {
        // The door goes on: what it misses there is reported below, each
        // with what the door does without it.
        const bool full = cfg.get(config::system_path).size() == config::system_path.capacity;
        report.error("system directory " + quoted_path(cfg.get(config::system_path).view()) +
                     " (CONFIG.RA's system path; found through " + from + ") does not exist" +
                     (full ? " (it fills the field's 60 characters: it may have been cut)" : "") +
                     ": the door goes on without the BBS files it looks for there");
    } else {
        report.ok("system directory " + posix(system) + " (found through " + from + ", then CONFIG.RA's system path)");
    }
    report.ok(std::string("CONFIG.RA version ") + version_text + ": multi_line " + on_off(cfg.get(config::multi_line)) +
              ", exec codes " + (cfg.get(config::allow_exec_code) ? "allowed" : "not allowed") + ", log file " +
              quoted_path(cfg.get(config::log_file_name).view()));
    // Whether MODEM.RA was found is read from the captured output: any mention of the name there
    // counts as not found. A change to the wording of that message in the door must keep the file
    // name in it.
    if (said.find("MODEM.RA") != std::string::npos) {
        report.warning("MODEM.RA not found in the node or the system directory: the door goes on without it");
    } else {
        report.ok("MODEM.RA read: error-free connect text " +
                  quoted(session.system_config.modem.get(modem::modem_error_free_text).view()));
    }

    // The resolved path is for the report and for directory_of, which needs forward slashes. The
    // opens below still use the DOS name from the session.
    const std::string exitinfo = posix(s.exitinfo_path.view());
    report.ok(std::string("drop files in ") + directory_of(exitinfo) + " (multi_line " +
              on_off(cfg.get(config::multi_line)) + ")");
    // Drops what detect_host wrote, so that the error below quotes only the message of
    // read_record.
    said.clear();
    try {
        read_record(session);
    } catch (const platform::ProgramEnd&) {
        report.error("EXITINFO.BBS not found at " + exitinfo + ": the door halts with " + door_message(said));
        return false;
    }
    // Stays -1 when the file cannot be opened. That never equals EXITINFO_SIZE, so such a file
    // ends up in the warning and not among the ok lines.
    long size = -1;
    {
        platform::DosFile file;
        // Denying nothing to others lets the check run while another program has the file open.
        if (file.open(s.exitinfo_path.view(), platform::OPEN_READ | platform::SHARE_DENY_NONE) == platform::DOS_OK) {
            size = static_cast<long>(file.size());
            file.close();
        }
    }
    const std::string caller = "caller " + quoted(session.exitinfo.get(exitinfo::user_name).view()) + ", speed " +
                               number(session.exitinfo.get(exitinfo::baud_rate));
    if (size != static_cast<long>(EXITINFO_SIZE)) {
        report.warning("EXITINFO.BBS " + exitinfo + " is " + number(size) + " bytes, not " +
                       number(static_cast<long>(EXITINFO_SIZE)) + " (" + caller + ")");
    } else {
        report.ok("EXITINFO.BBS " + exitinfo + ", " + number(size) + " bytes, " + caller);
    }
    // Opening for writing changes nothing; the door opens it so to write it back.
    bool file_writable = false;
    {
        platform::DosFile file;
        file_writable = file.open(s.exitinfo_path.view(), platform::OPEN_READ_WRITE | platform::SHARE_DENY_NONE) ==
                        platform::DOS_OK;
        if (file_writable) file.close();
    }
    // The file and its directory are judged apart. A file that cannot be opened for writing is an
    // error whatever the directory allows; a writable file in a read-only directory is only a
    // warning, as the record can still be written in place.
    const bool directory_writable = platform::dos_directory_writable(directory_of(exitinfo));
    if (!file_writable) {
        report.error("EXITINFO.BBS cannot be opened for writing" +
                     std::string(directory_writable ? "" : ", nor its directory written") +
                     ": the door cannot write the caller's record back");
    } else if (!directory_writable) {
        report.warning(
            "the directory of EXITINFO.BBS is not writable: the door rewrites the file in place, but "
            "the BBS or a program the door runs may need to replace it");
    } else {
        report.ok("EXITINFO.BBS and its directory are writable: the door can write the record back");
    }

    const std::string dorinfo = str(dorinfo_path(session));
    // Looked up separately because read_dorinfo is called here without a result that would tell a
    // missing file from one that was read.
    const bool dorinfo_found = platform::dos_entry_exists(dorinfo);
    read_dorinfo(session);
    // COM ports count from 1 and FOSSIL ports from 0, so COM1 is FOSSIL port 0. A com_port of 0
    // wraps to 65535 through the cast; check_line does the same sum to find the FOSSIL_PORT
    // setting.
    const std::string port =
        "COM" + number(s.com_port) + ", FOSSIL port " + number(static_cast<std::uint16_t>(s.com_port - 1));
    if (!dorinfo_found) {
        report.warning("DORINFO1.DEF missing: the caller's port is unknown (looked for at " + posix(dorinfo) + ")");
    } else {
        report.ok("DORINFO1.DEF " + posix(dorinfo) + ": " + port);
    }
    // The same node number later goes into the path of the watch socket in check_sysop_side.
    const std::string node = "node " + number(session.console.node_number);
    if (s.useron_found) {
        report.ok(node + " (the caller's entry in USERON.BBS)");
    } else {
        report.warning(node + ": the caller has no entry in " +
                       posix(str(session.console.system_directory) + "UserOn.BBS") + ", so node 1 is taken");
    }
    // True means that the session is filled far enough for the other checks, not that no error was
    // reported.
    return true;
}

// Needs a session that check_bbs has filled: the language number comes from the caller's record
// and the display directory from the BBS configuration.
void check_language(DoorSession& session, Findings& report) {
    {
        platform::DosFile list;
        // Opened only to learn whether the file can be found, first in the node directory and then
        // in the system directory; the handle is closed again at once.
        if (!open_in_start_or_system(session, list, LANGUAGE_FILE, LANGUAGE_FILE, LANGUAGE_OPEN_MODE)) {
            report.warning("Language.Ra not found in the node or the system directory");
        } else {
            list.close();
        }
    }
    // Zero counts as language 1 in the comparisons below. With 0 asked and 1 chosen the result is
    // ok; with 3 asked and 1 chosen it is a warning that language 1 is taken; a choice of 0 stands
    // for the fall-back file.
    const std::uint8_t asked = session.exitinfo.get(exitinfo::language);
    const LanguageChoice choice = choose_language(session);
    const auto& language = session.text.current_language;
    const std::string ral = quoted_path(language.get(language_record::ral_file_name).view());
    // The door never writes the fall-back into the record.
    const std::string keeps = "; the caller's record keeps language " + number(asked == 0 ? 1 : asked);
    if (!choice.usable) {
        report.warning("no prompt file opens (the caller's language " + number(asked) + ", language 1, then " + ral +
                       "): the door shows its built-in texts and logs a warning" + keeps);
    } else if (choice.language != (asked == 0 ? 1 : asked)) {
        report.warning("the caller's language " + number(asked) + " cannot be used: the door takes " +
                       (choice.language == 0 ? std::string("the fall-back file ") : "language 1, ") + ral +
                       " for this call" + keeps);
    } else {
        report.ok("language " + number(choice.language) + " " + quoted(language.get(language_record::name).view()) +
                  ": prompt file " + ral);
    }
    // An empty setting is ok, since a directory need not be set. A missing directory is shown as
    // the setting spells it, an existing one as the POSIX path it resolves to.
    const auto directory = [&](const char* what, const Text& dir) {
        if (dir.empty()) {
            report.ok(std::string(what) + ": none set");
        } else if (!platform::dos_entry_exists(dir.view())) {
            report.warning(std::string(what) + " " + quoted_path(dir.view()) + " does not exist");
        } else {
            report.ok(std::string(what) + " " + posix(dir.view()));
        }
    };
    directory("the language's text directory", language.get(language_record::text_path));
    directory("display directory (CONFIG.RA)", session.system_config.config.get(config::display_path));
}

// Needs com_port from read_dorinfo, so check_bbs must have run. The branches go from the general
// to the particular: a local caller, a setting that makes no sense, a descriptor handed over, and
// last a device path. Each one relies on those before it having been ruled out.
void check_line(DoorSession& session, Findings& report) {
    const auto port = static_cast<std::uint16_t>(session.session.com_port - 1);
    const std::string name = "FOSSIL_PORT" + number(port);
    const std::optional<std::string> value = platform::environment_setting(name);
    // The look-up function itself is handed over, so the parsed line comes from the same source as
    // the value shown in the report.
    const platform::LineSetting line = platform::line_setting_for(port, platform::environment_setting);
    const std::string setting = value ? name + "=" + *value : name + " unset, the default device";
    // Finds settings made for the wrong port. With the caller on COM1 the name in use is
    // FOSSIL_PORT0, so a FOSSIL_PORT1 that is also set gets a warning here, whatever the state of
    // the right one.
    for (const auto& [other, other_value] : platform::fossil_port_settings()) {
        if (other == name) continue;
        report.warning(other + "=" + other_value + " is set, but the caller is on " + name +
                       ": the door does not use " + other);
    }
    if (!caller_gets_line(session)) {
        // The door opens no line for this caller, so nothing about it matters.
        report.ok(setting + (line.descriptor >= 0 ? "" : " " + line.device) +
                  ": this caller is local, so the door opens no line");
    } else if (!line.valid) {
        report.error(setting + " is no line setting: the door cannot open the caller's line");
    } else if (line.descriptor >= 0) {
        // A descriptor that the BBS hands to the door need not be open in this process. A missing
        // one is therefore reported as ok with a note, and only a descriptor that is open here and
        // of the wrong kind is an error.
        const platform::EntryKind kind = platform::probe_descriptor(line.descriptor);
        const std::string is = kind == platform::EntryKind::missing ? " (not open here; only the door's start shows it)"
                                                                    : std::string(", here a ") + entry_kind_name(kind);
        const std::string what = setting + ": descriptor " + number(line.descriptor) + " handed over by the BBS" +
                                 (line.telnet ? ", telnet" : "");
        if (kind != platform::EntryKind::missing && !platform::usable_line_kind(kind)) {
            report.error(what + is + ", no device or socket: the door says " + FOSSIL_FAILURE);
        } else {
            report.ok(what + is);
        }
    } else {
        // The tests go from existence to kind to permissions, so that the first thing wrong is the
        // one reported; the permissions of a plain file, for example, would say nothing useful
        // about a line.
        const platform::DeviceProbe probe = platform::probe_device(line.device);
        if (probe.kind == platform::EntryKind::missing) {
            report.error(setting + ": " + line.device + " does not exist: the door says " + FOSSIL_FAILURE);
        } else if (!platform::usable_line_kind(probe.kind)) {
            report.error(setting + ": " + line.device + " is a " + entry_kind_name(probe.kind) +
                         ", no device or socket: the door says " + FOSSIL_FAILURE);
        } else if (!probe.read_write) {
            report.error(setting + ": " + line.device + " (" + entry_kind_name(probe.kind) +
                         "): its permissions do not allow reading and writing: the door says " + FOSSIL_FAILURE);
        } else {
            report.ok(setting + ": " + line.device + ", a " + entry_kind_name(probe.kind) +
                      ", its permissions allow reading and writing");
        }
    }
    const std::optional<std::string> charset = platform::get_environment("TAMIX_CALLER_CHARSET");
    const bool utf8 = platform::caller_charset_from(charset) == platform::CallerCharset::utf8;
    // Blanks and case are evened out only for this comparison. " cp437 " becomes CP437 and is
    // accepted, an unset or blank value means code page 437 without a warning, and "latin1" is
    // warned about.
    const std::string given = upcase_text(strip_blanks(charset.value_or("")).view()).str();
    if (!utf8 && !given.empty() && given != "CP437") {
        // The dereference is valid because given can be non-empty only when the variable is set.
        report.warning("TAMIX_CALLER_CHARSET=" + *charset + " is neither utf-8 nor cp437: code page 437 is used");
    } else {
        report.ok(std::string("the caller's character set: ") + (utf8 ? "UTF-8" : "code page 437"));
    }
}

void check_sysop_side(DoorSession& session, const platform::LocalScreenChoice& choice, Findings& report) {
    // Decides whether watching is looked at further down. It stays false for the kinds without a
    // terminal and for a named device that cannot be used.
    bool terminal = false;
    if (choice.setting_is_callers_line) {
        report.error("TAMIX_SYSOP_TERMINAL=" + platform::get_environment("TAMIX_SYSOP_TERMINAL").value_or("") +
                     " names the caller's line: the door takes it as no sysop terminal, so that the caller never "
                     "gets the sysop's screen and keys");
    }
    switch (choice.kind) {
    case platform::LocalScreenKind::memory_only:
        report.ok("no sysop terminal: standard input and output are the caller's line");
        break;
    case platform::LocalScreenKind::plain_text:
        report.ok("no sysop terminal: the local screen goes to standard output as plain text");
        break;
    case platform::LocalScreenKind::stdio_terminal:
        terminal = true;
        report.ok("sysop terminal: standard input and output, when the BBS starts the door on a terminal as here");
        break;
    case platform::LocalScreenKind::device_terminal: {
        // The door draws only on a terminal it can open for reading and writing.
        const platform::DeviceProbe probe = platform::probe_device(choice.device);
        terminal = probe.kind == platform::EntryKind::terminal && probe.read_write;
        if (!terminal) {
            // With terminal false and the first two cases ruled out, only the permissions can be
            // the cause, so the last text needs no test of its own.
            const std::string why = probe.kind == platform::EntryKind::missing ? ", which does not exist"
                                    : probe.kind != platform::EntryKind::terminal
                                        ? std::string(", a ") + entry_kind_name(probe.kind) + ", no terminal"
                                        : ", whose permissions do not allow reading and writing";
            report.warning("TAMIX_SYSOP_TERMINAL names " + choice.device + why +
                           ": the door goes on without a sysop terminal");
        } else {
            report.ok("sysop terminal: " + choice.device + " (TAMIX_SYSOP_TERMINAL)");
        }
        break;
    }
    }
    if (terminal) {
        report.ok("watching: not published while the door has a sysop terminal");
        return;
    }
    const std::string path = node_watch_socket_path(session, session.console.node_number);
    // An empty path is how node_watch_socket_path says that watching is switched off, so there is
    // no directory to look at.
    if (path.empty()) {
        report.ok("watching: off (TAMIX_WATCH_DIR=none)");
        return;
    }
    const std::string where = directory_of(path);
    // Everything but published is a warning and none of it an error: a screen that cannot be
    // watched leaves the exit code at 0.
    switch (platform::publish_check(path)) {
    case platform::WatchPublish::published:
        report.ok("watching: the door publishes its screen on " + path + " (tamix-tool watch " +
                  number(session.console.node_number) + ")");
        break;
    case platform::WatchPublish::directory_unsafe:
        report.warning("watching: " + where +
                       " is missing or others can change it (it must be this user's and not writable by group or "
                       "others): the door does not publish its screen");
        break;
    case platform::WatchPublish::directory_not_writable:
        report.warning("watching: " + where + " is not writable: the door cannot make its socket " + path +
                       " and does not publish its screen");
        break;
    case platform::WatchPublish::path_too_long:
        report.warning("watching: " + path + " is too long for a socket: the door does not publish its screen");
        break;
    case platform::WatchPublish::path_taken:
        report.warning("watching: " + path +
                       " is taken by something other than a socket: the door does not "
                       "publish its screen");
        break;
    case platform::WatchPublish::in_use:
        report.warning("watching: a door answers on " + path + " already: this node's door is running");
        break;
    case platform::WatchPublish::failed: report.warning("watching: " + path + " cannot be used"); break;
    }
}

// Why the door cannot write the file it opens, or creates, at `dos_name`;
// nothing when it can.
std::optional<std::string> unwritable(const std::string& dos_name) {
    const std::string path = posix(dos_name);
    // An existing file is judged by opening it, since its own permissions decide. For a missing
    // one the directory decides, as the file would have to be created there; the check itself
    // creates nothing, so a missing log in a writable directory stays missing and counts as
    // writable.
    if (platform::dos_entry_exists(dos_name)) {
        platform::DosFile file;
        if (file.open(dos_name, platform::OPEN_READ_WRITE | platform::SHARE_DENY_NONE) != platform::DOS_OK)
            return path + " cannot be opened for writing";
        file.close();
        return std::nullopt;
    }
    const std::string directory = directory_of(path);
    if (!platform::dos_entry_exists(directory)) return "its directory " + directory + " does not exist";
    if (!platform::dos_directory_writable(directory)) return "its directory " + directory + " is not writable";
    return std::nullopt;
}

// The files the door writes beside the caller's record: the BBS log and
// the node's activity file. Neither stops the door; it just goes without.
void check_written_files(DoorSession& session, Findings& report) {
    const std::string log = str(log_file_path(session));
    // The optional holds the reason for a failure, so a value here means trouble and an empty one
    // means that the file can be written.
    if (const auto why = unwritable(log)) {
        report.warning("the BBS log " + posix(log) + " cannot be written (" + *why + "): the door logs nothing");
    } else {
        report.ok("the BBS log " + posix(log) + " can be written");
    }
    // Without an activity file to keep there is nothing to report, not even an ok line.
    if (!activity_kept(session)) return;
    const std::string activity = str(activity_file_name(session));
    if (const auto why = unwritable(activity)) {
        report.warning("the activity file " + posix(activity) + " cannot be created (" + *why +
                       "): other nodes do not see what this caller does");
    } else {
        report.ok("the activity file " + posix(activity) + " can be created");
    }
}

// Whether the door can draw on the sysop terminal it would use: with a TERM
// that terminfo does not describe, the screen is plain text there.
void check_sysop_terminal_type(const platform::LocalScreenChoice& choice, Findings& report) {
    if (choice.kind != platform::LocalScreenKind::stdio_terminal &&
        choice.kind != platform::LocalScreenKind::device_terminal)
        return;
    // A named device that is no terminal the door can open is drawn on by
    // no TERM (check_sysop_side says so).
    if (choice.kind == platform::LocalScreenKind::device_terminal) {
        // The same test as in check_sysop_side. The two must agree, or one unusable device would
        // be reported twice, the second time with a misleading remark about TERM.
        const platform::DeviceProbe probe = platform::probe_device(choice.device);
        if (probe.kind != platform::EntryKind::terminal || !probe.read_write) return;
    }
    const std::optional<std::string> term = platform::get_environment("TERM");
    // An empty TERM is reported like one that is not set.
    const std::string named = term.has_value() && !term->empty() ? "TERM=" + *term : "TERM is unset";
    if (platform::sysop_terminal_type_drivable()) {
        report.ok(named + ": the sysop terminal is drawn with curses");
        return;
    }
    const std::string why = term.has_value() && !term->empty() ? named + " is no terminal curses can draw on" : named;
    // The outcome differs by kind: on standard output the screen can still go out as plain text,
    // while a named device is not used at all.
    if (choice.kind == platform::LocalScreenKind::stdio_terminal) {
        report.warning(why +
                       ": the sysop's screen will be plain text, without colours or the status line (the sysop's "
                       "keys still work); set TERM to the terminal's type, for example xterm");
    } else {
        report.warning(why + ": the door cannot draw on " + choice.device +
                       " and goes on without a sysop terminal; set TERM to its type, for example xterm");
    }
}

// The control file, then the limits of the level it gives.
void check_upgrade(DoorSession& session, Findings& report) {
    // The rest of the function depends on this file: without it there are no settings, and so no
    // level whose limits could be looked up.
    ControlFile control;
    if (!open_control_file(control, CONTROL_FILE_NAME)) {
        report.error(std::string(CONTROL_FILE_NAME) +
                     " not found in the node directory: the door says \"TAMIX.CTL nich gefunden !!!\" and upgrades "
                     "nobody");
        return;
    }
    UpgradeSettings settings;
    const ControlItemsRead read = read_control_items(control, settings);
    control.file.close();
    // The file is closed by now; the findings are made from the result of the read and the
    // settings it filled in. The switch passes each on at its own level, so an error among them
    // also sets the exit code.
    for (const ControlFinding& finding : control_file_findings(std::string(CONTROL_FILE_NAME) + " ", read, settings)) {
        switch (finding.level) {
        case ControlFinding::Level::ok: report.ok(finding.text); break;
        case ControlFinding::Level::warning: report.warning(finding.text); break;
        case ControlFinding::Level::error: report.error(finding.text); break;
        }
    }
    // The door upgrades nobody after a failed item: no limits to look at.
    if (read.outcome != ControlItemsRead::Outcome::read) return;

    const std::string level = number(settings.new_security);
    LimitsLookup limits;
    try {
        limits = find_limits(session, settings.new_security);
    } catch (const platform::ProgramEnd& end) {
        // The exception carries only an error code, so the file is opened a second time for its
        // size, which tells the two causes apart: more than LIMITS_LARGEST_FILE means too many
        // records, anything else a record cut short.
        platform::DosFile file;
        long size = 0;
        if (open_in_start_or_system(session, file, "LIMITS.RA", "LIMITS.RA",
                                    platform::OPEN_READ | platform::SHARE_DENY_NONE)) {
            size = static_cast<long>(file.size());
            file.close();
        }
        if (size > static_cast<long>(LIMITS_LARGEST_FILE)) {
            report.error("LIMITS.RA is " + number(size) + " bytes, more than a record for every level takes (" +
                         number(static_cast<long>(LIMITS_LARGEST_FILE)) +
                         "): the door takes it as damaged and ends with run-time error " + number(end.error_code));
        } else {
            report.error("LIMITS.RA ends in a short record: the door ends with run-time error " +
                         number(end.error_code));
        }
        return;
    }
    const auto& best = limits.record;
    const std::string values = number(best.get(limits::daily_time)) + " minutes a day, local download limit " +
                               number(best.get(limits::local_limit)) + " KB";
    if (!limits.file_found) {
        report.warning("LIMITS.RA not found in the node or the system directory: level " + level +
                       " keeps the caller's time and download limit");
    } else if (best.get(limits::level) == settings.new_security) {
        // An exact match is tested before level 0, so that a new security level of 0 with a record
        // of its own is not taken for "nothing found". With a new level of 50 and a record of
        // level 30, both tests fail and the last warning names level 30.
        report.ok("LIMITS.RA level " + level + ": " + values);
    } else if (best.get(limits::level) == 0) {
        report.warning("LIMITS.RA has no level at or below " + level +
                       ": an upgraded caller is left 1 minute and no downloads");
    } else {
        report.warning("LIMITS.RA has no level " + level + ": an upgraded caller gets the limits of level " +
                       number(best.get(limits::level)) + " (" + values + ")");
    }
}

}  // namespace

// Turns captured screen output into one quoted line. Carriage returns, bells and the 0xFE byte are
// dropped, and a line feed becomes one blank unless the text is empty or already ends in one:
// "One", a line break, "Two" and a bell give "One Two" in quotes.
std::string door_message(const std::string& said) {
    std::string text;
    for (const char c : said) {
        if (c == '\r' || c == '\n' || c == '\xFE' || c == '\a') {
            if (c == '\n' && !text.empty() && text.back() != ' ') text += ' ';
            continue;
        }
        text += c;
    }
    // The view points into a temporary that lives to the end of this statement; quoted has built
    // its own string by then.
    return quoted(strip_blanks(text).view());
}

namespace {

// Text between double quotes, with control bytes, bytes past ASCII and the
// quote itself as \xNN; a backslash too, unless it is a path's separator.
std::string escaped(std::string_view text, bool keep_backslash) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and print as eight hex
        // digits. As unsigned char the byte 0x84 gives \x84, and a double quote gives \x22.
        const auto b = static_cast<unsigned char>(c);
        if (b < 32 || b >= 127 || c == '"' || (c == '\\' && !keep_backslash)) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace

// A backslash stays as it is, so C:\RA reads as the sysop typed it; quoted would show it as
// C:\x5CRA.
std::string quoted_path(std::string_view path) { return escaped(path, true); }

std::string quoted(std::string_view text) { return escaped(text, false); }

std::string control_item_line(std::uint16_t line, std::size_t item, std::string_view identifier,
                              std::string_view value) {
    // What each item is to the door, taken by its place in the file.
    static const char* items[] = {"the field compared", "the flags added", "the new security level",
                                  "the new user group", "blank the field", "the keyword"};
    // The item index counts from 0 and the report from 1, so index 2 reads "item 3, the new
    // security level". The 6 must match the length of the table, or the look-up would run past its
    // end or leave names unused.
    const std::string what =
        item < 6 ? "item " + std::to_string(item + 1) + ", " + items[item] : std::string("not read by the door");
    return "line " + std::to_string(line) + ": " + std::string(identifier) + " = " + quoted(value) + " (" + what + ")";
}

// Returns 0 or 1 from Findings. The working directory of the whole process is changed and not set
// back, so a caller must not count on relative paths afterwards; an empty node_directory keeps the
// current one.
int check_node(const std::string& node_directory, bool quiet) {
    Findings report(quiet);
    // The door looks for its files in the directory it is started in.
    if (!node_directory.empty() && !platform::dos_change_directory(node_directory)) {
        report.error("cannot change to the node directory " + node_directory);
        return report.exit_code();
    }
    const auto owned = std::make_unique<DoorSession>();  // large; kept off the stack
    DoorSession& session = *owned;
    std::string said;
    // Must come before the checks: check_bbs quotes said in its errors and searches it for
    // MODEM.RA.
    bind_to_string(session.output, said);
    // Read after the change of directory, so both fields name the node directory; the second ends
    // in a backslash, ready for a file name to be added.
    session.session.initial_directory = platform::dos_current_directory();
    session.session.start_directory = add_backslash(session.session.initial_directory);
    // Node 1 is the starting value, and the one check_bbs reports when the caller has no entry in
    // USERON.BBS.
    set_node_number(session, 1);
    reset_start_state(session);

    try {
        if (check_bbs(session, report, said)) {
            check_language(session, report);
            check_line(session, report);
            // The door's own choice of sysop screen, made once for both checks.
            const platform::LocalScreenChoice choice =
                platform::choose_local_screen(platform::read_local_screen_facts());
            check_sysop_side(session, choice, report);
            check_sysop_terminal_type(choice, report);
            check_written_files(session, report);
            if (share_present_test(session)) {
                report.ok("DOS file sharing: byte-range locks are available");
            } else {
                // Missing locks are a warning, so they leave the exit code alone.
                report.warning("DOS file sharing: no byte-range locks, so records other nodes share are not locked");
            }
            check_upgrade(session, report);
        }
    } catch (const platform::ProgramEnd& end) {
        // Reached when a step ends the program outside the places that catch it themselves, such
        // as detect_host, read_record and find_limits. The checks after that step are skipped, the
        // lines already printed stand, and the error makes the exit code 1.
        report.error("a file could not be read (run-time error " + number(end.error_code) + ")");
    }
    return report.exit_code();
}

}  // namespace tamix
