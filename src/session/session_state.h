// Session-wide state owned by the door session subsystem.
#pragma once

#include <cstdint>
#include <random>

#include "text/counted_string.h"
#include "text/useron_record.h"

namespace tamix {

inline constexpr std::uint8_t HOST_REMOTEACCESS = 0;
inline constexpr std::uint8_t HOST_OTHER = 1;
inline constexpr std::uint8_t HOST_NONE = 2;

struct DoorSession;

struct HostEntry {
    bool (*detect)(DoorSession&) = nullptr;
    void (*exit)(DoorSession&) = nullptr;
    CountedString<16> name;
};

inline constexpr int HOST_TABLE_SIZE = 4;

struct SessionState {
    // start-up
    CountedString<255> program_directory;
    CountedString<80> initial_directory;
    CountedString<80> start_directory;
    std::uint8_t host_kind = HOST_NONE;
    HostEntry host_table[HOST_TABLE_SIZE];
    std::int16_t host_count = 0;
    std::int16_t host_index = 0;
    Text shell_enter_notice;
    Text shell_return_notice;

    // EXITINFO.BBS
    CountedString<255> exitinfo_path;
    bool record_read = false;
    bool record_written = false;
    // The record could not go back: opening EXITINFO.BBS for the write-back
    // failed (and was reported), or the exit path had no record to write.
    bool write_back_failed = false;

    // CONFIG.RA
    bool config_read = false;

    // DORINFO1.DEF and USERON.BBS
    std::uint8_t com_port = 0;
    std::int32_t useron_slot = 0;
    bool useron_found = false;
    UseronRecord useron_entry;

    // sysop hot keys: the generator of the random characters, seeded once per run
    std::mt19937 random_characters;
};

}  // namespace tamix
