#pragma once

#include "platform/SecretStore.h"

#include <QString>

#include <memory>
#include <optional>

namespace loomcast {

// This computer's persistent client identity, sent with every adapter request.
namespace ClientIdentity {

inline constexpr char service[] = "com.loomcast.macos";
inline constexpr char account[] = "client_id";

// The store the identity lives in (the Secret Service, else a private file). Tests replace it.
std::shared_ptr<SecretStore> store();
void setStore(std::shared_ptr<SecretStore> store);

// A new identity: "macos-" followed by a random lower-case UUID.
QString makeNew();

} // namespace ClientIdentity

// The stored identity, or nothing when none is stored, it is not UTF-8, it is blank or it holds
// control characters.
std::optional<QString> loadClientID();
// Whether the store now holds `identity`.
bool saveClientID(const QString &identity);
// The stored identity, or a new one that has just been stored.
QString loadOrCreateClientID();

} // namespace loomcast
