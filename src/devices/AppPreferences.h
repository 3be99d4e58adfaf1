#pragma once

#include <QSettings>

namespace loomcast {

// The process-wide preferences object: the program's own settings ("user defaults"), made on
// first use and kept until the process ends. Use it on the main thread.
class AppPreferences
{
public:
    static AppPreferences &shared();

    QSettings &defaults() { return m_defaults; }

    AppPreferences(const AppPreferences &) = delete;
    AppPreferences &operator=(const AppPreferences &) = delete;

private:
    AppPreferences() = default;

    QSettings m_defaults;
};

} // namespace loomcast
