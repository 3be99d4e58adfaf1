#pragma once

// The "Technical Details" sheet of one adapter: host name, addresses, hardware, firmware,
// device identifier and this computer's client identity, each with a copy button, and
// "Copy All". It sends nothing; the values are taken when it is made:
//
//     view->setSheetFactory(DevicesView::Sheet::Details, makeDetailsSheet);

#include "devices/DiscoveredDevice.h"
#include "ui_kit/SheetFrame.h"

#include <QHash>
#include <QStringList>

#include <optional>
#include <vector>

class QToolButton;
class QPushButton;

namespace loomcast {

class DeviceStore;
class DevicesView;

struct DeviceDetails
{
    QString host;
    QStringList ipv4;
    QStringList ipv6;
    std::optional<QString> hardware; // the model, else the platform's display name
    std::optional<QString> firmware;
    std::optional<QString> deviceID;
    QString clientID;

    static DeviceDetails from(const DeviceStore &store, const DiscoveredDevice &device, QString clientID);
};

struct DetailsRow
{
    QString title;
    QString symbol;
    QStringList values;
    QString placeholder; // shown when `values` is empty
    QString key;         // the copy key
};

// The rows in display order (the optional ones only when known).
std::vector<DetailsRow> detailsRows(const DeviceDetails &details);
// "Host: …" … "Client ID: …", joined by line feeds.
QString detailsCopyAllText(const DeviceDetails &details);

class DeviceDetailsSheet : public SheetFrame
{
    Q_OBJECT
public:
    explicit DeviceDetailsSheet(DeviceDetails details, QWidget *parent = nullptr);

    const std::optional<QString> &copiedField() const { return m_copiedField; }
    // Puts the row's values (or everything, key "all") on the clipboard and shows the check mark.
    void copy(const QString &key);

private:
    void startFeedback(const QString &key);
    void updateFeedback();

    DeviceDetails m_details;
    std::vector<DetailsRow> m_rows;
    std::optional<QString> m_copiedField;
    QHash<QString, QToolButton *> m_copyButtons;
    QPushButton *m_copyAll = nullptr;
};

QDialog *makeDetailsSheet(const DiscoveredDevice &device, DevicesView *view);

} // namespace loomcast
