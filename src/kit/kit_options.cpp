// The standard door options, and the caller's line they and the drop file
// give.
#include <charconv>

#include "kit/kit_session.h"
#include "platform/line/port_setting.h"

namespace tamix::kit {

namespace {

// A whole decimal number; nothing for anything else (blanks, signs, junk).
std::optional<long> whole_number(std::string_view text) {
    long value = 0;
    // from_chars would itself accept a leading minus, so the first character must be a digit.
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Both checks are needed: "12x" parses as 12 but stops before the end, and a number too large
    // for long sets the error.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string descriptor_setting(int fd, bool telnet) {
    return std::string(telnet ? "telnet:fd:" : "fd:") + std::to_string(fd);
}

// Descriptor and telnet lines are handed over on the first port.
constexpr std::uint8_t HANDED_OVER_COM_PORT = 1;

}  // namespace

// Starts from fresh options and stops at the first bad argument, so after an error the options may
// be partly filled. A repeated option keeps its last value.
int parse_kit_options(int argc, const char* const* argv, KitOptions& options, std::string& why) {
    options = KitOptions{};
    for (int i = 1; i < argc && argv != nullptr && argv[i] != nullptr; ++i) {
        const std::string_view arg = argv[i];
        // The next word is the value whatever it looks like: "-D --local" names a file called
        // --local.
        const bool takes_value = arg == "-D" || arg == "-N" || arg == "--fd";
        if (takes_value && (i + 1 >= argc || argv[i + 1] == nullptr)) {
            why = "option " + std::string(arg) + " needs a value";
            return TK_EUSAGE;
        }
        if (arg == "-D") {
            options.drop_file = argv[++i];
            if (options.drop_file->empty()) {
                why = "option -D needs a file name";
                return TK_EUSAGE;
            }
        } else if (arg == "-N") {
            const std::string_view value = argv[++i];
            options.node = whole_number(value);
            if (!options.node || *options.node < 1 || *options.node > 255) {
                why = "-N " + std::string(value) + ": the node is a number from 1 to 255";
                return TK_EUSAGE;
            }
        } else if (arg == "--fd") {
            const std::string_view value = argv[++i];
            options.fd = whole_number(value);
            // Only the upper bound is tested, since whole_number gives no negative. It also keeps
            // the later cast to int exact.
            if (!options.fd || *options.fd > 65535) {
                why = "--fd " + std::string(value) + ": the descriptor is a number from 0";
                return TK_EUSAGE;
            }
        } else if (arg == "--telnet") {
            options.telnet = true;
        } else if (arg == "--local") {
            options.local = true;
        } else if (!arg.empty() && arg.front() == '-') {
            why = "unknown option " + std::string(arg);
            return TK_EUSAGE;
        } else {
            why = "unexpected argument " + std::string(arg);
            return TK_EUSAGE;
        }
    }
    return TK_OK;
}

// Sources are tried in order, and each settled case returns at once. Use the line only after
// TK_OK: the serial case fills in part of it before it can still fail with TK_ELINE.
int choose_kit_line(const DropFileCaller& caller, const KitOptions& options, const platform::SettingLookup& environment,
                    KitLine& line, std::string& why) {
    line = KitLine{};
    // The default KitLine is already the local answer, with no port settings.
    if (options.local) return TK_OK;
    // The drop file's telnet is the protocol of its handle: kept when --fd
    // only says on which descriptor the handle arrives.
    const bool telnet = options.telnet || caller.line == DropLineKind::telnet;
    std::optional<int> descriptor;
    if (options.fd) {
        // With --fd the drop file's own line is not examined, so a local or serial caller also
        // ends up on the descriptor.
        descriptor = static_cast<int>(*options.fd);
    } else {
        switch (caller.line) {
        case DropLineKind::local: return TK_OK;
        case DropLineKind::descriptor:
        case DropLineKind::telnet:
            // Descriptor 0 is accepted; a negative handle means none was given.
            if (caller.handle < 0) {
                why = "the drop file names no descriptor for the caller's line";
                return TK_EDROPFILE;
            }
            descriptor = caller.handle;
            break;
        case DropLineKind::serial: {
            if (caller.com_port == 0) {
                why = "the drop file names no COM port for the caller's line";
                return TK_EDROPFILE;
            }
            line.line = DropLineKind::serial;
            line.com_port = caller.com_port;
            // Without --telnet the port number is enough, and ports stays empty.
            if (!options.telnet) return TK_OK;
            // Telnet on a serial port's line: only a descriptor the BBS
            // handed over for it can carry it.
            const std::string name = "FOSSIL_PORT" + std::to_string(caller.com_port - 1);
            // The lookup may be an empty function, so it is tested before the call. COM2 looks up
            // FOSSIL_PORT1; com_port is not 0 here, so the subtraction cannot go below zero.
            const std::optional<std::string> value = environment ? environment(name) : std::nullopt;
            const platform::LineSetting setting =
                platform::read_line_setting(value.value_or(""), static_cast<std::uint16_t>(caller.com_port - 1));
            if (setting.descriptor < 0) {
                why = "--telnet needs a line handed over as a descriptor, and COM" + std::to_string(caller.com_port) +
                      " is " + (setting.device.empty() ? std::string("no descriptor") : setting.device);
                return TK_ELINE;
            }
            line.line = DropLineKind::telnet;
            // The caller's own port is kept, unlike the handed-over case below: COM2 with
            // descriptor 5 sets FOSSIL_PORT1 to "telnet:fd:5" and com_port stays 2.
            line.ports[name] = descriptor_setting(setting.descriptor, true);
            return TK_OK;
        }
        }
    }
    // Every path that reaches this point has set descriptor, as the other cases have returned. For
    // example, --fd 7 without telnet gives com_port 1 and FOSSIL_PORT0 as "fd:7".
    line.line = telnet ? DropLineKind::telnet : DropLineKind::descriptor;
    line.com_port = HANDED_OVER_COM_PORT;
    line.ports["FOSSIL_PORT" + std::to_string(HANDED_OVER_COM_PORT - 1)] = descriptor_setting(*descriptor, telnet);
    return TK_OK;
}

}  // namespace tamix::kit
