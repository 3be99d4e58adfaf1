#pragma once

// "Check for Updates…": one POST to the update service, then one alert with the answer. Runs only
// when the user asks; a second check is refused while one (or its alert) is open.

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>

namespace loomcast::shell {
struct UpdateVerdict;
}

class QNetworkAccessManager;
class QWidget;

namespace loomcast {

class UpdateChecker : public QObject
{
    Q_OBJECT
public:
    explicit UpdateChecker(QObject *parent = nullptr);

    // The settings "loomcast.updateURL" / "loomcast.websiteURL" (build-time defaults).
    static QString endpointSetting();
    static QString websiteSetting();

    void setEndpoint(QString endpoint) { m_endpoint = std::move(endpoint); }
    void setWebsite(QString website) { m_website = std::move(website); }
    void setCurrentVersion(QString version) { m_version = std::move(version); }
    void setUrlOpener(std::function<bool(const QUrl &)> opener) { m_openUrl = std::move(opener); }

    bool isChecking() const { return m_checking; }
    // Starts a check whose alert opens over `parent`; false when one is running.
    bool check(QWidget *parent);

signals:
    void isCheckingChanged(bool checking);

private:
    void finish(QWidget *parent, int status, const QByteArray &body);
    void present(QWidget *parent, const shell::UpdateVerdict &verdict);
    void setChecking(bool on);

    QNetworkAccessManager *m_network = nullptr;
    QString m_endpoint;
    QString m_website;
    QString m_version;
    std::function<bool(const QUrl &)> m_openUrl;
    bool m_checking = false;
};

} // namespace loomcast
