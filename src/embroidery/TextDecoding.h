#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace loomcast {

// Small text helpers for header fields; plain bytes in, std::string out.

// True when every byte is 7-bit ASCII.
bool isAscii(std::span<const std::uint8_t> bytes);
// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUtf8(std::span<const std::uint8_t> bytes);
// The bytes as text when they are valid UTF-8.
std::optional<std::string> decodeUtf8(std::span<const std::uint8_t> bytes);
// Removes spaces and tabs at both ends.
std::string_view trimBlanks(std::string_view text);
// Removes white space and line breaks (ASCII and the Unicode spaces a header might hold) at both ends.
std::string trimWhitespace(std::string_view text);
// "+12", "-3", "42" -> the number; anything else (including overflow) -> absent.
std::optional<std::int64_t> parseDecimal(std::string_view text);

} // namespace loomcast
