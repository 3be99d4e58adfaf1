/*
 * Shows the health, storage use and write speed of an adapter's SD card. A plain model is computed
 * from the store's cached answers, and the sheet turns it into widgets, so the choice of texts and
 * colours stays apart from the layout. The constructor builds the lasting parts (header, footer
 * label, an empty content widget) and then renders; each later state change of the same adapter
 * renders again with a new model and new content. Sections whose values are unknown are left out.
 * The small percent functions keep text, colour and bar in step for odd input.
 */
#include "SDCardSheet.h"

#include "DeviceTileModel.h"
#include "DevicesView.h"
#include "TintedBox.h"
#include "common/VisibleName.h"
#include "devices/DeviceStore.h"
#include "devices/DeviceText.h"
#include "ui_kit/Formatters.h"
#include "ui_kit/PlainText.h"
#include "ui_kit/SymbolLabel.h"
#include "ui_kit/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace loomcast {

namespace {

// Forwards to the sheet class, so the free functions' texts are looked up in the same way as its
// own.
QString tr(const char *text)
{
    return SDCardStatusSheet::tr(text);
}

// A fixed-height bar: track and fill in the usage colour.
class UsageBar : public QWidget
{
public:
    explicit UsageBar(double percent, QWidget *parent) : QWidget(parent), m_percent(percent)
    {
        setObjectName(QStringLiteral("usageBar"));
        setFixedHeight(8);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        QColor track = Theme::color(ColorRole::Secondary, palette());
        track.setAlphaF(0.12f);
        p.setBrush(track);
        p.drawRoundedRect(rect(), 4, 4);
        p.setBrush(Theme::color(usageColor(sanitizedPercent(m_percent)), palette()));
        // The fill is worked out from the current width at each paint, so the bar follows a resize
        // without stored geometry.
        p.drawRoundedRect(QRect(0, 0, usageFillWidth(m_percent, width()), height()), 4, 4);
    }

private:
    double m_percent;
};

// A dot of the given colour with a soft glow.
class StatusDot : public QWidget
{
public:
    StatusDot(ColorRole role, QWidget *parent) : QWidget(parent), m_role(role) { setFixedSize(20, 20); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        QColor c = Theme::color(m_role, palette());
        QColor glow = c;
        // Four translucent discs with radii 10, 9, 8 and 7 lie on top of each other, each at an
        // alpha of about 0.11. Their overlap makes the glow denser towards the middle, and the
        // largest just fits the 20 × 20 widget.
        for (int r = 4; r > 0; --r) {
            glow.setAlphaF(0.45f * 0.25f);
            p.setBrush(glow);
            p.drawEllipse(QPointF(10, 10), 6.0 + r, 6.0 + r);
        }
        // Drawn last, so the solid dot covers the middle of the glow.
        p.setBrush(c);
        p.drawEllipse(QPointF(10, 10), 6, 6);
    }

private:
    ColorRole m_role;
};

// A 6 × 6 dot of a legend.
class LegendDot : public QWidget
{
public:
    LegendDot(ColorRole role, QWidget *parent) : QWidget(parent), m_role(role) { setFixedSize(6, 6); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::color(m_role, palette()));
        p.drawEllipse(rect());
    }

private:
    ColorRole m_role;
};

// Goes through PlainText because some callers pass text that is put together at run time; the
// label wraps, so its height depends on the width it gets.
QLabel *wrapping(const QString &text, TextStyle style, ColorRole role, QWidget *parent)
{
    QLabel *label = PlainText::label(text, parent);
    label->setWordWrap(true);
    label->setFont(Theme::font(style));
    Theme::setForeground(label, role);
    return label;
}

QWidget *symbolTitle(const QString &symbol, const QString &text, ColorRole role, QWidget *parent)
{
    auto *w = new QWidget(parent);
    auto *row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto *icon = new SymbolLabel(symbol, Symbols::pixelSize(TextStyle::Subheadline), role, w);
    row->addWidget(icon);
    QLabel *label = PlainText::label(text, w);
    label->setFont(Theme::font(TextStyle::Subheadline, QFont::Medium));
    Theme::setForeground(label, role);
    row->addWidget(label);
    // The stretch keeps symbol and text at the left and pushes whatever the caller adds after this
    // widget to the right edge.
    row->addStretch(1);
    return w;
}

// `name` does two jobs: it is the section's object name and it picks the title. "dropStorage"
// gives "Drop Storage", any other name "SD Card Storage", so a third kind of section needs a
// change here.
QWidget *usageSection(const QString &name, const QString &symbol, double percent, const QString &caption,
                      QWidget *parent)
{
    auto *w = new QWidget(parent);
    w->setObjectName(name);
    auto *col = new QVBoxLayout(w);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);
    auto *title = new QHBoxLayout;
    title->addWidget(symbolTitle(symbol, name == u"dropStorage" ? tr("Drop Storage") : tr("SD Card Storage"),
                                 ColorRole::Primary, w));
    QLabel *value = PlainText::label(usagePercentText(percent), w);
    value->setObjectName(QStringLiteral("percent"));
    value->setFont(Theme::font(TextStyle::Subheadline, QFont::DemiBold));
    // The colour follows the unrounded percent while the text is rounded: 89.6 reads "90%" but is
    // coloured as 89.6.
    Theme::setForeground(value, usageColor(sanitizedPercent(percent)));
    title->addWidget(value);
    col->addLayout(title);
    col->addWidget(new UsageBar(percent, w));
    auto *legend = new QHBoxLayout;
    legend->setSpacing(14);
    // These limits are fixed text. They have to be kept in line by hand with the ones usageColor
    // applies.
    const std::pair<ColorRole, QString> items[] = {{ColorRole::Green, QStringLiteral("< 90 %")},
                                                   {ColorRole::Orange, QStringLiteral("90\u201395 %")},
                                                   {ColorRole::Red, QStringLiteral("> 95 %")}};
    for (const auto &[role, text] : items) {
        auto *item = new QHBoxLayout;
        item->setSpacing(4);
        item->addWidget(new LegendDot(role, w));
        item->addWidget(wrapping(text, TextStyle::Caption2, ColorRole::Secondary, w));
        legend->addLayout(item);
    }
    legend->addStretch(1);
    col->addLayout(legend);
    col->addWidget(wrapping(caption, TextStyle::Caption2, ColorRole::Tertiary, w));
    return w;
}

} // namespace

// NaN needs its own test, since every comparison with it is false and `percent < 0` would let it
// through. There is no upper limit here: 104 stays 104, and usageFillWidth does its own capping.
double sanitizedPercent(double percent)
{
    if (std::isnan(percent) || percent < 0)
        return 0;
    return percent;
}

// NaN and negative values read "0%", while a value over 100 is shown as it is: 104.4 gives "104%".
QString usagePercentText(double percent)
{
    return QString::number(Formatters::roundHalfAway(sanitizedPercent(percent))) + QLatin1Char('%');
}

// The fill is at least 4 pixels, so a nearly empty card still shows a mark, and at most the bar's
// width. For a width of 200, 37.5 % gives 75, 0.5 % gives 4 instead of 1, and 120 % gives 200. A
// bar only 3 pixels wide gets 3, because the width limit is applied last.
int usageFillWidth(double percent, int width)
{
    const double p = std::min(sanitizedPercent(percent), 100.0);
    const double fill = std::max(4.0, width * p / 100.0);
    return int(std::min(double(width), std::round(fill)));
}

// Reads the store without changing it and takes the time from the caller, so the same state and
// `now` give the same model. The steps depend on their order: the status sets headline, colour and
// explanation, and the card's message may then replace the explanation.
SDCardSheetModel SDCardSheetModel::from(const DeviceStore &store, const QString &host, const QDateTime &now)
{
    SDCardSheetModel m;
    const std::optional<SDCardResponse> card = store.sdCard(host);
    // A missing answer and a status text that cannot be parsed both end as no value, and the
    // switch treats that like `unknown`.
    const std::optional<SDCardStatus> status = card ? parseSDCardStatus(card->status) : std::nullopt;
    m.headline = tr("Unknown");
    switch (status.value_or(SDCardStatus::unknown)) {
    case SDCardStatus::ok:
        m.headline = tr("Healthy");
        m.color = ColorRole::Green;
        m.explanation = tr("No issues have been detected with the SD card.");
        break;
    case SDCardStatus::initializing:
        // Sets no colour: the model's default stays, as it does for an unknown status.
        m.headline = tr("Initializing");
        m.explanation = tr("The SD card has not yet been fully checked. This will be carried out automatically "
                           "during a rest period and the results will then be displayed.");
        break;
    case SDCardStatus::warning:
        m.headline = tr("Warning");
        m.color = ColorRole::Orange;
        m.explanation = tr("There are signs that the SD card has decreased in stability and performance. You "
                           "should monitor its behavior and create a backup of your embroidery files as a "
                           "precaution.");
        break;
    case SDCardStatus::critical:
        m.headline = tr("Critical");
        m.color = ColorRole::Red;
        m.explanation = tr("Critical issues have been detected with the SD card. Smooth operation can no longer be "
                           "guaranteed. You should urgently create a backup of your embroidery files and replace "
                           "the inserted SD card.");
        break;
    // Keeps the "Unknown" headline set before the switch.
    case SDCardStatus::unknown:
        break;
    }
    // This runs after the switch on purpose. The slow-write text replaces only the explanation, so
    // headline and colour still come from the status: a card reported as ok keeps "Healthy" in
    // green above the orange box.
    if (!card) {
        m.explanation = tr("SD card monitoring data is not yet available for this device.");
    } else if (hasSlowWritePhrase(card->message)) {
        m.slowWriteWarning = true;
        m.explanation = tr("We have detected that the current write speeds on the SD card are below the expected "
                           "write speed. It is recommended to replace the SD card.");
    }
    m.dropPercent = store.dropStoragePercent(host);
    // Both the answer and its filesystem part can be absent; without them the model's percent is
    // left untouched and render decides by it whether the section appears.
    if (const std::optional<StorageResponse> storage = store.storageInfo(host); storage && storage->filesystem)
        m.cardPercent = storage->filesystem->usedPercent;
    // Three cases: without a baseline the section is dropped; a baseline without a speed says that
    // the first test is still to come; a speed of 23.46 is shown with one decimal and its unit.
    if (card && card->baseline) {
        m.hasWriteSpeed = true;
        m.writeSpeedMeasured = card->baseline->writeSpeedMbs.has_value();
        m.writeSpeedText = m.writeSpeedMeasured
                               ? Formatters::fixed(*card->baseline->writeSpeedMbs, 1) + QStringLiteral(" MB/s")
                               : tr("First write test not yet completed.");
    }
    const std::optional<QDateTime> fetched = store.sdCardFetchDate(host);
    m.footer = fetched ? tr("Last checked: ") + Formatters::relativeTime(*fetched, now) : tr("Not yet checked.");
    return m;
}

SDCardStatusSheet::SDCardStatusSheet(DeviceStore *store, DiscoveredDevice device, QString displayName, QWidget *parent)
    : SheetFrame(tr("SD Card Health"), QSize(460, 520), parent), m_store(store), m_device(std::move(device))
{
    setObjectName(QStringLiteral("sdCardSheet"));
    // The display name under the title.
    QLabel *name = PlainText::label(displayName, this);
    name->setObjectName(QStringLiteral("displayName"));
    name->setFont(Theme::font(TextStyle::Caption));
    Theme::setForeground(name, ColorRole::Secondary);
    // The frame's header is found by its content: the row whose layout holds the title label.
    // Items that are not box layouts give null and are passed over.
    for (int i = 0; i < layout()->count(); ++i) {
        auto *header = qobject_cast<QBoxLayout *>(layout()->itemAt(i)->layout());
        const int at = header ? header->indexOf(titleLabel()) : -1;
        if (at < 0)
            continue;
        auto *column = new QVBoxLayout;
        column->setSpacing(2);
        // The title leaves the row first, and the column then goes in at the index the title had,
        // so the row's other items keep their places. The name is stacked under the title within
        // that column.
        header->removeWidget(titleLabel());
        column->addWidget(titleLabel());
        column->addWidget(name);
        header->insertLayout(at, column, 1);
        break;
    }
    auto *outer = new QVBoxLayout(body());
    outer->setContentsMargins(0, 0, 0, 0);
    // An empty placeholder, so that the first render already has a widget to replace.
    m_content = new QWidget(body());
    outer->addWidget(m_content);
    footerLayout()->setContentsMargins(24, 14, 24, 14);
    auto *footerText = new QLabel(footer());
    footerText->setObjectName(QStringLiteral("footerText"));
    footerText->setTextFormat(Qt::PlainText);
    footerText->setAlignment(Qt::AlignCenter);
    footerText->setFont(Theme::font(TextStyle::Caption));
    Theme::setForeground(footerText, ColorRole::Secondary);
    footerText->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    addFooterWidget(footerText);

    if (m_store) {
        // The signal carries a host key and not the host as written, so the device's host is
        // converted once for the comparison. Changes of other adapters cause no rebuild.
        const QString key = hostKey(m_device.host);
        connect(m_store, &DeviceStore::adapterStateChanged, this, [this, key](const QString &changed) {
            if (changed == key)
                render();
        });
    }
    render();
}

// Called once by the constructor and again for each change of this adapter. Without a store it
// returns early and leaves the last content standing.
void SDCardStatusSheet::render()
{
    if (!m_store)
        return;
    const SDCardSheetModel m = SDCardSheetModel::from(*m_store, m_device.host, QDateTime::currentDateTimeUtc());
    // Rebuild the content from scratch; it is small.
    auto *old = m_content;
    // The new widget takes the old one's place in the layout before the old one is deleted; labels
    // and boxes of the earlier state are its children and go with it. Pointers to them must not be
    // kept between renders.
    m_content = new QWidget(body());
    body()->layout()->replaceWidget(old, m_content);
    delete old;

    auto *col = new QVBoxLayout(m_content);
    col->setContentsMargins(24, 24, 24, 24);
    col->setSpacing(20);

    auto *status = new QVBoxLayout;
    status->setSpacing(10);
    auto *headRow = new QHBoxLayout;
    headRow->setSpacing(10);
    headRow->addWidget(new StatusDot(m.color, m_content));
    QLabel *headline = PlainText::label(m.headline, m_content);
    headline->setObjectName(QStringLiteral("headline"));
    headline->setFont(Theme::font(TextStyle::Body, QFont::DemiBold));
    Theme::setForeground(headline, m.color);
    headRow->addWidget(headline);
    headRow->addStretch(1);
    status->addLayout(headRow);
    // The explanation appears either in an orange box or as plain secondary text. Both labels
    // carry the same object name, so a lookup by that name works in either case.
    if (m.slowWriteWarning) {
        auto *box = new TintedBox(ColorRole::Orange, 0.07, 8, m_content);
        box->setObjectName(QStringLiteral("slowWriteBox"));
        auto *boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(10, 10, 10, 10);
        QLabel *text = wrapping(m.explanation, TextStyle::Callout, ColorRole::Orange, box);
        text->setObjectName(QStringLiteral("explanation"));
        boxLayout->addWidget(text);
        status->addWidget(box);
    } else if (!m.explanation.isEmpty()) {
        QLabel *text = wrapping(m.explanation, TextStyle::Callout, ColorRole::Secondary, m_content);
        text->setObjectName(QStringLiteral("explanation"));
        status->addWidget(text);
    }
    col->addLayout(status);

    // Tests whether a value is known, not whether it is above zero: a known 0 % still gets its
    // section. The divider belongs to the section and disappears with it.
    if (m.dropPercent) {
        col->addWidget(makeDivider(m_content));
        col->addWidget(usageSection(QStringLiteral("dropStorage"), QStringLiteral("folder.fill"), *m.dropPercent,
                                    tr("Based on available storage for your embroidery files, excluding system files."),
                                    m_content));
    }
    if (m.cardPercent) {
        col->addWidget(makeDivider(m_content));
        col->addWidget(usageSection(QStringLiteral("cardStorage"), QStringLiteral("sdcard.fill"), *m.cardPercent,
                                    tr("Total storage usage on the SD card."), m_content));
    }
    if (m.hasWriteSpeed) {
        col->addWidget(makeDivider(m_content));
        auto *speed = new QWidget(m_content);
        speed->setObjectName(QStringLiteral("writeSpeed"));
        auto *s = new QVBoxLayout(speed);
        s->setContentsMargins(0, 0, 0, 0);
        s->setSpacing(4);
        s->addWidget(symbolTitle(QStringLiteral("arrow.down.to.line"), tr("Write Speed"), ColorRole::Primary, speed));
        // A measured speed is set as a value in body size; the sentence about the pending test is
        // smaller and in the secondary colour.
        QLabel *value = m.writeSpeedMeasured
                            ? wrapping(m.writeSpeedText, TextStyle::Body, ColorRole::Primary, speed)
                            : wrapping(m.writeSpeedText, TextStyle::Callout, ColorRole::Secondary, speed);
        value->setObjectName(QStringLiteral("speed"));
        s->addWidget(value);
        col->addWidget(speed);
    }
    col->addWidget(makeDivider(m_content));
    auto *notes = new TintedBox(ColorRole::Secondary, 0.06, 8, m_content);
    auto *n = new QVBoxLayout(notes);
    n->setContentsMargins(12, 12, 12, 12);
    n->setSpacing(8);
    n->addWidget(symbolTitle(QStringLiteral("info.circle"), tr("Notes"), ColorRole::Secondary, notes));
    n->addWidget(wrapping(tr("These health indicators are recommendations based on measured values and should be "
                             "treated as guidance, not guarantees. SD cards are consumable components that degrade "
                             "over time. Please ensure you maintain your own regular backups of important data."),
                          TextStyle::Caption, ColorRole::Secondary, notes));
    col->addWidget(notes);
    // Takes up the spare height, so short content stays at the top instead of spreading out.
    col->addStretch(1);
    // A widget created under a parent that is already on screen starts hidden, which is the case
    // for each render after the first.
    m_content->show();

    // The footer label is made once in the constructor and outlives the content, so only its text
    // is renewed.
    if (auto *footerText = footer()->findChild<QLabel *>(QStringLiteral("footerText")))
        footerText->setText(m.footer);
}

// Gives null when the view's store is gone, so the caller has to be ready for no dialog. The
// display name is read once here; later renders do not renew it.
QDialog *makeSDCardSheet(const DiscoveredDevice &device, DevicesView *view)
{
    if (!view->store())
        return nullptr;
    return new SDCardStatusSheet(view->store(), device, visibleName(view->store()->displayName(device.host)), view);
}

} // namespace loomcast
