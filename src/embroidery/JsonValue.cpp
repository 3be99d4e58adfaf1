/*
 * Turns JSON text into a tree of values by recursive descent, and turns strings and numbers back
 * into JSON text. Parsing starts at document(), which asks value() for one value; value() looks at
 * the next character and hands over to the routine for that kind, and arrays and objects call
 * value() again one level deeper. These routines share one position in the text, which moves
 * forwards as input is accepted. A failure at any depth comes back as an absent result through
 * each caller, so no partial tree is returned.
 */
#include "JsonValue.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace loomcast {

namespace {

// Bounds the recursion, and with it the stack that nested input can use. The outermost value has
// depth 0, so 65 nested arrays are accepted and a 66th is refused.
constexpr int maxDepth = 64;

class Parser
{
public:
    explicit Parser(std::string_view text) : m_text(text) {}

    std::optional<JsonValue> document()
    {
        // value() skips the space before the value itself; the space after it has to be skipped
        // here, before the test for the end of the text.
        auto v = value(0);
        skipSpace();
        // Anything left over makes the whole text invalid, which is how "1 2" or "truex" is
        // refused.
        if (!v || m_pos != m_text.size())
            return std::nullopt;
        return v;
    }

private:
    std::string_view m_text;
    std::size_t m_pos = 0;

    void skipSpace()
    {
        while (m_pos < m_text.size() &&
               (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' || m_text[m_pos] == '\n' || m_text[m_pos] == '\r'))
            ++m_pos;
    }
    // Consumes `word` if the text continues with it, else leaves the position alone so that the
    // caller can try something else. Near the end substr gives a shorter piece, which compares
    // unequal.
    bool literal(std::string_view word)
    {
        if (m_text.substr(m_pos, word.size()) != word)
            return false;
        m_pos += word.size();
        return true;
    }

    // Parses one value of any kind at the current position. `depth` counts the arrays and objects
    // around it.
    std::optional<JsonValue> value(int depth)
    {
        if (depth > maxDepth)
            return std::nullopt;
        skipSpace();
        if (m_pos >= m_text.size())
            return std::nullopt;
        const char c = m_text[m_pos];
        if (c == '{')
            return object(depth);
        if (c == '[')
            return array(depth);
        if (c == '"') {
            auto s = string();
            if (!s)
                return std::nullopt;
            return JsonValue(std::move(*s));
        }
        if (literal("true"))
            return JsonValue(true);
        if (literal("false"))
            return JsonValue(false);
        if (literal("null"))
            return JsonValue();
        // Whatever matched nothing above must be a number; number() refuses it unless it starts
        // with a minus sign or a digit.
        return number();
    }

    // Checks the JSON number grammar by hand first, because from_chars also takes forms that JSON
    // forbids, such as "1." or "inf". The conversion then runs over just the characters that were
    // checked.
    std::optional<JsonValue> number()
    {
        const std::size_t start = m_pos;
        const auto digits = [&] {
            const std::size_t from = m_pos;
            while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9')
                ++m_pos;
            return m_pos > from;
        };
        if (m_pos < m_text.size() && m_text[m_pos] == '-')
            ++m_pos;
        // A leading zero stands alone: for "012" the number ends after the 0, and the caller then
        // fails on the "12" that remains.
        if (m_pos < m_text.size() && m_text[m_pos] == '0')
            ++m_pos;
        else if (!digits())
            return std::nullopt;
        if (m_pos < m_text.size() && m_text[m_pos] == '.') {
            ++m_pos;
            if (!digits())
                return std::nullopt;
        }
        if (m_pos < m_text.size() && (m_text[m_pos] == 'e' || m_text[m_pos] == 'E')) {
            ++m_pos;
            if (m_pos < m_text.size() && (m_text[m_pos] == '+' || m_text[m_pos] == '-'))
                ++m_pos;
            if (!digits())
                return std::nullopt;
        }
        double v = 0;
        const auto r = std::from_chars(m_text.data() + start, m_text.data() + m_pos, v);
        // A number too large for a double, such as 1e999, is refused rather than turned into
        // infinity.
        if (r.ec != std::errc() || !std::isfinite(v))
            return std::nullopt;
        return JsonValue(v);
    }

    static void appendUtf8(std::string &out, std::uint32_t cp)
    {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }

    std::optional<std::uint32_t> hex4()
    {
        if (m_text.size() - m_pos < 4)
            return std::nullopt;
        std::uint32_t v = 0;
        const auto r = std::from_chars(m_text.data() + m_pos, m_text.data() + m_pos + 4, v, 16);
        // from_chars stops quietly at the first character that is no hex digit, so "12G4" would
        // pass as 0x12 without the test of the end pointer.
        if (r.ec != std::errc() || r.ptr != m_text.data() + m_pos + 4)
            return std::nullopt;
        m_pos += 4;
        return v;
    }

    // Called with the position on the opening quote, for values and for object keys. Returns the
    // unescaped text; reaching the end of the input before the closing quote is a failure.
    std::optional<std::string> string()
    {
        ++m_pos; // opening quote
        std::string out;
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos++];
            if (c == '"')
                return out;
            // Control characters must be escaped in JSON. The cast keeps bytes from 0x80 up, which
            // are negative where char is signed, from being refused too.
            if (static_cast<unsigned char>(c) < 0x20)
                return std::nullopt;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (m_pos >= m_text.size())
                return std::nullopt;
            const char e = m_text[m_pos++];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out += e;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                auto cp = hex4();
                if (!cp)
                    return std::nullopt;
                // A code point above 0xFFFF is written as two escapes, a high and a low surrogate,
                // which are joined here. For D83D DE00 that is 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                if (*cp >= 0xD800 && *cp <= 0xDBFF) {
                    if (!literal("\\u"))
                        return std::nullopt;
                    const auto low = hex4();
                    if (!low || *low < 0xDC00 || *low > 0xDFFF)
                        return std::nullopt;
                    *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
                } else if (*cp >= 0xDC00 && *cp <= 0xDFFF) {
                    // A low surrogate without a high one before it is no character.
                    return std::nullopt;
                }
                appendUtf8(out, *cp);
                break;
            }
            default:
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    std::optional<JsonValue> array(int depth)
    {
        ++m_pos;
        JsonValue::Array items;
        skipSpace();
        // The empty array is handled before the loop, so that inside it a value must follow each
        // comma and "[1,]" fails.
        if (literal("]"))
            return JsonValue(std::move(items));
        while (true) {
            auto v = value(depth + 1);
            if (!v)
                return std::nullopt;
            items.push_back(std::move(*v));
            skipSpace();
            if (literal("]"))
                return JsonValue(std::move(items));
            if (!literal(","))
                return std::nullopt;
        }
    }

    std::optional<JsonValue> object(int depth)
    {
        ++m_pos;
        JsonValue::Object members;
        skipSpace();
        if (literal("}"))
            return JsonValue(std::move(members));
        while (true) {
            skipSpace();
            if (m_pos >= m_text.size() || m_text[m_pos] != '"')
                return std::nullopt;
            auto key = string();
            if (!key)
                return std::nullopt;
            skipSpace();
            if (!literal(":"))
                return std::nullopt;
            auto v = value(depth + 1);
            if (!v)
                return std::nullopt;
            // With a repeated key the last value wins: {"a":1,"a":2} gives 2.
            members.insert_or_assign(std::move(*key), std::move(*v));
            skipSpace();
            if (literal("}"))
                return JsonValue(std::move(members));
            if (!literal(","))
                return std::nullopt;
        }
    }
};

} // namespace

std::optional<JsonValue> JsonValue::parse(std::string_view text)
{
    return Parser(text).document();
}

// Null when the value is no array. The array stays owned by the value, and copies of a JsonValue
// share it, so the pointer holds as long as one of them keeps it.
const JsonValue::Array *JsonValue::array() const
{
    const auto *p = std::get_if<std::shared_ptr<Array>>(&m_value);
    return p ? p->get() : nullptr;
}

const JsonValue::Object *JsonValue::object() const
{
    const auto *p = std::get_if<std::shared_ptr<Object>>(&m_value);
    return p ? p->get() : nullptr;
}

const JsonValue *JsonValue::member(std::string_view key) const
{
    const Object *o = object();
    if (!o)
        return nullptr;
    // The map's std::less<> allows a lookup by string_view without building a std::string.
    const auto it = o->find(key);
    return it == o->end() ? nullptr : &it->second;
}

std::optional<long long> JsonValue::integer(long long min, long long max) const
{
    // The test works on the value and not on its spelling, so 3.0 and 3e0 both count as 3, while
    // 2.5 is absent. NaN differs from its own floor and is absent as well.
    const double *d = number();
    if (!d || *d != std::floor(*d) || *d < double(min) || *d > double(max))
        return std::nullopt;
    return static_cast<long long>(*d);
}

std::string JsonValue::quote(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + '"';
}

std::string JsonValue::number(double value)
{
    // JSON has no spelling for NaN or the infinities; they become null and so read back as null,
    // not as a number.
    if (!std::isfinite(value))
        return "null";
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

// Kept apart from the double form because to_chars writes the shortest text that restores the
// given type: 0.1f gives 0.1 here, but 0.10000000149011612 once widened to double.
std::string JsonValue::number(float value)
{
    if (!std::isfinite(value))
        return "null";
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

} // namespace loomcast
