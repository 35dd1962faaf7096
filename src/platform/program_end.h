// Ending the program: every "end the program" unwinds to the entry point,
// which runs the exit handler once and hands the code to the OS.
#pragma once

#include <cstdint>
#include <source_location>

namespace tamix::platform {

// Where a run-time error happened, shown as SSSS:OOOO in the log. On this
// platform the segment identifies the source file and the offset is the line.
struct ErrorAddress {
    std::uint16_t segment = 0;
    std::uint16_t offset = 0;
    bool present() const { return segment != 0 || offset != 0; }
};

// Thrown by end_program and raise_runtime_error; caught only at the entry point.
struct ProgramEnd {
    int exit_code = 0;
    int error_code = 0;      // > 0 for a run-time error
    ErrorAddress address{};  // present only for a run-time error
    bool runtime_error() const { return error_code > 0 && address.present(); }
};

// Classic run-time error codes.
inline constexpr int RTE_FILE_NOT_FOUND = 2;
inline constexpr int RTE_PATH_NOT_FOUND = 3;
inline constexpr int RTE_ACCESS_DENIED = 5;
inline constexpr int RTE_DISK_READ = 100;
inline constexpr int RTE_DISK_WRITE = 101;
inline constexpr int RTE_FILE_NOT_OPEN = 103;
inline constexpr int RTE_RANGE = 201;
inline constexpr int RTE_HEAP_OVERFLOW = 203;
inline constexpr int RTE_USER = 255;

ErrorAddress error_address_of(const std::source_location& where);

[[noreturn]] void end_program(int exit_code);
[[noreturn]] void raise_runtime_error(int code, std::source_location where = std::source_location::current());

}  // namespace tamix::platform
