#pragma once

// A window manager's close of a window while a sheet blocks it. Qt drops such a close before any
// window hears of it (a window a modal dialog blocks takes no close), so closing the window would
// do nothing and say nothing. Where the request can be read as it arrives (X11), it is handed to
// `onClose` instead; elsewhere nothing changes.

#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace loomcast {

class BlockedClose : public QAbstractNativeEventFilter
{
public:
    // Watches closes of `window` from the event loop on; `onClose` runs from the event loop when
    // one came while `isBlocked()` said the window was blocked.
    BlockedClose(QWidget *window, std::function<bool()> isBlocked, std::function<void()> onClose);
    ~BlockedClose() override;
    BlockedClose(const BlockedClose &) = delete;
    BlockedClose &operator=(const BlockedClose &) = delete;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    QPointer<QWidget> m_window;
    std::function<bool()> m_isBlocked;
    std::function<void()> m_onClose;
    quint32 m_protocols = 0;
    quint32 m_delete = 0;
};

} // namespace loomcast
