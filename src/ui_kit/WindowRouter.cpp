/*
 * Keeps a table of window factories by identifier and a table of live windows by identifier and
 * value. Opening looks up the factory, builds the key, and either reuses the window under that key
 * or makes, places and announces a new one. The tables hold guarded pointers, and a window's
 * destruction removes its entry. Kinds must be registered before they are opened; an unknown one
 * logs a warning and gives null.
 */
#include "WindowRouter.h"

#include "ScreenFit.h"
#include "WindowKeys.h"

#include <QApplication>

#include <QLoggingCategory>

namespace loomcast {

Q_LOGGING_CATEGORY(lcRouter, "loomcast.WindowRouter")

namespace {
WindowRouter *g_router = nullptr;
}

WindowRouter::WindowRouter(QObject *parent) : QObject(parent)
{
    g_router = this;
}

WindowRouter::~WindowRouter()
{
    // A router made later has taken over the pointer and keeps it.
    if (g_router == this)
        g_router = nullptr;
    for (const QPointer<QWidget> &w : std::as_const(m_windows))
        delete w.data();
}

WindowRouter *WindowRouter::instance()
{
    return g_router;
}

bool WindowRouter::openWindow(const QString &id, const QVariant &value)
{
    if (!g_router) {
        qCWarning(lcRouter) << "no window router to open" << id;
        return false;
    }
    return g_router->open(id, value) != nullptr;
}

void WindowRouter::registerWindow(const QString &id, Factory make, KeyOf keyOf)
{
    // Registering the same id again replaces the earlier factory and key function.
    m_kinds.insert(id, Kind{std::move(make), std::move(keyOf)});
}

bool WindowRouter::isRegistered(const QString &id) const
{
    return m_kinds.contains(id);
}

QString WindowRouter::keyFor(const QString &id, const QVariant &value) const
{
    const auto it = m_kinds.constFind(id);
    // Without a key function, values whose toString() is equal share one window, and so do those
    // that convert to an empty string.
    const QString key = it != m_kinds.constEnd() && it->keyOf ? it->keyOf(value) : value.toString();
    return id + QChar(0x1f) + key;
}

QWidget *WindowRouter::window(const QString &id, const QVariant &value) const
{
    return m_windows.value(keyFor(id, value)).data();
}

int WindowRouter::windowCount(const QString &id) const
{
    int n = 0;
    // The separator ends the prefix, so counting "log" does not include windows of "log-viewer".
    const QString prefix = id + QChar(0x1f);
    for (auto it = m_windows.cbegin(); it != m_windows.cend(); ++it) {
        if (it.value() && it.key().startsWith(prefix))
            ++n;
    }
    return n;
}

QWidget *WindowRouter::open(const QString &id, const QVariant &value)
{
    const auto kind = m_kinds.constFind(id);
    if (kind == m_kinds.constEnd()) {
        qCWarning(lcRouter) << "unknown window" << id;
        return nullptr;
    }
    const QString key = keyFor(id, value);
    QWidget *w = m_windows.value(key).data();
    if (!w) {
        // A new window opens over the window it was asked from, inside the screen.
        const QWidget *from = QApplication::activeWindow();
        w = kind->make(value);
        if (!w)
            return nullptr;
        w->setAttribute(Qt::WA_DeleteOnClose);
        WindowKeys::addCloseKeys(w);
        m_windows.insert(key, w);
        // The entry goes only if it is null or still this window, so a successor stored under the
        // same key stays.
        connect(w, &QObject::destroyed, this, [this, key, w] {
            const auto it = m_windows.find(key);
            if (it != m_windows.end() && (it->isNull() || it->data() == w))
                m_windows.erase(it);
        });
        ScreenFit::fit(w, from);
        // Emitted for newly made windows only, before they are shown.
        emit windowOpened(id, w);
    }
    if (w->isMinimized())
        w->showNormal();
    else
        w->show();
    w->raise();
    w->activateWindow();
    return w;
}

} // namespace loomcast
