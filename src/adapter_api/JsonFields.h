#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <cmath>
#include <concepts>
#include <limits>
#include <optional>

namespace loomcast::json {

// Strict reading of one JSON value as a field type. Returns nothing for a value of the wrong
// type. Int fields take only integral numbers in the 64-bit range.
template <typename T> struct Field;

template <> struct Field<QString>
{
    static std::optional<QString> read(const QJsonValue &v)
    {
        if (!v.isString())
            return std::nullopt;
        return v.toString();
    }
    static QJsonValue write(const QString &s) { return s; }
};

template <> struct Field<bool>
{
    static std::optional<bool> read(const QJsonValue &v)
    {
        if (!v.isBool())
            return std::nullopt;
        return v.toBool();
    }
    static QJsonValue write(bool b) { return b; }
};

template <> struct Field<qint64>
{
    static std::optional<qint64> read(const QJsonValue &v)
    {
        if (!v.isDouble())
            return std::nullopt;
        const double d = v.toDouble();
        if (!std::isfinite(d) || std::trunc(d) != d)
            return std::nullopt;
        if (d < -9.2233720368547758e18 || d >= 9.2233720368547758e18)
            return std::nullopt;
        return v.toInteger(static_cast<qint64>(d));
    }
    static QJsonValue write(qint64 i) { return i; }
};

template <> struct Field<double>
{
    static std::optional<double> read(const QJsonValue &v)
    {
        if (!v.isDouble())
            return std::nullopt;
        return v.toDouble();
    }
    static QJsonValue write(double d) { return d; }
};

// Nested records: any type with `static std::optional<T> fromJson(const QJsonObject &)` and
// `QJsonObject toJson() const`.
template <typename T>
concept JsonRecord = requires(const QJsonObject &o, const T &t)
{
    {
        T::fromJson(o)
        } -> std::same_as<std::optional<T>>;
    {
        t.toJson()
        } -> std::same_as<QJsonObject>;
};

template <JsonRecord T> struct Field<T>
{
    static std::optional<T> read(const QJsonValue &v)
    {
        if (!v.isObject())
            return std::nullopt;
        return T::fromJson(v.toObject());
    }
    static QJsonValue write(const T &t) { return t.toJson(); }
};

template <typename T> struct Field<QList<T>>
{
    static std::optional<QList<T>> read(const QJsonValue &v)
    {
        if (!v.isArray())
            return std::nullopt;
        const QJsonArray arr = v.toArray();
        QList<T> out;
        out.reserve(arr.size());
        for (const QJsonValue &e : arr) {
            auto item = Field<T>::read(e);
            if (!item)
                return std::nullopt;
            out.append(std::move(*item));
        }
        return out;
    }
    static QJsonValue write(const QList<T> &list)
    {
        QJsonArray arr;
        for (const T &t : list)
            arr.append(Field<T>::write(t));
        return arr;
    }
};

// Reads the fields of one object by the strict rules: a required field must be present, not
// null and of its type; an optional one may be absent or null, but not of another type.
// Any breach clears `ok`, which makes the whole record unreadable.
class Reader
{
public:
    explicit Reader(const QJsonObject &object) : m_object(object) {}

    template <typename T> T required(const char *key)
    {
        const QJsonValue v = m_object.value(QLatin1String(key));
        auto r = Field<T>::read(v);
        if (!r) {
            m_ok = false;
            return T{};
        }
        return std::move(*r);
    }

    template <typename T> std::optional<T> optional(const char *key)
    {
        const QJsonValue v = m_object.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return std::nullopt;
        auto r = Field<T>::read(v);
        if (!r)
            m_ok = false;
        return r;
    }

    bool ok() const { return m_ok; }

    template <typename T> std::optional<T> finish(T record) const
    {
        if (!m_ok)
            return std::nullopt;
        return record;
    }

private:
    const QJsonObject &m_object;
    bool m_ok = true;
};

// Writes fields: required ones always, optional ones only when present (never as null).
class Writer
{
public:
    template <typename T> Writer &required(const char *key, const T &value)
    {
        m_object.insert(QLatin1String(key), Field<T>::write(value));
        return *this;
    }

    template <typename T> Writer &optional(const char *key, const std::optional<T> &value)
    {
        if (value)
            m_object.insert(QLatin1String(key), Field<T>::write(*value));
        return *this;
    }

    QJsonObject object() const { return m_object; }

private:
    QJsonObject m_object;
};

// Forgiving lookup: the value under `key` if it has the type, else nothing (never an error).
template <typename T> std::optional<T> lenient(const QJsonObject &object, const char *key)
{
    const QJsonValue v = object.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    return Field<T>::read(v);
}

} // namespace loomcast::json
