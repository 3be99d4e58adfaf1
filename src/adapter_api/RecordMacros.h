/*
 * Generates the members, reader and writer of a JSON record from one field list, so the three
 * cannot drift apart. LOOM_RECORD expands the list three times, each time with a different macro
 * in place of X. The list macro for a type must therefore be defined before LOOM_RECORD is used on
 * it.
 */
#pragma once

#include "JsonFields.h"

// Declares a JSON record from a field list macro `LOOM_FIELDS_<Type>(X)`, where each entry is
// X(required|optional, FieldType, memberName, "wire_key"). The record gets its members, a strict
// reader `fromJson`, a writer `toJson` that omits absent optional fields, and equality.
#define LOOM_MEMBER_required(T, name) T name{};
#define LOOM_MEMBER_optional(T, name) std::optional<T> name;
// Pastes the kind onto the macro name: X(optional, int, size, "size") becomes std::optional<int>
// size;
#define LOOM_MEMBER(kind, T, name, key) LOOM_MEMBER_##kind(T, name)
// Here the kind is the name of the Reader method, so the same entry becomes record.size =
// in.optional<int>("size"); and a new kind would need a method in both Reader and Writer.
#define LOOM_READ(kind, T, name, key) record.name = in.kind<T>(key);
#define LOOM_WRITE(kind, T, name, key) out.kind(key, name);

// Every field is read before in.finish decides whether a record comes back.
#define LOOM_RECORD(Type)                                                                                              \
    LOOM_FIELDS_##Type(LOOM_MEMBER) static std::optional<Type> fromJson(const QJsonObject &object)                     \
    {                                                                                                                  \
        ::loomcast::json::Reader in(object);                                                                           \
        Type record;                                                                                                   \
        LOOM_FIELDS_##Type(LOOM_READ) return in.finish(std::move(record));                                             \
    }                                                                                                                  \
    QJsonObject toJson() const                                                                                         \
    {                                                                                                                  \
        ::loomcast::json::Writer out;                                                                                  \
        LOOM_FIELDS_##Type(LOOM_WRITE) return out.object();                                                            \
    }                                                                                                                  \
    bool operator==(const Type &) const = default;
