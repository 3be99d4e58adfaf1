/*
 * Builds and reads the JSON messages that the application and the helper exchange, and holds the
 * rules both must apply alike, such as the polkit action name and the staging folder. A failure in
 * the helper becomes a finish string, travels inside a finish message and is turned back into an
 * outcome with a text for the user. The functions keep no state. Numeric codes link the two ends:
 * the technical text sent along is not shown, since the user's sentence is chosen by code alone.
 */
#include "HelperProtocol.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonValue>

#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace loomcast {

// For example, error 2 gives "No such file or directory (errno=2)" in the C locale.
QString errnoDescription(int errorNumber)
{
    const char *text = std::strerror(errorNumber);
    if (text == nullptr || *text == '\0')
        return QStringLiteral("errno=%1").arg(errorNumber);
    return QStringLiteral("%1 (errno=%2)").arg(QString::fromLocal8Bit(text)).arg(errorNumber);
}

namespace HelperProtocol {

namespace {
// A decimal integer with an optional sign and nothing else (no spaces).
std::optional<int> parseDecimal(const QString &text)
{
    // A lone sign or an empty text has no digits and is refused.
    qsizetype digitsFrom = (text.startsWith(QLatin1Char('-')) || text.startsWith(QLatin1Char('+'))) ? 1 : 0;
    if (text.size() <= digitsFrom)
        return std::nullopt;
    // Checked by hand because toInt ignores surrounding whitespace: " 22" must not pass.
    for (qsizetype i = digitsFrom; i < text.size(); ++i) {
        if (text.at(i) < QLatin1Char('0') || text.at(i) > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    // Digits alone can still overflow: "2147483648" does not fit an int and yields no value.
    const int value = text.toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

QJsonObject message(const char *method)
{
    return QJsonObject{{QStringLiteral("method"), QString::fromLatin1(method)}};
}
} // namespace

// The default path keeps the plain name. Another path adds ".p" and the first 12 hex digits of its
// SHA-256, so the result depends on the exact spelling of the path; an extra slash gives a
// different action.
QString polkitActionFor(const QString &installedHelper)
{
    QString action = QStringLiteral("com.loomcast.macos.loomcasthelper");
    if (installedHelper != QLatin1String("/usr/local/libexec/loomcast/loomcast-helper")) {
        const QByteArray hash = QCryptographicHash::hash(installedHelper.toUtf8(), QCryptographicHash::Sha256);
        action += QStringLiteral(".p") + QString::fromLatin1(hash.toHex().left(12));
    }
    return action;
}

QString stagingFolderForUid(uid_t uid)
{
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may return -1 for "no fixed limit"; 16 KiB is then the first guess.
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    struct passwd entry = {};
    struct passwd *found = nullptr;
    // ERANGE means the entry did not fit. The buffer doubles, 16 KiB to 32 KiB and so on, until it
    // fits or has reached 1 MiB.
    while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < 1024 * 1024)
        buffer.resize(buffer.size() * 2);
    // An unknown user is no error for getpwuid_r; it just leaves the result pointer null. A
    // relative home is refused, as the folder must be absolute.
    if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/')
        return {};
    QString home = QString::fromUtf8(found->pw_dir);
    // Trailing slashes go, so "/home/user/" and "/home/user" give the same folder. A home of "/"
    // becomes empty below, which yields "/.local/..." and not "//.local/...".
    while (home.size() > 1 && home.endsWith(QLatin1Char('/')))
        home.chop(1);
    if (home == QLatin1String("/"))
        home.clear();
    return home + QLatin1Char('/') + QLatin1String(kStagingRelativePath);
}

// Compact output contains no raw line break, because JSON escapes those inside strings. The
// framing of one message per line depends on this.
QByteArray encode(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject versionReply()
{
    QJsonObject o = message(kMethodVersion);
    o.insert(QStringLiteral("version"), QString::fromLatin1(kHelperVersion));
    return o;
}

QJsonObject progressMessage(double fraction, const QString &text)
{
    QJsonObject o = message(kMethodProgress);
    o.insert(QStringLiteral("fraction"), fraction);
    o.insert(QStringLiteral("message"), text);
    return o;
}

QJsonObject finishMessage(const std::optional<QString> &finish)
{
    QJsonObject o = message(kMethodFinish);
    // Success is an explicit null. An empty string is not the same: the reader takes it for a
    // failure.
    o.insert(QStringLiteral("error"), finish ? QJsonValue(*finish) : QJsonValue(QJsonValue::Null));
    return o;
}

QJsonObject getVersionRequest()
{
    return message(kMethodGetVersion);
}

QJsonObject flashRequest(const FlashRequest &request)
{
    QJsonObject o = message(kMethodFlashGz);
    o.insert(QStringLiteral("source"), request.source);
    o.insert(QStringLiteral("target"), request.target);
    o.insert(QStringLiteral("expectedImageBytes"), request.expectedImageBytes);
    return o;
}

QJsonObject cancelRequest()
{
    return message(kMethodCancelFlash);
}

// Nothing is validated here. A size that is not a whole number, such as 1.5, also reads as 0, so
// the caller has to check the fields.
FlashRequest readFlashRequest(const QJsonObject &o)
{
    FlashRequest r;
    r.source = o.value(QStringLiteral("source")).toString();
    r.target = o.value(QStringLiteral("target")).toString();
    r.expectedImageBytes = o.value(QStringLiteral("expectedImageBytes")).toInteger(0);
    return r;
}

QString finishString(const HelperError &error)
{
    switch (error.kind) {
    case HelperError::Kind::Cancelled:
        return QString::fromLatin1(kFinishCancelled);
    case HelperError::Kind::Coded:
        // Code 22 with "Read failed" becomes "HELPERCODE:22|Read failed". The free text is
        // inserted last, so a "%1" inside it is not taken for a placeholder.
        return QStringLiteral("%1%2|%3").arg(QString::fromLatin1(kCodePrefix)).arg(error.code).arg(error.text);
    case HelperError::Kind::Plain:
        break;
    }
    return error.text;
}

// No string means success, "cancelled" in any letter case means cancelled, and everything else,
// even an empty string, is a failure.
FinishReading readFinishString(const std::optional<QString> &finish)
{
    if (!finish)
        return {};
    const QString trimmed = finish->trimmed();
    if (trimmed.toLower() == QLatin1String(kFinishCancelled))
        return {FinishReading::Outcome::Cancelled, QStringLiteral("Cancelled.")};
    return {FinishReading::Outcome::Failed, parseHelperError(trimmed)};
}

QString parseHelperError(const QString &text)
{
    const QLatin1String prefix(kCodePrefix);
    // The first bar ends the code, and later bars belong to the text. In "HELPERCODE:22|a|b" the
    // prefix has 11 characters and the bar is at 13, which leaves "22". Without prefix, bar or
    // valid number the generic message is used.
    const qsizetype bar = text.indexOf(QLatin1Char('|'));
    if (text.startsWith(prefix) && bar >= 0) {
        const QString codeText = text.mid(prefix.size(), bar - prefix.size());
        if (const std::optional<int> code = parseDecimal(codeText))
            return messageForHelperCode(*code);
    }
    return genericMessage();
}

QString genericMessage()
{
    return QStringLiteral("An error occurred while writing the SD card. Please try again.");
}

QString messageForHelperCode(int code)
{
    const QString unverified = QStringLiteral("The image file could not be verified. Please download it again.");
    const QString unopened = QStringLiteral("The image file could not be opened. Please download it again.");
    const QString fileSystem = QStringLiteral("A file system error occurred. Please try again.");
    // The code comes from received text and may match no enumerator, so the default case is
    // needed. Codes that call for the same advice share one sentence.
    switch (code) {
    case InvalidTarget:
        return QStringLiteral("Invalid SD card selected. Please re-scan and try again.");
    case InvalidImageSize:
        return QStringLiteral("The image file appears to be corrupt. Please download it again.");
    case UnmountFailed:
        return QStringLiteral("Could not unmount the SD card. Please close any apps using it and try again.");
    case GzipOpenFailed:
    case SourceOpenFailed:
        return unopened;
    case TargetOpenFailed:
        return QStringLiteral("Could not access the SD card. Please re-insert it and try again.");
    case ReadFailed:
        return QStringLiteral("Reading the image file failed. Please download it again.");
    case WriteFailed:
        return QStringLiteral("Writing to the SD card failed. The card may be damaged or write-protected.");
    case FsyncFailed:
        return QStringLiteral("Could not finalize the SD card. Please try again.");
    case SourceStatFailed:
    case RealpathFailed:
        return fileSystem;
    case SourceNotInStaging:
    case SourceNotRegular:
    case SourceOwnerMismatch:
    case SourceTooPermissive:
    case SourceNotGzip:
        return unverified;
    default:
        break;
    }
    return genericMessage();
}

} // namespace HelperProtocol
} // namespace loomcast
