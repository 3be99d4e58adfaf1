#pragma once

#include "DeviceTile.h"
#include "DeviceTileModel.h"
#include "devices/DeviceStore.h"
#include "devices/DiscoveredDevice.h"
#include "ui_kit/SheetPresenter.h"

#include <QHash>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace loomcast {

class Alert;
class Spinner;

// A restart or USB re-plug waiting for the user's confirmation.
struct DeviceConfirmAction
{
    enum class Kind { restart, eject };
    Kind kind = Kind::restart;
    DiscoveredDevice device;

    // "restart-<host key>" / "eject-<host key>"
    QString id() const;
    bool operator==(const DeviceConfirmAction &other) const { return id() == other.id(); }
};

// The sidebar of the main window: one tile per adapter of the device store over a soft
// gradient, the toolbar (scan spinner, add, rescan), the empty and scanning states, and the
// dialogs and sheets the tiles ask for. It keeps no device data: everything comes from the
// store; its own fields are the triggers of its dialogs and sheets. Work the dialogs start
// (restart, re-plug, sync, SD-card refresh) runs on the store and outlives every dialog.
class DevicesView : public QWidget
{
    Q_OBJECT
public:
    // The sheets other screens provide; each is made for one device when its trigger is set.
    enum class Sheet { Details, Update, SDCard, Rename, FileTypes };
    using SheetFactory = std::function<QDialog *(const DiscoveredDevice &device, DevicesView *view)>;

    explicit DevicesView(DeviceStore *store, QWidget *parent = nullptr);
    ~DevicesView() override;

    DeviceStore *store() const { return m_store; }

    // The main window's selection handler; without one a click opens a "file-browser" window.
    void setSelectionHandler(std::function<void(const QString &host)> handler);
    void setSelectedHost(std::optional<QString> host);
    const std::optional<QString> &selectedHost() const { return m_selectedHost; }

    void setSheetFactory(Sheet sheet, SheetFactory factory);
    // Opens help pages (default: the desktop's browser).
    void setUrlOpener(std::function<bool(const QUrl &)> opener);
    // The help address (default: the "loomcast.helpURL" setting).
    void setHelpAddress(QString address);

    // What a tile asked for (also reachable from tests).
    void handle(TileAction action, const DiscoveredDevice &device);
    // The toolbar's add button: the add-by-address dialog with an empty field.
    void requestAddDevice();
    // The "Add" button of that dialog: adds the adapter, or gives the sentence that the dialog
    // shows when the text names none, saying why (the dialog then stays open with the text); a
    // text with a scheme is replaced by the address alone and the sentence names what went.
    QString addDevice(const QString &input);
    // The client identity the technical-details sheet shows: the one the store's adapter client
    // sends with every request (only the client makes identities).
    QString clientIDForDetails() const;
    // The firmware-update sheet's hook: asks the store (if it still exists) to refresh the
    // adapter's device record, so its tile shows the new firmware.
    std::function<void()> updateFinishedHook(const QString &host) const;

    // The information alert (also used by the rename flows).
    void showInfo(const QString &title, const QString &message);

    // Triggers (read by the sheets that other screens provide).
    const std::optional<DiscoveredDevice> &deviceToRename() const { return m_deviceToRename; }
    const QString &renameText() const { return m_renameText; }
    void setRenameText(QString text) { m_renameText = std::move(text); }
    const std::optional<DiscoveredDevice> &deviceForSettings() const { return m_deviceForSettings; }
    const std::optional<DiscoveredDevice> &deviceForSDCard() const { return m_deviceForSDCard; }
    const std::optional<DiscoveredDevice> &deviceForDetails() const { return m_deviceForDetails; }
    const std::optional<DiscoveredDevice> &deviceForUpdate() const { return m_deviceForUpdate; }
    const std::optional<DeviceConfirmAction> &deviceConfirmAction() const { return m_deviceConfirmAction; }
    const std::optional<DiscoveredDevice> &syncConfirmDevice() const { return m_syncConfirmDevice; }
    const QString &addDeviceInput() const { return m_addDeviceInput; }

    // Parts, for tests and screenshots.
    DeviceTile *tile(const QString &host) const;
    QList<DeviceTile *> tiles() const;
    QWidget *emptyState() const;
    QToolButton *addButton() const { return m_addButton; }
    QToolButton *scanButton() const { return m_scanButton; }
    Spinner *scanSpinner() const { return m_scanSpinner; }

signals:
    // Return or Space on a tile: the adapter was selected to be worked in (its files).
    void tileOpened(const QString &host);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    class EmptyState;

    void scheduleRebuild();
    void rebuild();
    void updateToolbar();
    // Up, Down, the page keys, Home or End on a tile: the tile they name takes the focus and the
    // selection, as a click would.
    void moveFrom(DeviceTile *tile, DeviceTile::Move move);
    void setTrigger(std::optional<DiscoveredDevice> &trigger, SheetPresenter<DiscoveredDevice> *presenter,
                    const DiscoveredDevice &device);
    SheetPresenter<DiscoveredDevice> *makeSheetPresenter(Sheet sheet, std::optional<DiscoveredDevice> &trigger);
    QDialog *makeConfirmAlert(const DeviceConfirmAction &action, QWidget *parent);
    QDialog *makeSyncAlert(const DiscoveredDevice &device, QWidget *parent);
    QDialog *makeSharePicker(const PendingShareSelection &selection, QWidget *parent);
    void openHelp(const QString &queryWord);

    QPointer<DeviceStore> m_store;
    std::function<void(const QString &)> m_onDeviceSelected;
    std::optional<QString> m_selectedHost;
    QHash<Sheet, SheetFactory> m_sheetFactories;
    std::function<bool(const QUrl &)> m_openUrl;
    std::optional<QString> m_helpAddress;

    // Presentation state (the triggers).
    std::optional<DiscoveredDevice> m_deviceToRename;
    QString m_renameText;
    std::optional<DiscoveredDevice> m_deviceForSettings;
    QString m_infoTitle;
    QString m_infoMessage;
    std::optional<DeviceConfirmAction> m_deviceConfirmAction;
    std::optional<DiscoveredDevice> m_syncConfirmDevice;
    std::optional<DiscoveredDevice> m_deviceForSDCard;
    std::optional<DiscoveredDevice> m_deviceForDetails;
    std::optional<DiscoveredDevice> m_deviceForUpdate;
    QString m_addDeviceInput;
    QPointer<Alert> m_addAlert; // the add-by-address dialog while it is open
    bool m_lastAddWasDuplicate = false;

    SheetPresenter<PendingShareSelection> *m_sharePicker = nullptr;
    QHash<Sheet, SheetPresenter<DiscoveredDevice> *> m_sheets;
    SheetPresenter<DeviceConfirmAction> *m_confirm = nullptr;
    SheetPresenter<DiscoveredDevice> *m_syncConfirm = nullptr;

    QToolButton *m_addButton = nullptr;
    QToolButton *m_scanButton = nullptr;
    Spinner *m_scanSpinner = nullptr;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_column = nullptr;
    EmptyState *m_empty = nullptr;
    QList<DeviceTile *> m_tiles;
    bool m_rebuildPending = false;
};

} // namespace loomcast
