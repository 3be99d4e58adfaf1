#pragma once

// Opens the application's extra windows by identifier, one window per (identifier, value):
// opening again raises the existing window. The application shell makes the one router and
// registers each window kind; screens reach it without including the shell:
//
//     // shell
//     m_router = new WindowRouter(this);
//     m_router->registerWindow("file-browser", [deps](const QVariant &host) { return new ...; });
//     m_router->registerWindow("stitch-preview", makePreview,
//                              [](const QVariant &v) { return v.value<StitchPreviewKey>().id(); });
//     // any screen
//     WindowRouter::openWindow("file-browser", host);
//
// A new window opens over the window that was active when it was asked for, fitted to the
// screen (ScreenFit.h). A window is deleted when closed (Qt::WA_DeleteOnClose is set); the next open() makes a new one.
// Ctrl+W and Escape close every window the router makes (WindowKeys.h).
// Single windows ("config-window", "about-window") are opened without a value.

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>

namespace loomcast {

class WindowRouter : public QObject
{
    Q_OBJECT
public:
    using Factory = std::function<QWidget *(const QVariant &value)>;
    using KeyOf = std::function<QString(const QVariant &value)>;

    explicit WindowRouter(QObject *parent = nullptr);
    ~WindowRouter() override;

    // The router the shell made, or nullptr (tests of single screens).
    static WindowRouter *instance();
    // instance()->open(id, value); false when there is no router or no such window kind.
    static bool openWindow(const QString &id, const QVariant &value = {});

    // `keyOf` names the value's identity; the default is value.toString().
    void registerWindow(const QString &id, Factory make, KeyOf keyOf = {});
    bool isRegistered(const QString &id) const;

    // Shows and raises the window for (id, value), making it when there is none.
    QWidget *open(const QString &id, const QVariant &value = {});
    QWidget *window(const QString &id, const QVariant &value = {}) const;
    int windowCount(const QString &id) const;

signals:
    void windowOpened(const QString &id, QWidget *window);

private:
    struct Kind
    {
        Factory make;
        KeyOf keyOf;
    };
    QString keyFor(const QString &id, const QVariant &value) const;

    QHash<QString, Kind> m_kinds;
    QHash<QString, QPointer<QWidget>> m_windows; // "id\x1fkey" -> window
};

} // namespace loomcast
