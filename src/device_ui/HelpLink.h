#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace loomcast {

// The maker's help page on a topic: the configured address ("loomcast.helpURL") with the
// topic's query word as its query ("https://example.org/help?sync"). Nothing when the address
// is missing or is not an http(s) address with a host; then the "Help" buttons say so.
std::optional<QUrl> helpPageUrl(const QString &address, const QString &queryWord);
// The configured address from the settings.
QString configuredHelpAddress();
// What a "Help" button says without a usable address: the title and the sentence.
QString helpNotConfiguredTitle();
QString helpNotConfiguredText();

} // namespace loomcast
