/*
 * Reads the extension lists under several alternative keys and writes them back under one fixed
 * key each.
 */
#include "DeviceRecords.h"

namespace loomcast {

std::optional<LoomExtensionsGetResponse> LoomExtensionsGetResponse::fromJson(const QJsonObject &object)
{
    // Keys are tried in the given order and the first that yields a list wins, even an empty one.
    // With none, the result is an empty list.
    auto firstList = [&object](std::initializer_list<const char *> keys) {
        for (const char *key : keys) {
            if (auto list = json::lenient<QStringList>(object, key))
                return *list;
        }
        return QStringList{};
    };
    LoomExtensionsGetResponse r;
    // A reply without a usable "success" counts as successful.
    r.success = json::lenient<bool>(object, "success").value_or(true);
    r.error = json::lenient<QString>(object, "error");
    r.defaults = firstList({"defaults", "default"});
    r.additional = firstList({"additional", "extras", "custom"});
    return r;
}

QJsonObject LoomExtensionsGetResponse::toJson() const
{
    json::Writer out;
    out.required("success", success).required("defaults", defaults).required("additional", additional);
    out.optional("error", error);
    return out.object();
}

} // namespace loomcast
