/*
 * Reads and writes a few application settings, with a fallback for a stored value that is missing
 * or not understood. Turning previews off also stores a mark that the cache is to be cleared,
 * which clearCacheIfPending later takes back as it starts the wipe.
 */
#include "AppPreferences.h"

#include "common/SettingsKeys.h"
#include "common/SettingsWrite.h"

#include <optional>

namespace loomcast {

namespace {

// A truth value as stored: a bool, or the text the settings file keeps for one.
std::optional<bool> truthValue(const QVariant &value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        if (text == QLatin1String("true"))
            return true;
        if (text == QLatin1String("false"))
            return false;
    }
    // Any other type or text, such as "1", counts as no answer, so each caller applies its own
    // default.
    return std::nullopt;
}

} // namespace

AppPreferences &AppPreferences::shared()
{
    static AppPreferences preferences;
    return preferences;
}

bool AppPreferences::previewEnabled()
{
    return truthValue(m_defaults.value(QLatin1String(SettingsKeys::previewEnabled))).value_or(true);
}

bool AppPreferences::pendingCacheClear()
{
    return truthValue(m_defaults.value(QLatin1String(SettingsKeys::pendingCacheClear))).value_or(false);
}

VoidResult AppPreferences::enablePreviews()
{
    VoidResult saved = SettingsWrite::set(QLatin1String(SettingsKeys::previewEnabled), true);
    if (saved)
        emit previewEnabledDidChange();
    return saved;
}

VoidResult AppPreferences::disablePreviews()
{
    VoidResult saved = SettingsWrite::set(QLatin1String(SettingsKeys::previewEnabled), false);
    // If the first write fails, no signal is sent and no mark is set. After it, the result
    // returned is that of the mark.
    if (!saved)
        return saved;
    emit previewEnabledDidChange();
    return SettingsWrite::set(QLatin1String(SettingsKeys::pendingCacheClear), true);
}

bool AppPreferences::clearCacheIfPending(const std::function<void()> &startWipe)
{
    if (!pendingCacheClear())
        return false;
    // Taken back before the wipe starts, so a further call returns false.
    m_defaults.setValue(QLatin1String(SettingsKeys::pendingCacheClear), false);
    m_defaults.sync();
    if (startWipe)
        startWipe();
    return true;
}

QString AppPreferences::vp4ConvertFormat()
{
    // Lower-cased first, so "PES" is read as "pes"; a missing or different value becomes "off".
    const QString format = m_defaults.value(QLatin1String(SettingsKeys::vp4ConvertFormat)).toString().toLower();
    if (format == QLatin1String("pes") || format == QLatin1String("exp"))
        return format;
    return QStringLiteral("off");
}

VoidResult AppPreferences::setVp4ConvertFormat(const QString &format)
{
    return SettingsWrite::set(QLatin1String(SettingsKeys::vp4ConvertFormat), format);
}

} // namespace loomcast
