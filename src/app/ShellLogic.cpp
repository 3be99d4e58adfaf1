/*
 * Turns what the caller hands in (a URL, start arguments, settings, an HTTP reply) into plain
 * values that tell it what to show or do; opening windows, sending requests and showing text are
 * left to the caller. No state is kept between calls, and only the saved-frame reset changes
 * something, namely the settings object passed to it. An argument picked from a second start still
 * has to go through the URL decision, which does the scheme check. The support mail link wraps the
 * text built by the mail body function. For the update check, one function writes the request and
 * another judges the reply, sending every unusable reply to the same failure verdict.
 */
#include "ShellLogic.h"

#include <algorithm>

#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QUrlQuery>

namespace loomcast::shell {

UrlAction actionForUrl(const QUrl &url)
{
    if (!url.isValid() || url.scheme() != QLatin1String("loomcast"))
        return UrlAction::Ignore;
    return url.host() == QLatin1String("share") ? UrlAction::ShowWindowAndCheckInbox : UrlAction::ShowWindow;
}

std::optional<QUrl> urlArgument(const QStringList &arguments)
{
    // The first entry is the program's own path, so the search starts at the second.
    for (const QString &argument : arguments.mid(1)) {
        if (argument.startsWith(QLatin1Char('-')))
            continue;
        // The first argument without a leading dash ends the search, whatever it holds. The result
        // may be invalid or have another scheme; actionForUrl answers Ignore for those.
        return QUrl(argument, QUrl::StrictMode);
    }
    return std::nullopt;
}

bool resetSavedFramesIfVersionChanged(QSettings &settings, const QString &version)
{
    // A missing key reads as an empty string, which would equal an empty `version`. The contains()
    // test keeps that case a mismatch, so the version still gets stored.
    if (settings.value(QLatin1String(kWindowStateVersionKey)).toString() == version &&
        settings.contains(QLatin1String(kWindowStateVersionKey)))
        return false;
    // Removing a group name drops all keys below it. The version key lies outside the group.
    settings.remove(QLatin1String(kFramesGroup));
    settings.setValue(QLatin1String(kWindowStateVersionKey), version);
    return true;
}

QRect raisedFrame(const QRect &frame, QSize minimum)
{
    // Width and height grow independently: 800x300 with a minimum of 640x480 becomes 800x480.
    return QRect(frame.topLeft(), frame.size().expandedTo(minimum));
}

QString appVersionText(const QString &shortVersion, const QString &build)
{
    // The dash stands in before the build is looked at, so an empty short version with build "27"
    // gives "– (27)".
    const QString version = shortVersion.isEmpty() ? QStringLiteral("\u2013") : shortVersion;
    if (build.isEmpty() || build == version)
        return version;
    return version + QStringLiteral(" (") + build + QLatin1Char(')');
}

QString supportMailBody(const QString &versionText, const QString &osText, const QStringList &hosts)
{
    QStringList lines;
    for (const QString &host : hosts)
        lines << QStringLiteral("- ") + host;
    const QString devices = lines.isEmpty() ? QStringLiteral("No devices found") : lines.join(QLatin1Char('\n'));
    const QString separator = QStringLiteral("--- debug info ---");
    // The leading line breaks leave room above the block for the user's own message.
    return QStringLiteral("\n\n") + separator + QLatin1Char('\n') +
           QStringLiteral("This info helps us support you. Feel free to remove it.") + QLatin1Char('\n') +
           QStringLiteral("App Version: ") + versionText + QLatin1Char('\n') + QStringLiteral("OS: ") + osText +
           QLatin1Char('\n') + QStringLiteral("Detected Devices:") + QLatin1Char('\n') + devices + QLatin1Char('\n') +
           separator;
}

QUrl supportMailUrl(const QString &address, const QString &versionText, const QString &osText, const QStringList &hosts)
{
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(address);
    QUrlQuery query;
    // Encode everything that could end a query item; spaces and line breaks arrive intact.
    auto encoded = [](const QString &text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); };
    // Both values are already percent-encoded here. A host name with "&" goes in as "%26"; a bare
    // "&" would end the body early.
    query.setQueryItems({{QStringLiteral("subject"), encoded(QStringLiteral("Support Request: Loomcast"))},
                         {QStringLiteral("body"), encoded(supportMailBody(versionText, osText, hosts))}});
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    // Falls back to a link with the address alone, without subject and body.
    if (!url.isValid())
        return QUrl(QStringLiteral("mailto:") + address);
    return url;
}

std::optional<QUrl> webPageUrl(const QString &address)
{
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    // An address typed without a scheme, such as "example.com/privacy", parses as a relative path
    // with no host and is refused here.
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    if (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))
        return std::nullopt;
    return url;
}

bool isMailAddress(const QString &address)
{
    const qsizetype at = address.indexOf(QLatin1Char('@'));
    // `at > 0` rules out both a missing "@" (-1) and an empty name (0); the next test needs at
    // least one character after it. For "a@b", `at` is 1 and the size 3, so both hold.
    return at > 0 && at < address.size() - 1 && address.indexOf(QLatin1Char('@'), at + 1) < 0 &&
           std::none_of(address.begin(), address.end(),
                        [](QChar c) { return c.isSpace() || c.category() == QChar::Other_Control; });
}

namespace {
// "No <what> address is set. Set "<key>" in <file> to <purpose>."
AddressMissing addressMissing(const char *title, const char *what, const char *key, const char *purpose,
                              const QString &settingsFile)
{
    // The arg() overload with several strings fills all places in one pass, so a "%1" inside the
    // settings path stays as it is.
    return {QString::fromUtf8(title),
            QStringLiteral("No %1 address is set. Set \"%2\" in %3 to %4.")
                .arg(QString::fromUtf8(what), QString::fromUtf8(key), settingsFile, QString::fromUtf8(purpose))};
}
} // namespace

AddressMissing supportAddressMissing(const QString &settingsFile)
{
    return addressMissing("Support Is Not Available", "support", "loomcast.supportEmail",
                          "the support team's mail address", settingsFile);
}

AddressMissing privacyAddressMissing(const QString &settingsFile)
{
    return addressMissing("Privacy Policy Is Not Available", "privacy policy", "loomcast.privacyURL",
                          "the privacy policy's http or https address", settingsFile);
}

AddressMissing websiteAddressMissing(const QString &settingsFile)
{
    return addressMissing("Website Is Not Available", "website", "loomcast.websiteURL",
                          "the website's http or https address", settingsFile);
}

QByteArray updateRequestBody(const QString &version)
{
    // Keys in this order: platform, version.
    QByteArray body = "{\"platform\":\"linux\",\"version\":";
    // A JSON array is made just to get the version quoted and escaped: ["1.4.0"] loses its first
    // and last byte and leaves "1.4.0" with its quotes.
    body += QJsonDocument(QJsonArray{version}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    body += '}';
    return body;
}

UpdateVerdict updateFailure()
{
    return {UpdateVerdict::Failed, QStringLiteral("Update Check Failed"),
            QStringLiteral("Could not check for updates. Please try again later.")};
}

UpdateVerdict updateNotConfigured(const QString &settingsFile)
{
    return {UpdateVerdict::Failed, QStringLiteral("Update Check Failed"),
            QStringLiteral("No update address is set. Set \"loomcast.updateURL\" in %1 to the update service's "
                           "http or https address.")
                .arg(settingsFile)};
}

UpdateVerdict evaluateUpdateReply(int status, const QByteArray &body, const QString &currentVersion)
{
    // Status 0, meaning no HTTP reply, fails here too, before the body is parsed.
    if (status < 200 || status > 299)
        return updateFailure();
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return updateFailure();
    const QJsonObject reply = doc.object();
    // A member of the wrong type does not decode.
    for (const char *key : {"success", "update_available", "is_mandatory"}) {
        // An absent member passes, but one that is present as null is not a bool and fails the
        // whole reply.
        if (reply.contains(QLatin1String(key)) && !reply.value(QLatin1String(key)).isBool())
            return updateFailure();
    }
    for (const char *key : {"reason", "latest_version", "download_url", "release_notes"}) {
        if (reply.contains(QLatin1String(key)) && !reply.value(QLatin1String(key)).isString())
            return updateFailure();
    }
    // A missing "success" counts as true, while "update_available" has to be present: an empty
    // object is a failure, not "up to date".
    if (!reply.value(QLatin1String("success")).toBool(true) || !reply.contains(QLatin1String("update_available")))
        return updateFailure();
    const QString latest = reply.value(QLatin1String("latest_version")).toString();
    if (reply.value(QLatin1String("update_available")).toBool()) {
        QString text = QStringLiteral(
            "A newer version of Loomcast is available. Please download and install it from our website.");
        if (!latest.isEmpty())
            text += QStringLiteral("\n\nLatest version: ") + latest;
        // Trimming only decides whether there are notes to show; the text is appended with its own
        // spacing.
        const QString notes = reply.value(QLatin1String("release_notes")).toString();
        if (!notes.trimmed().isEmpty())
            text += QStringLiteral("\n\nRelease notes:\n") + notes;
        return {UpdateVerdict::Available, QStringLiteral("Update Available"), text};
    }
    QString text = QStringLiteral("No updates are available right now.");
    // The version is named only when the service reports the very same one; otherwise the general
    // sentence stands alone.
    if (!latest.isEmpty() && latest == currentVersion)
        text += QStringLiteral("\n\nCurrent version: ") + currentVersion;
    return {UpdateVerdict::UpToDate, QStringLiteral("You\u2019re Up to Date"), text};
}

BannerTone bannerTone(const QString &text)
{
    const QString lower = text.toLower();
    // The order sets the precedence: "Partially sent, 2 failed" is red although it also matches
    // the orange test. Text with none of these words, even empty text, comes out green.
    if (lower.contains(QLatin1String("failed")))
        return BannerTone::Red;
    if (lower.contains(QLatin1String("not transferred")) || lower.contains(QLatin1String("partially")))
        return BannerTone::Orange;
    return BannerTone::Green;
}

} // namespace loomcast::shell
