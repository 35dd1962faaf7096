/*
 * Loads the BBS configuration files as raw byte images and derives the session's paths from the
 * first. The order matters: the system directory comes out of the Config.Ra image, and the
 * EXITINFO.BBS path is built after it is set. A file that will not open is reported on
 * session.output and does not end the program.
 */
#include "session/config_file.h"

#include <string_view>

#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/text_stream.h"
#include "session/door_session.h"
#include "session/session_start.h"
#include "text/text_helpers.h"

namespace tamix {

namespace {
constexpr std::uint8_t READ_DENY_WRITE = platform::OPEN_READ | platform::SHARE_DENY_WRITE;
}  // namespace

void read_config(DoorSession& session) {
    auto& image = session.system_config.config;
    platform::DosFile file;
    if (!open_in_start_or_system(session, file, "Config.Ra", "Config.RA", READ_DENY_WRITE)) {
        // No return here: the steps below use the image as it stood, and config_read is not set.
        platform::stream_write_line(session.output, "\xFE Error opening CONFIG.RA!");
    } else {
        file.read_some(image.data(), CONFIG_SIZE);
        file.close();
        session.session.config_read = true;
    }

    set_system_directory(session, add_backslash(image.get(config::system_path)));
    if (image.get(config::multi_line) == 0) {
        session.session.exitinfo_path = platform::dos_full_path(session.console.system_directory + "EXITINFO.BBS");
    }
    // Version 511 stops here with the modem image untouched; 512 goes on to Modem.Ra.
    if (image.get(config::config_version) < 512) {
        session.session.host_kind = HOST_NONE;
        return;
    }

    platform::DosFile modem;
    if (!open_in_start_or_system(session, modem, "Modem.Ra", "Modem.RA", READ_DENY_WRITE)) {
        platform::stream_write_line(session.output, "\xFE Error opening MODEM.RA");
        return;
    }
    modem.read_some(session.system_config.modem.data(), MODEM_SIZE);
    modem.close();
}

}  // namespace tamix
