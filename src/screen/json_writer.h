#pragma once
// The compact JSON that the plugin hands to the page: no white space outside strings,
// members in declared order, unsigned numbers in plain decimal, and in strings only the
// quotation mark, the reverse solidus and the controls below U+0020 escaped ("/", U+007F
// and every non-ASCII byte go out unchanged; the bytes are not validated).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace screen {

class JsonWriter {
public:
    static constexpr std::size_t kInitialCapacity = 128;

    JsonWriter() { buffer_.reserve(kInitialCapacity); }

    void raw(char c) { buffer_.push_back(c); }
    void raw(std::string_view text) { buffer_.append(text); }
    void string(std::string_view text);
    // The Base64 text of `bytes` as a JSON string; its alphabet needs no escapes.
    void base64_string(std::span<const std::uint8_t> bytes);
    void reserve(std::size_t size) { buffer_.reserve(size); }
    void number(std::uint32_t value);
    // `,"key":` (the comma only when `first` is false).
    void key(std::string_view name, bool first = false);

    const std::string& text() const noexcept { return buffer_; }
    std::string take() && noexcept { return std::move(buffer_); }

private:
    std::string buffer_;
};

}  // namespace screen
