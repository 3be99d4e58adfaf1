#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace loomcast {

// The questions about local files that the browser store asks the user: where to save one file,
// which folder receives several, and what to do with files already there. Each question is
// awaited without blocking the event loop; nothing (or `Cancel`) means the user cancelled.
// The program uses the desktop dialogs (`DialogFileChooser`); tests script the answers.
class FileChooser
{
public:
    // Saving one file: the dialog asks itself before it lets an existing file be chosen.
    struct SaveRequest
    {
        QString title;
        QString prompt;
        QString suggestedName;
    };

    // Choosing an existing folder (new folders may be made in the dialog).
    struct FolderRequest
    {
        QString title;
        QString prompt;
        QString message;
    };

    // Some files of a download into a folder exist there already.
    enum class ReplaceChoice { Replace, Skip, Cancel };

    virtual ~FileChooser() = default;

    // The absolute path of the file to write, or nothing.
    virtual QCoro::Task<std::optional<QString>> chooseSaveFile(SaveRequest request) = 0;
    // The absolute path of the chosen folder, or nothing.
    virtual QCoro::Task<std::optional<QString>> chooseFolder(FolderRequest request) = 0;
    // Asked once for all `existingNames` in `folder`.
    virtual QCoro::Task<ReplaceChoice> confirmReplace(QString folder, QStringList existingNames) = 0;
};

} // namespace loomcast
