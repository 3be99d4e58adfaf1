#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

namespace loomcast {

// What one file of a transfer came to: its name (as the user knows it) and, when it failed, why.
struct FileResult
{
    QString name;
    bool ok = false;
    QString reason;

    bool operator==(const FileResult &) const = default;
};

// How a transfer ended, said once where the user is. `message` is the sentence to show (empty:
// nothing to say); `kind` gives its tone, whatever the words; `files` holds one result per file
// the transfer handled, in its order.
struct TransferOutcome
{
    enum class Kind { success, partial, failure };

    Kind kind = Kind::success;
    QString message;
    QList<FileResult> files;

    static TransferOutcome failure(QString message) { return {Kind::failure, std::move(message), {}}; }
    int failedCount() const;

    bool operator==(const TransferOutcome &) const = default;
};

namespace OutcomeText {

// The longest a name from outside may be inside an outcome sentence.
inline constexpr int maxNameLength = 60;
// How many failed files a sentence names before it counts the rest.
inline constexpr int namedFailures = 3;

// `name` cut in the middle to `maxNameLength` characters, shown as the screens show names
// (`visibleName`: control and invisible characters as marks "⟨U+202E⟩"), in quotes.
QString quotedName(const QString &name);
// The first failed files with their reasons (without a closing full stop), then how many more
// failed: "“a.pes”: Card busy; “b.pes”: HTTP 500 and 2 more". Empty when none failed.
QString failedFiles(const QList<FileResult> &files);

} // namespace OutcomeText

} // namespace loomcast

Q_DECLARE_METATYPE(loomcast::TransferOutcome)
