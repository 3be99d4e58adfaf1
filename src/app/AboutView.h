#pragma once

// "About Loomcast": icon, name, version, tagline, "Contact Support" (a prepared mail with a
// debug block listing the known adapters) and the "Privacy Policy" link.

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>

namespace loomcast {

class DeviceStore;

class AboutView : public QWidget
{
    Q_OBJECT
public:
    explicit AboutView(DeviceStore *devices, QWidget *parent = nullptr);

    // The settings "loomcast.supportEmail" / "loomcast.privacyURL" (build-time defaults).
    static QString supportAddressSetting();
    static QString privacyPageSetting();
    // The running program's "x (build)" text.
    static QString appVersionText();

    // Built anew on each call, so it lists the adapters known right now.
    QUrl supportMailUrl() const;
    void setUrlOpener(std::function<bool(const QUrl &)> opener) { m_openUrl = std::move(opener); }

private:
    QPointer<DeviceStore> m_devices;
    std::function<bool(const QUrl &)> m_openUrl;
};

} // namespace loomcast
