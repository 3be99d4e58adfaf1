#pragma once

#include "ServiceBrowser.h"

#include <memory>

namespace loomcast {

// DNS-SD through the Avahi daemon. Avahi runs its own poll thread; resolved services are handed
// to the browser's thread. Without a reachable daemon the browse finds nothing (one warning) and
// the browser says it is unavailable.
class AvahiBrowser : public ServiceBrowser
{
    Q_OBJECT
public:
    explicit AvahiBrowser(QObject *parent = nullptr);
    ~AvahiBrowser() override;

    void start(const QStringList &types, const QString &domain) override;
    void stop() override;

    struct Impl;

private:
    void reportUnavailable();

    std::unique_ptr<Impl> m_impl;
};

} // namespace loomcast
