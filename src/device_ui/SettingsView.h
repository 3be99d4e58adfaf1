#pragma once

// "File Types" of one adapter: its default formats (read-only chips) and the additional ones
// the user edits as removable chips and saves to the adapter through the device store:
//
//     view->setSheetFactory(DevicesView::Sheet::FileTypes, makeFileTypesSheet);
//
// Saving is possible only after a load for this adapter has succeeded, so a failed load can
// never overwrite the adapter's list with a partial one.

#include "devices/DiscoveredDevice.h"
#include "ui_kit/SheetFrame.h"

#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace loomcast {

class DeviceStore;
class DevicesView;
class Spinner;
class SymbolLabel;
class TagLayout;

// Trimmed, lower case, one leading "." dropped, then 1 to 10 letters or digits; else nothing.
std::optional<QString> normalizedExtension(const QString &text);
// Unique and sorted by code points.
QStringList displayedExtensions(const QStringList &draft);
// The two lists differ as sets.
bool extensionsDiffer(const QStringList &a, const QStringList &b);

// One chip: ".ext" and, when removable, a remove button.
class ExtensionTag : public QWidget
{
    Q_OBJECT
public:
    ExtensionTag(const QString &text, bool isRemovable, std::function<void()> onRemove, QWidget *parent = nullptr);
    QString text() const { return m_text; }
    // The remove button (null when the tag cannot be removed).
    QToolButton *removeButton() const { return m_remove; }
    // The pointer is over the remove button (drawn red then).
    bool isHovering() const { return m_isHovering; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setHovering(bool hovering);

    QString m_text;
    bool m_isRemovable;
    bool m_isHovering = false;
    QToolButton *m_remove = nullptr;
};

class SettingsView : public SheetFrame
{
    Q_OBJECT
public:
    SettingsView(DeviceStore *store, DiscoveredDevice device, QWidget *parent = nullptr);

    const QStringList &draftAdditional() const { return m_draftAdditional; }
    bool isLoading() const { return m_isLoading; }
    bool isSaving() const { return m_isSaving; }
    bool hasLoaded() const { return m_hasLoaded; }
    bool hasUnsavedChanges() const;
    bool canSave() const;

    void addExtension();
    void removeExtension(const QString &extension);
    void reloadFromDevice();
    void saveChanges();

    // Parts, for tests.
    QLineEdit *input() const { return m_input; }
    QPushButton *saveButton() const { return m_save; }
    QLabel *statusLabel() const { return m_statusText; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void presentError(const QString &heading, const QString &text);
    void finishReload();
    void render();
    void focusInputSoon();

    QPointer<DeviceStore> m_store;
    DiscoveredDevice m_device;
    QStringList m_draftAdditional;
    QStringList m_lastSavedAdditional;
    bool m_isLoading = false;
    bool m_isSaving = false;
    bool m_hasLoaded = false;

    QWidget *m_content = nullptr;
    QLineEdit *m_input = nullptr;
    QPushButton *m_add = nullptr;
    QWidget *m_additionalBox = nullptr;
    QWidget *m_defaultsBox = nullptr;
    QToolButton *m_reload = nullptr;
    Spinner *m_loadingSpinner = nullptr;
    SymbolLabel *m_statusIcon = nullptr;
    QLabel *m_statusText = nullptr;
    Spinner *m_savingSpinner = nullptr;
    QPushButton *m_save = nullptr;
};

QDialog *makeFileTypesSheet(const DiscoveredDevice &device, DevicesView *view);

} // namespace loomcast
