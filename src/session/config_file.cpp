#include "session/config_file.h"

#include <string_view>

#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/text_stream.h"
#include "session/door_session.h"
#include "text/text_helpers.h"

namespace tamix {

namespace {

// Opens the file in the start directory, else in the system directory.
bool open_in_start_or_system(DoorSession& session, platform::DosFile& file, std::string_view start_name,
                             std::string_view system_name) {
    constexpr std::uint8_t mode = platform::OPEN_READ | platform::SHARE_DENY_WRITE;
    if (file.open(session.session.start_directory + start_name, mode) == platform::DOS_OK) return true;
    return file.open(session.session.system_directory + system_name, mode) == platform::DOS_OK;
}

}  // namespace

void read_config(DoorSession& session) {
    auto& image = session.system_config.config;
    platform::DosFile file;
    if (!open_in_start_or_system(session, file, "Config.Ra", "Config.RA")) {
        platform::stream_write_line(session.output, "\xFE Error opening CONFIG.RA!");
    } else {
        file.read_some(image.data(), CONFIG_SIZE);
        file.close();
        session.session.config_read = true;
    }

    session.session.system_directory = add_backslash(image.get(config::system_path));
    if (image.get(config::multi_line) == 0) {
        session.session.exitinfo_path = platform::dos_full_path(session.session.system_directory + "EXITINFO.BBS");
    }
    if (image.get(config::config_version) < 512) {
        session.session.host_kind = HOST_NONE;
        return;
    }

    platform::DosFile modem;
    if (!open_in_start_or_system(session, modem, "Modem.Ra", "Modem.RA")) {
        platform::stream_write_line(session.output, "\xFE Error opening MODEM.RA");
        return;
    }
    modem.read_some(session.system_config.modem.data(), MODEM_SIZE);
    modem.close();
}

}  // namespace tamix
