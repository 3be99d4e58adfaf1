#pragma once

// "SD Card Health" of one adapter: status, drop-storage and card usage, write speed, notes and
// when the card was last checked. A pure view of the device store, redrawn whenever the
// adapter's state changes:
//
//     view->setSheetFactory(DevicesView::Sheet::SDCard, makeSDCardSheet);

#include "devices/DiscoveredDevice.h"
#include "ui_kit/SheetFrame.h"
#include "ui_kit/Theme.h"

#include <QDateTime>
#include <QPointer>

#include <optional>

namespace loomcast {

class DeviceStore;
class DevicesView;

// A percentage as shown: NaN and negative values count as 0; the text is rounded half away
// from zero after clamping, so no value fails ("37%", "100%").
double sanitizedPercent(double percent);
QString usagePercentText(double percent);
// Width of a usage bar's fill: width × percent / 100, within [4, width].
int usageFillWidth(double percent, int width);

// What the sheet shows, read from the store.
struct SDCardSheetModel
{
    QString headline;
    ColorRole color = ColorRole::Secondary;
    QString explanation; // empty: none
    bool slowWriteWarning = false;
    std::optional<double> dropPercent;
    std::optional<double> cardPercent;
    bool hasWriteSpeed = false; // the record has a baseline
    QString writeSpeedText;     // "23.5 MB/s" or "First write test not yet completed."
    bool writeSpeedMeasured = false;
    QString footer; // "Not yet checked." / "Last checked: 2 min. ago"

    static SDCardSheetModel from(const DeviceStore &store, const QString &host, const QDateTime &now);
};

class SDCardStatusSheet : public SheetFrame
{
    Q_OBJECT
public:
    SDCardStatusSheet(DeviceStore *store, DiscoveredDevice device, QString displayName, QWidget *parent = nullptr);

    // Draws the store's current state again.
    void render();

private:
    QPointer<DeviceStore> m_store;
    DiscoveredDevice m_device;
    QWidget *m_content = nullptr;
};

QDialog *makeSDCardSheet(const DiscoveredDevice &device, DevicesView *view);

} // namespace loomcast
