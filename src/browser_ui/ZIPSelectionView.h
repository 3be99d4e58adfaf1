#pragma once

// The sheet that imports a ZIP archive into an adapter's storage: shows one
// ZIPSelectionViewModel from reading through choosing to the end of the upload.
//
//     auto *sheet = new ZIPSelectionView(info.url.toLocalFile(), store->endpoint(), extensions,
//                                        info.destinationPath, refreshStore, nullptr, parent);
//     presentDialog(sheet);
//
// Everything it shows comes from `ZIPSheetState::of(model)`; "Cancel" and Escape close it except
// while files are sent. The entries are rows of an item model painted by a delegate, so an
// archive of tens of thousands of entries costs what the rows on screen cost.

#include "browser/ZIPSelectionViewModel.h"

#include <QDialog>

class QLabel;
class QListView;
class QPushButton;
class QVBoxLayout;

namespace loomcast {

class ZIPEntryListModel;

// What the sheet shows, made from the model alone.
struct ZIPSheetState
{
    ZIPSelectionViewModel::Phase phase;
    QSet<QUuid> selectedIDs;
    bool preserveFolderStructure = true;
    int leftOutCount = 0;
    QString destinationPath;

    static ZIPSheetState of(const ZIPSelectionViewModel &model);

    bool showsCancel() const;
    bool showsFolderSwitch() const; // some listed entry lies in a folder
    bool allSelected() const;
    QString countText() const;        // "%n files found"
    QString selectButtonText() const; // "Select All" / "Deselect All"
    QString uploadButtonText() const; // "Upload %n Files" / "No Files Selected"
    QString destinationText() const;  // the folder, or "Drop" for the root
    QString leftOutText() const;      // empty when nothing was left out
    QString sentText() const;         // "%n Files Sent"
    QString renamedText() const;      // empty when nothing was renamed
};

class ZIPSelectionView : public QDialog
{
    Q_OBJECT
public:
    ZIPSelectionView(QString zipPath, QString endpoint, QSet<QString> allowedExtensions, QString destinationPath,
                     ZIPSelectionViewModel::Completion onCompleted = {}, LoomAPIClient *api = nullptr,
                     QWidget *parent = nullptr);

    ZIPSelectionViewModel &model() { return *m_model; }
    // The list of entries in the ready phase (null in the other phases).
    QListView *entryList() const { return m_list; }
    // Redraws from `state`; the model's changes call it with ZIPSheetState::of(model).
    void showState(const ZIPSheetState &state);

    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void render();
    QWidget *makeReadyBody();
    QWidget *makeCentredBody();
    void updateChoice();

    ZIPSelectionViewModel *m_model;
    ZIPSheetState m_state;
    bool m_started = false;
    QPushButton *m_cancel = nullptr;
    QVBoxLayout *m_bodyHolder = nullptr;
    QWidget *m_body = nullptr;
    // Ready phase widgets, updated in place when the choice changes.
    QList<ZIPEntryItem> m_shownEntries;
    ZIPEntryListModel *m_entries = nullptr;
    QListView *m_list = nullptr;
    QPushButton *m_selectButton = nullptr;
    QPushButton *m_uploadButton = nullptr;
};

} // namespace loomcast
