#include "platform/program_end.h"

#include <string_view>

namespace tamix::platform {

ErrorAddress error_address_of(const std::source_location& where) {
    // The file's base name hashed to 16 bits (FNV-1a) is stable across builds
    // and machines; 0 is avoided so the address always counts as present.
    std::string_view name = where.file_name();
    if (const auto slash = name.find_last_of('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    std::uint32_t hash = 2166136261u;
    for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    auto segment = static_cast<std::uint16_t>(hash ^ (hash >> 16));
    if (segment == 0) segment = 1;
    return {segment, static_cast<std::uint16_t>(where.line())};
}

void end_program(int exit_code) { throw ProgramEnd{exit_code, 0, {}}; }

void raise_runtime_error(int code, std::source_location where) {
    throw ProgramEnd{code, code, error_address_of(where)};
}

}  // namespace tamix::platform
