#pragma once

#include "common/Result.h"

#include <QObject>
#include <QSettings>
#include <QString>

#include <functional>

namespace loomcast {

// The process-wide preferences object: the program's own settings ("user defaults"), made on
// first use and kept until the process ends. Use it on the main thread. Every reader of these
// settings goes through it: a value read back from the settings file in a later process is text
// ("true", "false"), which it reads as the truth value it stands for.
//
// It also holds the previews switch: previews are on unless "loomcast.previewEnabled" holds
// false; switching them off arranges for the disk preview cache to be wiped at the next launch.
class AppPreferences : public QObject
{
    Q_OBJECT
public:
    static constexpr char previewEnabledDidChangeName[] = "loomcast.previewEnabledDidChange";

    static AppPreferences &shared();

    QSettings &defaults() { return m_defaults; }

    // True unless the stored value is a truth value saying false.
    bool previewEnabled();
    // True only when the stored value is a truth value saying true.
    bool pendingCacheClear();
    // Stores true, then announces the change. The pending wipe stays as it is.
    // The writes below go to the settings file at once (`SettingsWrite`): when it cannot be
    // written, nothing changes and nothing is announced, and the error says why.
    VoidResult enablePreviews();
    // Stores false, announces the change, then marks the disk cache for a wipe at the next launch.
    VoidResult disablePreviews();
    // The launch's wipe: when a wipe is pending, clears the mark and calls `startWipe`, which
    // starts the disk cache's wipe without waiting for it. True when it was started.
    bool clearCacheIfPending(const std::function<void()> &startWipe);

    // "loomcast.vp4ConvertFormat": "pes" or "exp" (lower case), "off" when absent or anything else.
    QString vp4ConvertFormat();
    VoidResult setVp4ConvertFormat(const QString &format);

    AppPreferences(const AppPreferences &) = delete;
    AppPreferences &operator=(const AppPreferences &) = delete;

signals:
    // "loomcast.previewEnabledDidChange": emitted on every change made through this object,
    // after the new value is stored.
    void previewEnabledDidChange();

private:
    AppPreferences() = default;

    QSettings m_defaults;
};

} // namespace loomcast
