#pragma once

// The shell's decisions as pure functions: which loomcast:// URLs count, the saved-frame version
// rule, the About window's version text and support mail, the update reply's verdict and texts,
// and the footer banner's tone.

#include <QJsonObject>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

class QSettings;

namespace loomcast::shell {

// --- loomcast:// URLs ---
enum class UrlAction { Ignore, ShowWindow, ShowWindowAndCheckInbox };
UrlAction actionForUrl(const QUrl &url);
// The first argument of a second start that looks like a URL (or nothing).
std::optional<QUrl> urlArgument(const QStringList &arguments);

// --- Saved window frames (QSettings group "windowFrames") ---
inline constexpr auto kWindowStateVersionKey = "loomcast.windowStateVersion";
inline constexpr auto kMenuBarHintDismissedKey = "loomcast.menuBarHintDismissed";
inline constexpr auto kFramesGroup = "windowFrames";
// Forgets every saved frame when the stored version differs from `version` (or is missing) and
// stores `version`. True when frames were cleared.
bool resetSavedFramesIfVersionChanged(QSettings &settings, const QString &version);
// A saved frame grown to at least `minimum`, origin kept.
QRect raisedFrame(const QRect &frame, QSize minimum);

// --- About ---
// "1.4.0 (27)", or the short version alone when the build is empty or the same; "–" without one.
QString appVersionText(const QString &shortVersion, const QString &build);
QString supportMailBody(const QString &versionText, const QString &osText, const QStringList &hosts);
QUrl supportMailUrl(const QString &address, const QString &versionText, const QString &osText,
                    const QStringList &hosts);

// --- Buttons whose address is a setting ---
// Like the help buttons, a button whose address is not set says so when pressed: which setting,
// in which file.
struct AddressMissing
{
    QString title;
    QString text;
};
// An http(s) address with a host, or nothing.
std::optional<QUrl> webPageUrl(const QString &address);
// A mail address ("name@host", no blanks), or false.
bool isMailAddress(const QString &address);
AddressMissing supportAddressMissing(const QString &settingsFile);
AddressMissing privacyAddressMissing(const QString &settingsFile);
AddressMissing websiteAddressMissing(const QString &settingsFile);

// --- Update check ---
struct UpdateVerdict
{
    enum Kind { Failed, UpToDate, Available } kind = Failed;
    QString title;
    QString text;
};
QByteArray updateRequestBody(const QString &version);
// `status` is the HTTP status (0: no HTTP reply); `body` the reply body.
UpdateVerdict evaluateUpdateReply(int status, const QByteArray &body, const QString &currentVersion);
UpdateVerdict updateFailure();
// No usable update address is set (neither in `settingsFile` nor built in): trying later cannot help.
UpdateVerdict updateNotConfigured(const QString &settingsFile);

// --- Footer banner ---
enum class BannerTone { Green, Orange, Red };
BannerTone bannerTone(const QString &text);

} // namespace loomcast::shell
