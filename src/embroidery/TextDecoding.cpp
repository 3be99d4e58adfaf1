/*
 * Validates and trims text held as plain bytes and parses decimal numbers, keeping no state
 * between calls. decodeUtf8 copies the bytes into a string only after isValidUtf8 has accepted the
 * whole span. trimWhitespace peels one character at a time off each end, using two helpers that
 * recognise spaces of one to three UTF-8 bytes.
 */
#include "TextDecoding.h"

namespace loomcast {

bool isAscii(std::span<const std::uint8_t> bytes)
{
    for (std::uint8_t b : bytes) {
        if (b >= 0x80)
            return false;
    }
    return true;
}

bool isValidUtf8(std::span<const std::uint8_t> bytes)
{
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const std::uint8_t b = bytes[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        std::uint32_t cp;
        if ((b & 0xE0) == 0xC0) {
            len = 2;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4;
            cp = b & 0x07;
        } else {
            return false;
        }
        // Must come before the continuation bytes are read, so that bytes[i + k] stays inside the
        // span.
        if (n - i < len)
            return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: E2 82 AC gives 0x02, then 0x82, then 0x20AC.
            cp = (cp << 6) | (bytes[i + k] & 0x3F);
        }
        // Indexed by len: the smallest value that needs that many bytes. C0 80 decodes to 0, below
        // 0x80, so it is refused as overlong.
        static constexpr std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

std::optional<std::string> decodeUtf8(std::span<const std::uint8_t> bytes)
{
    if (!isValidUtf8(bytes))
        return std::nullopt;
    return std::string(bytes.begin(), bytes.end());
}

// The result points into the caller's characters, which must outlive it.
std::string_view trimBlanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

namespace {

// Length of a white-space or line-break character at the start (or end) of `t`, 0 when none.
std::size_t leadingSpace(std::string_view t)
{
    if (t.empty())
        return 0;
    const auto c = static_cast<unsigned char>(t[0]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D))
        return 1;
    if (t.starts_with("\xC2\x85") || t.starts_with("\xC2\xA0"))
        return 2;
    if (t.starts_with("\xE3\x80\x80") || t.starts_with("\xE2\x80\xA8") || t.starts_with("\xE2\x80\xA9") ||
        t.starts_with("\xE2\x80\xAF") || t.starts_with("\xE2\x81\x9F"))
        return 3;
    if (t.size() >= 3 && t.starts_with("\xE2\x80") && static_cast<unsigned char>(t[2]) >= 0x80 &&
        static_cast<unsigned char>(t[2]) <= 0x8A)
        return 3; // U+2000...U+200A
    return 0;
}

std::size_t trailingSpace(std::string_view t)
{
    for (std::size_t len = 1; len <= 3 && len <= t.size(); ++len) {
        const std::string_view tail = t.substr(t.size() - len);
        // The space must fill the whole tail: in " a" the two-byte tail starts with a space, but
        // the length found is 1, so the letter stays.
        if (leadingSpace(tail) == len)
            return len;
    }
    return 0;
}

} // namespace

std::string trimWhitespace(std::string_view text)
{
    while (std::size_t n = leadingSpace(text))
        text.remove_prefix(n);
    while (std::size_t n = trailingSpace(text))
        text.remove_suffix(n);
    return std::string(text);
}

std::optional<std::int64_t> parseDecimal(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Catches a lone sign as well as empty text.
    if (text.empty())
        return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const int d = c - '0';
        // Tested before multiplying, since signed overflow is undefined: after 922337203685477580
        // a 7 is accepted and an 8 refused.
        if (value > (INT64_MAX - d) / 10)
            return std::nullopt;
        value = value * 10 + d;
    }
    return negative ? -value : value;
}

} // namespace loomcast
