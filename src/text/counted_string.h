// A text of at most N characters, as the BBS files store it: the capacity is a
// property of the type, so every assignment or append beyond it is cut.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tamix {

template <std::size_t N>
class CountedString {
    static_assert(N >= 1 && N <= 255, "a counted string holds 1..255 characters");

public:
    static constexpr std::size_t capacity = N;

    constexpr CountedString() = default;
    constexpr CountedString(std::string_view text) { assign(text); }  // NOLINT: implicit by design
    constexpr CountedString(const char* text) : CountedString(std::string_view(text)) {}
    CountedString(const std::string& text) : CountedString(std::string_view(text)) {}  // NOLINT
    template <std::size_t M>
    constexpr CountedString(const CountedString<M>& other) {
        assign(other.view());
    }

    constexpr void assign(std::string_view text) {
        length_ = static_cast<std::uint8_t>(std::min(text.size(), N));
        std::copy_n(text.begin(), length_, chars_.begin());
    }
    constexpr CountedString& operator=(std::string_view text) {
        assign(text);
        return *this;
    }
    constexpr CountedString& operator=(const char* text) { return *this = std::string_view(text); }
    CountedString& operator=(const std::string& text) { return *this = std::string_view(text); }
    template <std::size_t M>
    constexpr CountedString& operator=(const CountedString<M>& other) {
        assign(other.view());
        return *this;
    }

    constexpr std::size_t size() const { return length_; }
    constexpr bool empty() const { return length_ == 0; }
    constexpr std::string_view view() const { return {chars_.data(), length_}; }
    std::string str() const { return std::string(view()); }
    constexpr operator std::string_view() const { return view(); }  // NOLINT: implicit by design

    constexpr char operator[](std::size_t i) const { return chars_[i]; }
    constexpr char& operator[](std::size_t i) { return chars_[i]; }

    constexpr void clear() { length_ = 0; }
    constexpr void set_length(std::size_t n) { length_ = static_cast<std::uint8_t>(std::min(n, N)); }

    constexpr CountedString& append(std::string_view text) {
        const std::size_t room = N - length_;
        const std::size_t n = std::min(room, text.size());
        // A plain loop: the compiler cannot see that a view into a smaller
        // counted string is short, and warns about a block copy from it.
        for (std::size_t i = 0; i < n; ++i) chars_[length_ + i] = text[i];
        length_ = static_cast<std::uint8_t>(length_ + n);
        return *this;
    }
    constexpr CountedString& append(char ch) { return append(std::string_view(&ch, 1)); }
    constexpr CountedString& operator+=(std::string_view text) { return append(text); }
    constexpr CountedString& operator+=(char ch) { return append(ch); }

    friend constexpr bool operator==(const CountedString& a, const CountedString& b) { return a.view() == b.view(); }
    friend constexpr bool operator==(const CountedString& a, std::string_view b) { return a.view() == b; }
    friend constexpr bool operator==(const CountedString& a, const char* b) { return a.view() == std::string_view(b); }
    friend bool operator==(const CountedString& a, const std::string& b) { return a.view() == b; }

private:
    std::uint8_t length_ = 0;
    std::array<char, N> chars_{};
};

// The default in-memory text.
using Text = CountedString<255>;

template <std::size_t N>
Text operator+(const CountedString<N>& a, std::string_view b) {
    Text t(a.view());
    t.append(b);
    return t;
}

}  // namespace tamix
