#pragma once

#include "HelperError.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

#include <sys/types.h>

namespace loomcast {

// The contract between the application and loomcast-helper.
//
// The application starts the helper through pkexec with one end of a socketpair as the
// helper's standard input and output. Both sides exchange one compact JSON object per line
// (UTF-8, ended by "\n"); the "method" key names the message.
//
// Application -> helper:
//   {"method":"getVersion"}
//   {"method":"flashGz","source":"/abs/path.img.gz","target":"/dev/sdX","expectedImageBytes":N}
//   {"method":"cancelFlash"}
// Helper -> application:
//   {"method":"version","version":"0.6.2"}                 (reply to getVersion)
//   {"method":"progressDidUpdate","fraction":F,"message":"..."}
//   {"method":"flashDidFinishWithError","error":null | "cancelled" | "HELPERCODE:N|text" | "text"}
//
// The helper exits when the connection closes (after a running write has ended).
namespace HelperProtocol {

inline constexpr auto kHelperLabel = "com.loomcast.macos.LoomcastHelper";
inline constexpr auto kHelperVersion = "0.6.2";
inline constexpr auto kExecutableName = "loomcast-helper";
// The polkit action of this build's installed helper (polkitActionFor(kInstalledPath)).
inline constexpr auto kPolkitActionId = LOOMCAST_HELPER_POLKIT_ACTION;
// Where the install rule puts the helper; the polkit policy names the same path.
inline constexpr auto kInstalledPath = LOOMCAST_HELPER_INSTALLED_PATH;

// The polkit action of the helper installed at `installedHelper`: one per installed helper, so
// that installations under different prefixes keep action files of their own (the install rules
// name it alike, cmake/LoomcastInstall.cmake). The action file is
// /usr/share/polkit-1/actions/<action>.policy.
QString polkitActionFor(const QString &installedHelper);

// The staging folder of a user, relative to the home folder from the password database.
inline constexpr auto kStagingRelativePath = ".local/share/Loomcast/Staging";

// The one staging-folder rule of both sides: <home of `uid` in the password database>/
// .local/share/Loomcast/Staging, as written (no link resolved). The environment (HOME,
// XDG_DATA_HOME) plays no part: the helper runs as root and accepts sources only from here, so
// the application stages exactly here. Empty when the user or its home is unknown.
QString stagingFolderForUid(uid_t uid);

// Root-owned file that lets a test machine accept loop devices (and name the staging folder).
// Never read from the environment or from arguments.
inline constexpr auto kTestConfigPath = "/etc/loomcast/helper-test.conf";

// Longest request line the helper accepts; a longer one closes the connection.
inline constexpr qsizetype kMaxLineBytes = 64 * 1024;

inline constexpr auto kMethodGetVersion = "getVersion";
inline constexpr auto kMethodFlashGz = "flashGz";
inline constexpr auto kMethodCancelFlash = "cancelFlash";
inline constexpr auto kMethodVersion = "version";
inline constexpr auto kMethodProgress = "progressDidUpdate";
inline constexpr auto kMethodFinish = "flashDidFinishWithError";

inline constexpr auto kFinishCancelled = "cancelled";
inline constexpr auto kCodePrefix = "HELPERCODE:";

enum Code : int {
    InvalidTarget = 2,
    InvalidImageSize = 3,
    UnmountFailed = 10,
    GzipOpenFailed = 20,
    TargetOpenFailed = 21,
    ReadFailed = 22,
    WriteFailed = 23,
    FsyncFailed = 24,
    SourceNotInStaging = 101,
    SourceOpenFailed = 102,
    SourceStatFailed = 103,
    SourceNotRegular = 104,
    SourceOwnerMismatch = 105,
    SourceTooPermissive = 106,
    SourceNotGzip = 107,
    RealpathFailed = 110,
};

struct FlashRequest
{
    QString source;
    QString target;
    qint64 expectedImageBytes = 0;
};

// One line (without its "\n") for a message.
QByteArray encode(const QJsonObject &message);
QJsonObject versionReply();
QJsonObject progressMessage(double fraction, const QString &text);
QJsonObject finishMessage(const std::optional<QString> &finish);
QJsonObject getVersionRequest();
QJsonObject flashRequest(const FlashRequest &request);
QJsonObject cancelRequest();

// Reads the fields of a flashGz request; missing or mistyped fields read as empty / 0.
FlashRequest readFlashRequest(const QJsonObject &message);

// The finish string of a failed job: "cancelled", "HELPERCODE:N|text" or the plain text.
QString finishString(const HelperError &error);

// How the application reads a finish string.
struct FinishReading
{
    enum class Outcome { Success, Cancelled, Failed };
    Outcome outcome = Outcome::Success;
    QString userMessage; // empty on success, "Cancelled." when cancelled
};
FinishReading readFinishString(const std::optional<QString> &finish);

// The user message for a coded finish text ("HELPERCODE:N|..."), or the generic message.
QString parseHelperError(const QString &text);
// The user message for a helper code; the generic message for an unknown one.
QString messageForHelperCode(int code);
QString genericMessage();

} // namespace HelperProtocol
} // namespace loomcast
