#pragma once

// The sheet that picks the destination folder for the browser's selection and moves it there.
// It lists folders itself through the store's API client (no cache, the browser behind it keeps
// its folder); its "Move Here" button moves the selection into the folder it shows through the
// browser's `BrowserActions::moveSelectionTo`, and it closes after the move returned
// (`BrowserActions::moveFinished`).
//
//     auto *picker = new MovePicker(actions, this);   // the browser's actions, with their store
//     presentDialog(picker);
//
// The footer's count follows the store's selection while the sheet is open; the destination line
// shortens a deep path at its head, the title a long folder name with "…". "Move Here" is enabled
// while something is selected, except at the store's current folder and at a selected folder or
// inside one (a folder never moves into itself).
// Back and Cancel are the sheet's own.

#include "adapter_api/FileRecords.h"
#include "common/CancelToken.h"

#include <QDialog>
#include <QPointer>
#include <QStringList>

class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace loomcast {

class BrowserActions;
class FileBrowserStore;

class MovePicker : public QDialog
{
    Q_OBJECT
public:
    MovePicker(BrowserActions *actions, QWidget *parent);

    // The back stack for a current path: root, then each ancestor ("a//b/" → "", "a").
    static QStringList initialPathStack(const QString &currentPath);
    // Whether "Move Here" may move `selection` into `destination` from `currentPath`.
    static bool canMoveTo(const QString &destination, const QString &currentPath, const QSet<QString> &selection);

    const QString &browsePath() const { return m_browsePath; }
    const QStringList &pathStack() const { return m_pathStack; }
    bool isLoading() const { return m_loading > 0; }
    const QList<QPushButton *> &folderRows() const { return m_rowButtons; }
    QPushButton *moveHereButton() const { return m_moveHere; }
    QToolButton *backButton() const { return m_back; }
    QLabel *countLabel() const { return m_count; }
    QLabel *destinationLabel() const { return m_destination; }

    void enterFolder(const RemoteFileItem &folder);
    void goBack();

    // Closing ends the listings still running: their connections close at once.
    void done(int result) override;
    ~MovePicker() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void loadFolder(const QString &path);
    void render();
    void renderFooter();

    QPointer<BrowserActions> m_actions;
    QPointer<FileBrowserStore> m_store;
    QString m_browsePath;
    QList<RemoteFileItem> m_browseItems;
    QStringList m_pathStack;
    int m_loading = 0;
    bool m_started = false;
    CancelToken m_listings = CancelToken::create();

    QToolButton *m_back = nullptr;
    QLabel *m_title = nullptr;
    QStackedWidget *m_content = nullptr;
    QVBoxLayout *m_rows = nullptr;
    QList<QPushButton *> m_rowButtons;
    QLabel *m_count = nullptr;
    QLabel *m_destination = nullptr;
    QPushButton *m_moveHere = nullptr;
    QPushButton *m_cancel = nullptr;
};

} // namespace loomcast
