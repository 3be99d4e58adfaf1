#pragma once

#include "FileChooser.h"

#include <QPointer>

class QWidget;

namespace loomcast {

// The desktop dialogs behind `FileChooser`: Qt's own file dialogs (the same on every desktop),
// opened without a nested event loop and awaited. Lives on the main thread.
class DialogFileChooser final : public FileChooser
{
public:
    // Dialogs are free-standing windows unless `parent` is given.
    explicit DialogFileChooser(QWidget *parent = nullptr);

    QCoro::Task<std::optional<QString>> chooseSaveFile(SaveRequest request) override;
    QCoro::Task<std::optional<QString>> chooseFolder(FolderRequest request) override;
    QCoro::Task<ReplaceChoice> confirmReplace(QString folder, QStringList existingNames) override;

private:
    QPointer<QWidget> m_parent;
};

} // namespace loomcast
