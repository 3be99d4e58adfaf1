#pragma once

#include "platform/SecretStore.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace loomcast {

// This computer's persistent client identity, sent with every adapter request.
namespace ClientIdentity {

inline constexpr char service[] = "com.loomcast.macos";
inline constexpr char account[] = "client_id";

// The store the identity lives in (the Secret Service, else a private file). Tests replace it
// (which also forgets the identity settled for this run).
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
// The identity of this run once `settleClientID` has settled it, or one that could not be stored
// (a read-only home: kept until the process ends); otherwise the stored identity, or a new one
// that has just been stored.
QString loadOrCreateClientID();
// Settles the identity of this run without waiting for the Secret Service where the private
// file already holds it; `done` is called once on this thread (maybe at once) with the identity.
// A new identity that cannot be stored anywhere is kept for the run and the log says why.
void settleClientID(std::function<void(QString)> done);
// Forgets the identity of this run (tests).
void resetSettledClientID();

} // namespace loomcast
