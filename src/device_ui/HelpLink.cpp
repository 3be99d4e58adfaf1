/*
 * Builds a help page's URL from the configured address and a topic word, and words the alert that
 * stands in when that address is unusable.
 */
#include "HelpLink.h"

#include "common/SettingsKeys.h"

#include <QCoreApplication>
#include <QSettings>

namespace loomcast {

std::optional<QUrl> helpPageUrl(const QString &address, const QString &queryWord)
{
    QUrl url(address.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    // QUrl keeps schemes in lower case, so an address typed with "HTTPS" passes too.
    if (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))
        return std::nullopt;
    // Replaces a query the address already carries: "a" gives way to "sync".
    url.setQuery(queryWord);
    return url;
}

QString helpNotConfiguredTitle()
{
    return QCoreApplication::translate("loomcast::HelpLink", "Help Is Not Available");
}

QString helpNotConfiguredText()
{
    return QCoreApplication::translate(
               "loomcast::HelpLink",
               "No help address is set. Set \"%1\" in %2 to the help pages' http or https address.")
        .arg(QLatin1String(SettingsKeys::helpURL), QSettings().fileName());
}

QString configuredHelpAddress()
{
    return QSettings().value(QLatin1String(SettingsKeys::helpURL)).toString();
}

} // namespace loomcast
