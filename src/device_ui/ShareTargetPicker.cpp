/*
 * Lists the devices of a pending share as clickable rows and reports one answer through two
 * callbacks. A row click ends in pick(), while Cancel, Escape and closing the window end in
 * reject(). Both check and set m_answered, so the first answer wins and the other callback stays
 * silent. The rows are built once, in the constructor, and do not follow later changes to the
 * devices.
 */
#include "ShareTargetPicker.h"

#include "ui_kit/ElidedLabel.h"
#include "ui_kit/PlainText.h"
#include "ui_kit/SheetFrame.h"
#include "ui_kit/SymbolLabel.h"
#include "ui_kit/Symbols.h"
#include "ui_kit/Theme.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace loomcast {

namespace {

// A borderless row whose whole rounded rectangle takes the click.
class DeviceRow : public QAbstractButton
{
public:
    DeviceRow(const QString &name, const QString &host, QWidget *parent) : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        // A screen reader says the adapter the row sends to.
        setAccessibleName(name);
        setAccessibleDescription(host);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(12, 10, 12, 10);
        row->setSpacing(10);
        m_drive = new SymbolLabel(QStringLiteral("externaldrive.connected.to.line.below"),
                                  Symbols::pixelSize(TextStyle::Body), ColorRole::Accent, this);
        row->addWidget(m_drive);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(1);
        auto *nameLabel = new PlainText::ElidedLabel(name, this);
        nameLabel->setFont(Theme::font(TextStyle::Body, QFont::Medium));
        texts->addWidget(nameLabel);
        m_host = new PlainText::ElidedLabel(host, this);
        m_host->setFont(Theme::monospaced(TextStyle::Caption));
        texts->addWidget(m_host);
        row->addLayout(texts, 1);
        m_chevron = new SymbolLabel(QStringLiteral("chevron.right"), Symbols::pixelSize(TextStyle::Caption),
                                    ColorRole::Tertiary, this);
        row->addWidget(m_chevron);
        // Qt skips these labels when it looks for the widget under the pointer, so a press on the
        // name or an icon lands on the row itself.
        for (QWidget *w : {static_cast<QWidget *>(m_drive), static_cast<QWidget *>(nameLabel),
                           static_cast<QWidget *>(m_host), static_cast<QWidget *>(m_chevron)})
            w->setAttribute(Qt::WA_TransparentForMouseEvents);
        Theme::setForeground(m_host, ColorRole::Secondary);
    }

    QSize sizeHint() const override { return layout()->sizeHint(); }

protected:
    // QAbstractButton draws nothing of its own, so the row paints its background here; the child
    // labels are painted afterwards, on top of it.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = Theme::color(ColorRole::Primary, palette());
        // A 5 % tint at rest and 9 % under the pointer or while pressed; isDown() also covers a
        // press with the space bar.
        fill.setAlphaF(underMouse() || isDown() ? 0.09f : 0.05f);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        p.fillPath(path, fill);
        if (hasFocus()) {
            p.setPen(QPen(Theme::color(ColorRole::Accent, palette()), 1.5));
            p.drawPath(path);
        }
    }

private:
    QLabel *m_drive;
    QLabel *m_host;
    QLabel *m_chevron;
};

} // namespace

// Only 1 takes the singular: 0 gives "0 files are ready to send." and 3 gives "3 files are ready
// to send."
QString ShareTargetPicker::fileCountText(qint64 fileCount)
{
    if (fileCount == 1)
        return tr("1 file is ready to send.");
    return tr("%1 files are ready to send.").arg(fileCount);
}

ShareTargetPicker::ShareTargetPicker(PendingShareSelection selection,
                                     std::function<QString(const QString &host)> displayName,
                                     std::function<void(const DiscoveredDevice &)> onPick,
                                     std::function<void()> onCancel, QWidget *parent)
    : QDialog(parent), m_onPick(std::move(onPick)), m_onCancel(std::move(onCancel))
{
    setWindowTitle(tr("Choose destination"));
    setFixedWidth(380);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 16, 16, 16);
    header->setSpacing(10);
    m_symbol = new SymbolLabel(QStringLiteral("square.and.arrow.up.on.square"), Symbols::pixelSize(TextStyle::Title3),
                               ColorRole::Accent, this);
    header->addWidget(m_symbol);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto *title = PlainText::label(tr("Choose destination"), this);
    title->setFont(Theme::font(TextStyle::Headline));
    titles->addWidget(title);
    m_count = PlainText::label(fileCountText(selection.fileCount), this);
    m_count->setObjectName(QStringLiteral("fileCount"));
    m_count->setFont(Theme::font(TextStyle::Caption));
    titles->addWidget(m_count);
    header->addLayout(titles, 1);
    layout->addLayout(header);
    layout->addWidget(makeDivider(this));

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The rows take the focus; the list follows it (a focused list would be a stop without a mark).
    scroll->setFocusPolicy(Qt::NoFocus);
    auto *list = new QWidget;
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(12, 12, 12, 12);
    rows->setSpacing(6);
    for (const DiscoveredDevice &device : selection.devices) {
        // Without a displayName callback both lines of the row show the host.
        auto *row = new DeviceRow(displayName ? displayName(device.host) : device.host, device.host, list);
        row->setObjectName(device.id());
        // The lambda keeps its own copy of the device, because `selection` is a parameter and is
        // gone once the constructor returns.
        connect(row, &QAbstractButton::clicked, this, [this, device] { pick(device); });
        rows->addWidget(row);
        m_rows.append(row);
    }
    rows->addStretch(1);
    scroll->setWidget(list);
    scroll->setMaximumHeight(240);
    // Needs the finished rows, so it comes after the loop. With rows 50 high, three need 3*50 +
    // 2*6 + 24 = 186 and show without scrolling; five need 298, so the height stops at 240 and the
    // list scrolls.
    scroll->setMinimumHeight(std::min(240, list->sizeHint().height()));
    layout->addWidget(scroll);
    layout->addWidget(makeDivider(this));

    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(12, 12, 12, 12);
    footer->addStretch(1);
    auto *cancel = new QPushButton(tr("Cancel"), this);
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter could then press
    // Cancel.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &ShareTargetPicker::reject);
    footer->addWidget(cancel);
    layout->addLayout(footer);
    Theme::setForeground(m_count, ColorRole::Secondary);
}

void ShareTargetPicker::pick(const DiscoveredDevice &device)
{
    if (m_answered)
        return;
    // Set before the callback runs, so a callback that closes this dialog cannot also report a
    // cancellation.
    m_answered = true;
    if (m_onPick)
        m_onPick(device);
    // accept() does not pass through reject(), so m_onCancel is not called after a pick.
    accept();
}

// QDialog routes Escape and a window close here, which is why the cancel report sits in this
// override and not in the Cancel button's handler. Once an answer has been given it only closes
// the dialog.
void ShareTargetPicker::reject()
{
    if (!m_answered) {
        m_answered = true;
        if (m_onCancel)
            m_onCancel();
    }
    QDialog::reject();
}

} // namespace loomcast
