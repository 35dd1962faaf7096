// A complete small BBS tree for trying the door and for tests: the system
// files, one node directory with the caller's drop files, and a control file
// that matches the sample caller.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text/exitinfo_record.h"
#include "text/limits_record.h"
#include "text/record_image.h"
#include "text/system_config.h"
#include "text/useron_record.h"

namespace tamix {

struct SampleLimit {
    std::uint16_t level;
    std::uint16_t daily_time;
    std::uint16_t local_limit;
    std::uint16_t other_limit;  // every speed column
};

// The CONFIG.RA image of a version-2 BBS whose system directory is
// `system_path`.
RecordImage<CONFIG_SIZE> sample_config(std::string_view system_path, bool multi_line);
RecordImage<MODEM_SIZE> sample_modem();
ExitInfoRecord sample_caller();
std::vector<std::uint8_t> limits_file(const std::vector<SampleLimit>& limits);
UseronRecord useron_entry(std::string_view name, std::uint8_t line);
std::string sample_control_file();

// Writes LANGUAGE.RA with one language, English, and its prompt file
// ENGLISH.RAL holding the built-in texts, into `dir` (ending in a separator).
bool write_language_files(const std::string& dir);

// Writes the tree under `root`: system files in root, the node's files in
// root/NODE1 (both made when missing). Returns false when a file could not
// be written.
bool write_sample_bbs(const std::string& root);

// The files the sample writes, relative to its root, in the order written.
inline constexpr const char* SAMPLE_FILES[] = {"CONFIG.RA",          "MODEM.RA",           "LIMITS.RA",
                                               "USERON.BBS",         "LANGUAGE.RA",        "ENGLISH.RAL",
                                               "NODE1/EXITINFO.BBS", "NODE1/DORINFO1.DEF", "NODE1/tamix.ctl"};

// What writing the sample under `root` would meet before anything is written.
struct SamplePlan {
    std::string directory;              // root as an absolute path, ending in "/"
    std::vector<std::string> existing;  // SAMPLE_FILES already there, in any case
    std::string too_long;               // the first field the path does not fit, or empty
    std::size_t max_directory = 0;      // the longest directory every field fits
};
SamplePlan plan_sample_bbs(const std::string& root);

// Writes bytes to a new file, replacing any old one; false on failure.
bool write_file(std::string_view name, const void* data, std::size_t size);
bool write_file(std::string_view name, std::string_view text);

}  // namespace tamix
