/*
 * Shows a snapshot of one adapter's values as titled rows and copies them to the clipboard.
 * DeviceDetails::from reads the store once, detailsRows turns the result into rows, and the
 * constructor builds the widgets from them. A row's key ties its parts together: it names the
 * widgets, finds the copy button and selects the text in copy(). A click goes through copy() to
 * startFeedback(), which sets the copied key, and updateFeedback() redraws the buttons from it
 * until the wait runs out.
 */
#include "DetailsSheet.h"

#include "DevicesView.h"
#include "common/Async.h"
#include "common/VisibleName.h"
#include "devices/DeviceStore.h"
#include "ui_kit/PlainText.h"
#include "ui_kit/SymbolLabel.h"
#include "ui_kit/Symbols.h"
#include "ui_kit/Theme.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>

namespace loomcast {

namespace {

constexpr std::chrono::milliseconds kFeedback{1500};
// Shares one key space with DetailsRow::key, so no row may take this key: copy() tests it first
// and would never reach the row.
const QString kAll = QStringLiteral("all");

// No value gives an empty list; a value gives a list of one, even when the string itself is empty.
QStringList listOf(const std::optional<QString> &value)
{
    return value ? QStringList{*value} : QStringList{};
}

} // namespace

// The store is asked by device.host throughout. An optional field left unset here later loses both
// its row and its line in the copied text.
DeviceDetails DeviceDetails::from(const DeviceStore &store, const DiscoveredDevice &device, QString clientID)
{
    DeviceDetails d;
    d.host = device.host;
    d.ipv4 = device.ipv4;
    d.ipv6 = device.ipv6;
    d.hardware = store.deviceModel(device.host);
    if (!d.hardware)
        d.hardware = store.platformDisplayName(device.host);
    d.firmware = store.firmwareVersion(device.host);
    d.deviceID = store.deviceID(device.host);
    d.clientID = std::move(clientID);
    return d;
}

// Gives four to seven rows: host, IPv4, IPv6 and client ID are always there, the other three
// depend on their optionals. The constructor places dividers and the heading by key while it walks
// this order, so moving a row here moves them too.
std::vector<DetailsRow> detailsRows(const DeviceDetails &d)
{
    std::vector<DetailsRow> rows;
    rows.push_back(
        {DeviceDetailsSheet::tr("Hostname"), QStringLiteral("network"), {d.host}, {}, QStringLiteral("host")});
    rows.push_back({QStringLiteral("IPv4"), QStringLiteral("4.circle"), d.ipv4,
                    DeviceDetailsSheet::tr("No IPv4 address available"), QStringLiteral("ipv4")});
    rows.push_back({QStringLiteral("IPv6"), QStringLiteral("6.circle"), d.ipv6,
                    DeviceDetailsSheet::tr("No IPv6 configured"), QStringLiteral("ipv6")});
    if (d.hardware)
        rows.push_back({DeviceDetailsSheet::tr("Hardware"),
                        QStringLiteral("cpu"),
                        listOf(d.hardware),
                        {},
                        QStringLiteral("hardware")});
    if (d.firmware)
        rows.push_back({QStringLiteral("Firmware"),
                        QStringLiteral("memorychip"),
                        listOf(d.firmware),
                        {},
                        QStringLiteral("firmware")});
    if (d.deviceID)
        rows.push_back({DeviceDetailsSheet::tr("Device ID"),
                        QStringLiteral("rectangle.badge.person.crop"),
                        listOf(d.deviceID),
                        {},
                        QStringLiteral("deviceID")});
    rows.push_back({DeviceDetailsSheet::tr("Client ID"),
                    QStringLiteral("desktopcomputer"),
                    {d.clientID},
                    {},
                    QStringLiteral("clientID")});
    return rows;
}

// Works from the details, not the rows, so its labels stay in English whatever language the sheet
// shows. Two IPv4 entries a and b with no IPv6 and no optional values give four lines: the host,
// "IPv4: a, b", "IPv6: -" and the client ID.
QString detailsCopyAllText(const DeviceDetails &d)
{
    const auto joined = [](const QStringList &list) {
        return list.isEmpty() ? QStringLiteral("-") : list.join(QStringLiteral(", "));
    };
    QStringList lines{QStringLiteral("Host: ") + d.host, QStringLiteral("IPv4: ") + joined(d.ipv4),
                      QStringLiteral("IPv6: ") + joined(d.ipv6)};
    if (d.hardware)
        lines << QStringLiteral("Hardware: ") + *d.hardware;
    if (d.firmware)
        lines << QStringLiteral("Firmware: ") + *d.firmware;
    if (d.deviceID)
        lines << QStringLiteral("Device ID: ") + *d.deviceID;
    lines << QStringLiteral("Client ID: ") + d.clientID;
    return lines.join(QLatin1Char('\n'));
}

// m_rows is built from the member because the parameter has been moved from by then; this relies
// on m_details being declared before m_rows in the class.
DeviceDetailsSheet::DeviceDetailsSheet(DeviceDetails details, QWidget *parent)
    : SheetFrame(tr("Technical Details"), QSize(380, 480), parent), m_details(std::move(details)),
      m_rows(detailsRows(m_details))
{
    setObjectName(QStringLiteral("detailsSheet"));
    auto *column = new QVBoxLayout(body());
    column->setSpacing(16);
    const auto secondary = [](QLabel *label) { Theme::setForeground(label, ColorRole::Secondary); };

    const auto addRow = [&](const DetailsRow &row) {
        auto *line = new QHBoxLayout;
        line->setSpacing(12);
        auto *symbol = new SymbolLabel(row.symbol, Symbols::pixelSizeForPoints(18), ColorRole::Secondary, body());
        symbol->setObjectName(QStringLiteral("symbol"));
        symbol->setFixedWidth(26);
        symbol->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        symbol->setProperty("symbolName", row.symbol);
        line->addWidget(symbol, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(3);
        // Upper case is for display alone; row.title keeps its case for the button's accessible
        // name.
        QLabel *title = PlainText::label(row.title.toUpper(), body());
        QFont caption = Theme::font(TextStyle::Caption);
        caption.setWeight(QFont::DemiBold);
        title->setFont(caption);
        secondary(title);
        texts->addWidget(title);
        for (const QString &value : row.values) {
            // Shown with its invisible characters as marks; "Copy" copies the value as it came.
            QLabel *v = PlainText::selectableLabel(visibleName(value), body());
            v->setObjectName(QStringLiteral("value-") + row.key);
            v->setFont(Theme::monospaced(TextStyle::Body));
            texts->addWidget(v);
        }
        if (row.values.isEmpty()) {
            QLabel *p = PlainText::label(row.placeholder, body());
            p->setObjectName(QStringLiteral("placeholder-") + row.key);
            QFont italic = Theme::font(TextStyle::Body);
            italic.setItalic(true);
            p->setFont(italic);
            Theme::setForeground(p, ColorRole::Tertiary);
            texts->addWidget(p);
        }
        line->addLayout(texts, 1);
        if (!row.values.isEmpty()) {
            auto *button = new QToolButton(body());
            button->setObjectName(QStringLiteral("copy-") + row.key);
            button->setAutoRaise(true);
            button->setToolTip(tr("Copy"));
            // Which value it copies, for a screen reader (the rows' buttons look alike).
            button->setAccessibleName(tr("Copy %1").arg(row.title));
            // The click comes after this call has ended, so the lambda takes its own copy of the
            // key.
            const QString key = row.key;
            connect(button, &QToolButton::clicked, this, [this, key] { copy(key); });
            m_copyButtons.insert(row.key, button);
            line->addWidget(button, 0, Qt::AlignTop);
        }
        column->addLayout(line);
    };

    bool headingDone = false;
    for (const DetailsRow &row : m_rows) {
        if (row.key == u"firmware")
            column->addWidget(makeDivider(body()));
        // The heading stands before whichever of the two rows comes first. The client ID row is
        // always there, so the heading appears even without a device ID; the flag keeps it from
        // appearing twice.
        if ((row.key == u"deviceID" || row.key == u"clientID") && !headingDone) {
            headingDone = true;
            column->addWidget(makeDivider(body()));
            QLabel *heading = PlainText::label(tr("Device Information").toUpper(), body());
            QFont caption = Theme::font(TextStyle::Caption);
            caption.setWeight(QFont::DemiBold);
            heading->setFont(caption);
            heading->setContentsMargins(0, 4, 0, 0);
            secondary(heading);
            column->addWidget(heading);
        }
        addRow(row);
        if (row.key == u"host" || row.key == u"ipv4" || row.key == u"ipv6")
            column->addWidget(makeDivider(body()));
    }
    column->addStretch(1);

    m_copyAll = new QPushButton(footer());
    m_copyAll->setObjectName(QStringLiteral("copyAll"));
    m_copyAll->setFlat(true);
    // Otherwise Return could press this button, as push buttons in a QDialog are auto-default.
    m_copyAll->setAutoDefault(false);
    m_copyAll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_copyAll, &QPushButton::clicked, this, [this] { copy(kAll); });
    addFooterWidget(m_copyAll);
    // Sets the first icons and the button's text, so it must come after m_copyButtons is filled
    // and m_copyAll exists.
    updateFeedback();
}

// A row's values are joined into one text, so two addresses a and b give "a, b". An unknown key
// leaves the text empty, and the clipboard is set all the same.
void DeviceDetailsSheet::copy(const QString &key)
{
    QString text;
    if (key == kAll) {
        text = detailsCopyAllText(m_details);
    } else {
        for (const DetailsRow &row : m_rows)
            if (row.key == key)
                text = row.values.join(QStringLiteral(", "));
    }
    QApplication::clipboard()->setText(text, QClipboard::Clipboard);
    startFeedback(key);
}

void DeviceDetailsSheet::startFeedback(const QString &key)
{
    m_copiedField = key;
    updateFeedback();
    // Each copy has its own wait; a later copy of another value simply replaces the key.
    launch(this, sleepFor(kFeedback), [this, key](bool) {
        // The key may have changed during the wait. With host copied at 0 ms and ipv4 at 1000 ms,
        // the first wait ends at 1500 ms, finds ipv4 and leaves it; the second clears it at 2500
        // ms.
        if (m_copiedField == key) {
            m_copiedField.reset();
            updateFeedback();
        }
    });
}

// Redraws all buttons rather than the changed one, so a new copied key also takes the check mark
// off the button that had it.
void DeviceDetailsSheet::updateFeedback()
{
    const int size = Symbols::pixelSizeForPoints(12);
    for (auto it = m_copyButtons.cbegin(); it != m_copyButtons.cend(); ++it) {
        // An unset optional equals no key, so after the wait each button falls back to the copy
        // icon.
        const bool copied = m_copiedField == it.key();
        it.value()->setProperty("symbolName", copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"));
        Symbols::setIcon(it.value(), copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"),
                         copied ? ColorRole::Green : ColorRole::Secondary);
        it.value()->setIconSize(QSize(size, size));
    }
    const bool all = m_copiedField == kAll;
    m_copyAll->setText(all ? tr("Copied!") : tr("Copy All"));
    Symbols::setIcon(m_copyAll, all ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"), ColorRole::Accent);
}

// Without a store there is nothing to read and the result is null, so callers must check it.
// Otherwise the view becomes the parent and deletes the sheet with itself if it is still there.
QDialog *makeDetailsSheet(const DiscoveredDevice &device, DevicesView *view)
{
    if (!view->store())
        return nullptr;
    return new DeviceDetailsSheet(DeviceDetails::from(*view->store(), device, view->clientIDForDetails()), view);
}

} // namespace loomcast
