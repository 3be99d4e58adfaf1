#pragma once

#include <QObject>
#include <QString>

#include <type_traits>

namespace loomcast {

// The in-process announcements about adapters. Every file browser store of the named host
// listens: it refreshes and shows the message, or locks its view for a while. Each signal is
// emitted on the main thread; `host` is the adapter's normalised host with its letter case kept.
class DeviceEvents : public QObject
{
    Q_OBJECT
public:
    static constexpr char transferCompletedName[] = "com.loomcast.transferCompleted";
    static constexpr char deviceRestartingName[] = "com.loomcast.deviceRestarting";
    static constexpr char deviceEjectingName[] = "com.loomcast.deviceEjecting";
    static constexpr char deviceSyncingName[] = "com.loomcast.deviceSyncing";
    static constexpr char syncFinishedName[] = "com.loomcast.syncFinished";

    // The application's instance, made and installed by main() on the main thread (tests install
    // their own or pass theirs to the store).
    static DeviceEvents &shared();
    static void setShared(DeviceEvents *events);

    using QObject::QObject;

    void postTransferCompleted(const QString &host, const QString &message);
    void postDeviceRestarting(const QString &host);
    void postDeviceEjecting(const QString &host);
    void postDeviceSyncing(const QString &host);
    void postSyncFinished(const QString &host);

signals:
    // A transfer of shared files or a USB sync has ended; `message` is its result line.
    void transferCompleted(const QString &host, const QString &message);
    // The restart request was answered; the adapter is busy for a while.
    void deviceRestarting(const QString &host);
    // The USB stick is being re-plugged.
    void deviceEjecting(const QString &host);
    // The adapter confirmed a sync start; it is busy until the sync ends.
    void deviceSyncing(const QString &host);
    // A sync failed to start, ended or was given up.
    void syncFinished(const QString &host);
    // Every announcement above, by name ("com.loomcast.…"), after its own signal.
    void posted(const QString &name, const QString &host);

private:
    // Emits `signal` with `host` and `args`, then `posted` with `name`.
    template <typename... Args>
    void post(const char *name, void (DeviceEvents::*signal)(const QString &, Args...), const QString &host,
              std::type_identity_t<Args>... args);
};

} // namespace loomcast
