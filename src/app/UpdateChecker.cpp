/*
 * Asks a configured address whether a newer version exists and shows the outcome in an alert.
 * check() takes the busy flag and posts the request, finish() turns the reply into a verdict, and
 * present() shows it; an unusable address skips straight to present(). The flag stays set across
 * all these steps and is released when the alert is destroyed, so each path that sets it must end
 * in present().
 */
#include "UpdateChecker.h"

#include "ShellLogic.h"
#include "ui_kit/Alert.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>

#ifndef LOOMCAST_UPDATE_URL
#define LOOMCAST_UPDATE_URL ""
#endif
#ifndef LOOMCAST_WEBSITE_URL
#define LOOMCAST_WEBSITE_URL ""
#endif

namespace loomcast {

// Both addresses and the version are read once here, so the application's settings names and
// version must be set beforehand. Later changes to the settings need the setters to take effect.
UpdateChecker::UpdateChecker(QObject *parent)
    : QObject(parent), m_network(new QNetworkAccessManager(this)), m_endpoint(endpointSetting()),
      m_website(websiteSetting()), m_version(QCoreApplication::applicationVersion()),
      m_openUrl([](const QUrl &url) { return QDesktopServices::openUrl(url); })
{
}

QString UpdateChecker::endpointSetting()
{
    return QSettings().value(QStringLiteral("loomcast.updateURL"), QStringLiteral(LOOMCAST_UPDATE_URL)).toString();
}

QString UpdateChecker::websiteSetting()
{
    return QSettings().value(QStringLiteral("loomcast.websiteURL"), QStringLiteral(LOOMCAST_WEBSITE_URL)).toString();
}

void UpdateChecker::setChecking(bool on)
{
    // Listeners hear about real changes only.
    if (m_checking == on)
        return;
    m_checking = on;
    emit isCheckingChanged(on);
}

bool UpdateChecker::check(QWidget *parent)
{
    if (m_checking)
        return false;
    setChecking(true);
    const QString version = m_version.isEmpty() ? QStringLiteral("0.0.0") : m_version;
    const QUrl url(m_endpoint, QUrl::StrictMode);
    const bool usable = url.isValid() && !url.host().isEmpty() &&
                        (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
    if (!usable) {
        // Without an address there is nothing to retry: say which setting is missing.
        present(parent, shell::updateNotConfigured(QSettings().fileName()));
        // True although nothing was sent: the check has begun, and its alert still holds the busy
        // flag.
        return true;
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // Ends a stalled transfer after 15 s; finished is still emitted, so the alert appears and the
    // flag can be released.
    request.setTransferTimeout(15000);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Accept", "application/json");
    QNetworkReply *reply = m_network->post(request, shell::updateRequestBody(version));
    // The parent window may close while the request runs; QPointer then yields null instead of a
    // dangling pointer. If the checker itself is gone, the handler does not run.
    connect(reply, &QNetworkReply::finished, this, [this, reply, parent = QPointer<QWidget>(parent)] {
        reply->deleteLater();
        // 0 when no HTTP reply arrived (refused, timed out, not HTTP).
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        finish(parent, status, reply->readAll());
    });
    return true;
}

void UpdateChecker::finish(QWidget *parent, int status, const QByteArray &body)
{
    // Read again with the same fallback as in check(), so a version set during the request is the
    // one compared with the reply.
    const QString version = m_version.isEmpty() ? QStringLiteral("0.0.0") : m_version;
    present(parent, shell::evaluateUpdateReply(status, body, version));
}

void UpdateChecker::present(QWidget *parent, const shell::UpdateVerdict &verdict)
{
    Alert::Spec spec{verdict.title, verdict.text, {}};
    if (verdict.kind == shell::UpdateVerdict::Available)
        spec.buttons = {{tr("Open Website"), Alert::Normal}, {tr("OK"), Alert::Default}};
    else
        spec.buttons = {{tr("OK"), Alert::Default}};
    // Copied to a bool because the verdict may be a temporary that is gone by the time the alert
    // is answered.
    const bool available = verdict.kind == shell::UpdateVerdict::Available;
    QPointer<QWidget> owner = parent;
    Alert *alert = Alert::show(parent, spec, [this, available, owner](Alert::Answer answer) {
        // Button 0 is "Open Website" only when an update is available; otherwise index 0 is "OK",
        // so the index alone cannot decide.
        if (!available || answer.button != 0)
            return;
        // Without a website address the button says so, as the help buttons do.
        if (const std::optional<QUrl> site = shell::webPageUrl(m_website)) {
            m_openUrl(*site);
            return;
        }
        const shell::AddressMissing missing = shell::websiteAddressMissing(QSettings().fileName());
        Alert::message(owner, missing.title, missing.text);
    });
    // Free again once the alert is gone, however it ends.
    connect(alert, &QObject::destroyed, this, [this] { setChecking(false); });
}

} // namespace loomcast
