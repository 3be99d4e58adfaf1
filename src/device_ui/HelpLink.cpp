#include "HelpLink.h"

#include "common/SettingsKeys.h"

#include <QSettings>

namespace loomcast {

std::optional<QUrl> helpPageUrl(const QString &address, const QString &queryWord)
{
    QUrl url(address.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    if (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))
        return std::nullopt;
    url.setQuery(queryWord);
    return url;
}

QString configuredHelpAddress()
{
    return QSettings().value(QLatin1String(SettingsKeys::helpURL)).toString();
}

} // namespace loomcast
