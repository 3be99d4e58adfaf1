/*
 * Picks a window manager's close request out of the raw X11 events and, if the window is blocked
 * at that moment, queues the owner's callback. The constructor looks up the two atoms the filter
 * compares with; without an X11 connection they stay 0 and the filter ignores every event.
 */
#include "BlockedClose.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>

#ifdef LOOMCAST_HAS_XCB
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#endif

namespace loomcast {

namespace {
#ifdef LOOMCAST_HAS_XCB
// The 1 asks for an existing atom only, so a name not yet interned gives 0, as does a failed
// request.
quint32 atom(xcb_connection_t *connection, const char *name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 1, quint16(std::strlen(name)), name);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const quint32 value = reply ? reply->atom : 0;
    std::free(reply);
    return value;
}
#endif
} // namespace

BlockedClose::BlockedClose(QWidget *window, std::function<bool()> isBlocked, std::function<void()> onClose)
    : m_window(window), m_isBlocked(std::move(isBlocked)), m_onClose(std::move(onClose))
{
#ifdef LOOMCAST_HAS_XCB
    // Only on X11 itself: another platform (offscreen, Wayland) has no connection to ask.
    auto *x11 = qGuiApp && QGuiApplication::platformName() == QLatin1String("xcb")
                    ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                    : nullptr;
    if (xcb_connection_t *connection = x11 ? x11->connection() : nullptr) {
        m_protocols = atom(connection, "WM_PROTOCOLS");
        m_delete = atom(connection, "WM_DELETE_WINDOW");
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
#endif
}

BlockedClose::~BlockedClose()
{
    // The application object may already be gone; removing a filter that was never installed does
    // nothing.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool BlockedClose::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
#ifdef LOOMCAST_HAS_XCB
    if (eventType != "xcb_generic_event_t" || !m_window || !m_protocols || !m_delete)
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The top bit marks an event sent by another client: 0xa1 & 0x7f gives 0x21, the client
    // message type.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    const auto *client = static_cast<const xcb_client_message_event_t *>(message);
    // internalWinId() does not create a native window, as winId() would. m_isBlocked() is asked
    // last, only for a close of this window.
    if (client->format != 32 || client->type != m_protocols || client->data.data32[0] != m_delete ||
        client->window != quint32(m_window->internalWinId()) || !m_isBlocked())
        return false;
    // Qt goes on to drop it; the close is said from the event loop.
    QTimer::singleShot(0, m_window, [onClose = m_onClose] { onClose(); });
#else
    Q_UNUSED(eventType)
    Q_UNUSED(message)
#endif
    return false;
}

} // namespace loomcast
