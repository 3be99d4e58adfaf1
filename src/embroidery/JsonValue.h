#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace loomcast {

// A small JSON value for the stored forms of colours and metadata (the format code has no Qt).
// Parsing is strict (RFC 8259), bounded in depth and never throws.
class JsonValue
{
public:
    using Array = std::vector<JsonValue>;
    using Object = std::map<std::string, JsonValue, std::less<>>;

    JsonValue() = default; // null
    JsonValue(bool b) : m_value(b) {}
    JsonValue(double d) : m_value(d) {}
    JsonValue(std::string s) : m_value(std::move(s)) {}
    JsonValue(Array a) : m_value(std::make_shared<Array>(std::move(a))) {}
    JsonValue(Object o) : m_value(std::make_shared<Object>(std::move(o))) {}

    // Absent when the text is not one complete JSON value.
    static std::optional<JsonValue> parse(std::string_view text);

    bool isNull() const { return std::holds_alternative<std::monostate>(m_value); }
    const bool *boolean() const { return std::get_if<bool>(&m_value); }
    const double *number() const { return std::get_if<double>(&m_value); }
    const std::string *string() const { return std::get_if<std::string>(&m_value); }
    const Array *array() const;
    const Object *object() const;
    // The member `key` of an object; null when this is no object or has no such member.
    const JsonValue *member(std::string_view key) const;

    // A number that is an integer in [min, max], else absent.
    std::optional<long long> integer(long long min, long long max) const;

    // Text forms for writers.
    static std::string quote(std::string_view text);
    static std::string number(double value);
    static std::string number(float value);

private:
    std::variant<std::monostate, bool, double, std::string, std::shared_ptr<Array>, std::shared_ptr<Object>> m_value;
};

} // namespace loomcast
