#pragma once
// The firmware update sheet of one adapter. It owns its `UpdateStore`, asks it for an update check
// when it comes on screen and shows one of four screens by the store's phase (check, confirm,
// running, done). The sidebar makes it through `UpdateSheet::forDevice` (its sheet factory for
// "Check for Firmware Update"). Closing the sheet ends the check; an update already triggered
// runs on as an `UpdateJob` until its status poll ends, and says its outcome in the status line.

#include "firmware/UpdateStore.h"

#include <QDialog>
#include <QPointer>
#include <QSize>
#include <QUrl>

#include <functional>
#include <optional>

class QHBoxLayout;
class QVBoxLayout;
class QScrollArea;
class QToolButton;

namespace loomcast {

class DeviceStore;
struct DiscoveredDevice;

// What the check screen shows, by the first rule that holds.
enum class UpdateCheckContent { Offer, UpToDate, Failed, Checking };
UpdateCheckContent updateCheckContent(const std::optional<LoomUpdateCheckResponse> &response,
                                      const std::optional<QString> &errorMessage);
// The sheet's fixed size in each phase.
QSize updateSheetSize(UpdatePhase phase);
// "Updating to 1.2.0", or "Updating to …" while the version is unknown.
QString updateRunningTitle(const QString &targetVersion);
// "Released " + the long date in `locale`, or nothing when the text is not a strict ISO 8601 time.
std::optional<QString> updateReleasedText(const std::optional<QString> &releasedAtUtc, const QLocale &locale);

class UpdateSheet : public QDialog
{
    Q_OBJECT

public:
    // Takes `store` over (it becomes the sheet's child).
    explicit UpdateSheet(UpdateStore *store, QWidget *parent = nullptr);
    ~UpdateSheet() override;

    // A sheet for `device` with a new store; its finished update refreshes the device's record.
    static UpdateSheet *forDevice(const DiscoveredDevice &device, DeviceStore *devices, QWidget *parent);

    UpdateStore *store() const { return m_store; }
    // Opens the help page (default: the desktop's browser); the address is the configured one.
    void setUrlOpener(std::function<bool(const QUrl &)> opener) { m_openUrl = std::move(opener); }
    void setHelpAddress(QString address) { m_helpAddress = std::move(address); }

    QScrollArea *logArea() const { return m_logArea; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void done(int result) override;

private:
    void render();
    void renderLog();
    QWidget *makeHeader();
    QWidget *makeCheckScreen();
    QWidget *makeConfirmScreen();
    QHBoxLayout *makeHelpCancelRow(QWidget *screen);
    QWidget *makeRunningScreen();
    QWidget *makeDoneScreen();
    QWidget *makeLogList();
    void openHelp();
    void saveLog();

    UpdateStore *m_store;
    QVBoxLayout *m_layout = nullptr;
    QWidget *m_screen = nullptr;
    QToolButton *m_close = nullptr; // the header's close button, on the screens that have one
    QScrollArea *m_logArea = nullptr;
    QVBoxLayout *m_logRows = nullptr;
    qsizetype m_logCount = 0;
    bool m_checkStarted = false;
    std::function<bool(const QUrl &)> m_openUrl;
    std::optional<QString> m_helpAddress;
};

} // namespace loomcast
