// BBS files as fixed-size byte images: each field is declared once with its
// offset and read or written through typed, little-endian accessors. Bytes no
// field names are never touched.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "text/counted_string.h"

namespace tamix {

struct U8Field {
    std::size_t offset;
};
struct BoolField {
    std::size_t offset;
};
struct U16Field {
    std::size_t offset;
};
struct I16Field {
    std::size_t offset;
};
struct I32Field {
    std::size_t offset;
};
// A counted string of capacity N: a length byte, then N character bytes.
template <std::size_t N>
struct StringField {
    std::size_t offset;
    static constexpr std::size_t capacity = N;
};

// One entry of a record's field list: its name, how its bytes are read, its
// offset and (for a counted string) its capacity. A record's header declares
// the list once; a tool that shows a record walks it.
enum class FieldKind : std::uint8_t { u8, boolean, u16, i16, i32, text, flags };

struct RecordField {
    const char* name;
    FieldKind kind;
    std::size_t offset;
    std::size_t capacity = 0;  // for texts

    // The bytes the field takes in the image.
    constexpr std::size_t width() const {
        switch (kind) {
        case FieldKind::u8:
        case FieldKind::boolean: return 1;
        case FieldKind::u16:
        case FieldKind::i16: return 2;
        case FieldKind::i32:
        case FieldKind::flags: return 4;
        case FieldKind::text: return capacity + 1;
        }
        return 1;
    }
};

constexpr RecordField record_field(const char* name, U8Field f) { return {name, FieldKind::u8, f.offset}; }
constexpr RecordField record_field(const char* name, BoolField f) { return {name, FieldKind::boolean, f.offset}; }
constexpr RecordField record_field(const char* name, U16Field f) { return {name, FieldKind::u16, f.offset}; }
constexpr RecordField record_field(const char* name, I16Field f) { return {name, FieldKind::i16, f.offset}; }
constexpr RecordField record_field(const char* name, I32Field f) { return {name, FieldKind::i32, f.offset}; }
template <std::size_t N>
constexpr RecordField record_field(const char* name, StringField<N> f) {
    return {name, FieldKind::text, f.offset, N};
}
// Four flag sets A..D, one byte each, bit k-1 for flag k.
constexpr RecordField flags_field(const char* name, std::size_t offset) { return {name, FieldKind::flags, offset}; }

template <std::size_t Size>
class RecordImage {
public:
    static constexpr std::size_t size = Size;

    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    void clear() { bytes_.fill(0); }

    std::uint8_t get(U8Field f) const { return bytes_[check(f.offset, 1)]; }
    void set(U8Field f, std::uint8_t v) { bytes_[check(f.offset, 1)] = v; }

    bool get(BoolField f) const { return bytes_[check(f.offset, 1)] != 0; }
    void set(BoolField f, bool v) { bytes_[check(f.offset, 1)] = v ? 1 : 0; }

    std::uint16_t get(U16Field f) const { return u16_at(f.offset); }
    void set(U16Field f, std::uint16_t v) { put_u16(f.offset, v); }

    std::int16_t get(I16Field f) const { return static_cast<std::int16_t>(u16_at(f.offset)); }
    void set(I16Field f, std::int16_t v) { put_u16(f.offset, static_cast<std::uint16_t>(v)); }

    std::int32_t get(I32Field f) const {
        const std::size_t o = check(f.offset, 4);
        const std::uint32_t v =
            static_cast<std::uint32_t>(bytes_[o]) | (static_cast<std::uint32_t>(bytes_[o + 1]) << 8) |
            (static_cast<std::uint32_t>(bytes_[o + 2]) << 16) | (static_cast<std::uint32_t>(bytes_[o + 3]) << 24);
        return static_cast<std::int32_t>(v);
    }
    void set(I32Field f, std::int32_t value) {
        const std::size_t o = check(f.offset, 4);
        const auto v = static_cast<std::uint32_t>(value);
        for (int i = 0; i < 4; ++i) bytes_[o + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    }

    // The characters up to the length byte; a length byte beyond the
    // capacity (a damaged file) is read as the capacity.
    template <std::size_t N>
    CountedString<N> get(StringField<N> f) const {
        const std::size_t o = check(f.offset, N + 1);
        const std::size_t len = bytes_[o] > N ? N : bytes_[o];
        return CountedString<N>(std::string_view(reinterpret_cast<const char*>(&bytes_[o + 1]), len));
    }
    // Writes the length byte and the characters; the bytes behind the new
    // length keep what they held.
    template <std::size_t N>
    void set(StringField<N> f, std::string_view text) {
        const std::size_t o = check(f.offset, N + 1);
        const std::size_t len = text.size() > N ? N : text.size();
        bytes_[o] = static_cast<std::uint8_t>(len);
        if (len > 0) std::memcpy(&bytes_[o + 1], text.data(), len);
    }
    template <std::size_t N>
    void set_length(StringField<N> f, std::uint8_t len) {
        bytes_[check(f.offset, N + 1)] = len > N ? static_cast<std::uint8_t>(N) : len;
    }

private:
    static constexpr std::size_t check(std::size_t offset, std::size_t width) {
        // Field tables are constants; a field outside the image is a
        // programming fault that the tests meet at once, never caused by input.
        if (offset + width > Size) std::abort();
        return offset;
    }
    std::uint16_t u16_at(std::size_t offset) const {
        const std::size_t o = check(offset, 2);
        return static_cast<std::uint16_t>(bytes_[o] | (bytes_[o + 1] << 8));
    }
    void put_u16(std::size_t offset, std::uint16_t v) {
        const std::size_t o = check(offset, 2);
        bytes_[o] = static_cast<std::uint8_t>(v);
        bytes_[o + 1] = static_cast<std::uint8_t>(v >> 8);
    }

    std::array<std::uint8_t, Size> bytes_{};
};

}  // namespace tamix
