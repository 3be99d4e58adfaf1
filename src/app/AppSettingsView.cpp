/*
 * Builds the settings sheet in the constructor and stores each change at once, so "Done" merely
 * closes it. When saving fails, the control returns to the value still in force and an alert tells
 * why. The cache card is drawn from a few members: the asynchronous reading and clearing change
 * them and then call updateCacheCard. The image rows are rebuilt as a whole from a list copied at
 * opening and a set of just deleted platforms. Timers later take back the "Cleared" and "Deleted"
 * confirmations.
 */
#include "AppSettingsView.h"
#include "ui_kit/PlainText.h"
#include <QDir>
#include <QStandardPaths>

#include "common/AppPreferences.h"
#include "common/Async.h"
#include "common/Timings.h"
#include "devices/DeviceStore.h"
#include "flash_store/FlashStore.h"
#include "previews/EmbroideryPreviewService.h"
#include "previews/PreviewCacheExecutor.h"
#include "ui_kit/Alert.h"
#include "ui_kit/Formatters.h"
#include "ui_kit/SymbolLabel.h"
#include "ui_kit/Symbols.h"
#include "ui_kit/TextColor.h"
#include "ui_kit/Theme.h"
#include "ui_kit/WindowKeys.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

namespace loomcast {

namespace {

// Compared exactly with the platform of each cached image; an image with another platform string
// gets no row.
const QString kArmv6 = QStringLiteral("linux/armv6");
const QString kArm64 = QStringLiteral("linux/arm64");

// Takes the service and not the view, so the suspended coroutine holds no pointer to the view; the
// service must outlive the task. The pair holds the count first and the bytes second, as
// loadCacheStats reads it.
QCoro::Task<std::pair<qint64, qint64>> cacheStats(EmbroideryPreviewService *service)
{
    auto stats = co_await service->cache().stats();
    co_return stats;
}

QCoro::Task<> clearCacheTask(EmbroideryPreviewService *service)
{
    co_await service->cache().clearAll();
}

// A column on the control background colour, rounded with radius 10.
class Card : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // Looked up at each paint, so a palette change shows with the next repaint.
        painter.setBrush(Theme::color(ColorRole::ControlBackground, palette()));
        painter.drawRoundedRect(QRectF(rect()), 10, 10);
    }
};

// Returns the card for the outer layout and, through `layout`, its inner layout for the caller to
// fill. `layout` must not be null; the card owns what it points to afterwards.
QWidget *makeCard(QWidget *parent, int spacing, QVBoxLayout **layout)
{
    auto *card = new Card(parent);
    *layout = new QVBoxLayout(card);
    (*layout)->setContentsMargins(14, 14, 14, 14);
    (*layout)->setSpacing(spacing);
    return card;
}

} // namespace

// A null service is replaced by the shared one, so the cache code uses m_service untested. The
// flash store may be null and is tested before each use.
AppSettingsView::AppSettingsView(FlashStore *flashStore, bool showVp4Section, EmbroideryPreviewService *service,
                                 QWidget *parent)
    : SheetFrame(tr("App Settings"), QSize(contentWidth + 48, 560), parent), m_flashStore(flashStore),
      m_service(service ? service : &EmbroideryPreviewService::shared()),
      m_previewEnabled(AppPreferences::shared().previewEnabled()),
      m_vp4ConvertFormat(AppPreferences::shared().vp4ConvertFormat())
{
    // Ctrl+W closes the settings like the other windows (Escape already does, as in any sheet).
    WindowKeys::addCloseKeys(this);
    scrollArea()->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto *column = new QVBoxLayout(body());
    // The left and right margins of 24 are the 48 added to contentWidth in the sheet size above
    // and in the body's maximum width below.
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(24);

    auto sectionTitle = [this](const QString &text) {
        auto *title = styled(new QLabel(text), int(ColorRole::Secondary), int(TextStyle::Subheadline));
        // Taken after styled(), which sets the whole font; a weight set earlier would be
        // overwritten.
        QFont f = title->font();
        f.setWeight(QFont::DemiBold);
        title->setFont(f);
        return title;
    };

    // Embroidery Previews.
    auto *previews = new QVBoxLayout;
    previews->setSpacing(16);
    previews->addWidget(sectionTitle(tr("Embroidery Previews")));
    QVBoxLayout *card1 = nullptr;
    previews->addWidget(makeCard(body(), 2, &card1));
    m_previewToggle = new QCheckBox(tr("Show Embroidery Previews"));
    // Set before the signal is connected, so opening the sheet does not store the preference
    // again.
    m_previewToggle->setChecked(m_previewEnabled);
    card1->addWidget(m_previewToggle);
    auto *caption = styled(new QLabel(tr("Renders thumbnails for DST, PES, JEF, EXP, HUS, SEW and VP3 files.")),
                           int(ColorRole::Secondary), int(TextStyle::Caption));
    caption->setWordWrap(true);
    card1->addWidget(caption);
    connect(m_previewToggle, &QCheckBox::toggled, this, [this](bool on) {
        // A failed save does not tell which state holds, so the preference is asked. Say the user
        // switches off and saving fails: if previewEnabled() is still true, the box is checked
        // again; if it is already false, the box stays unchecked and the error is just reported.
        const VoidResult saved =
            on ? AppPreferences::shared().enablePreviews() : AppPreferences::shared().disablePreviews();
        // A switch-off whose wipe mark could not be stored still switched previews off.
        if (!saved && AppPreferences::shared().previewEnabled() != on) {
            // Without the blocker, setChecked would emit toggled and run this handler again with
            // the opposite value.
            const QSignalBlocker quiet(m_previewToggle);
            m_previewToggle->setChecked(!on);
            reportNotSaved(saved.error());
            return;
        }
        m_previewEnabled = on;
        if (!saved)
            reportNotSaved(saved.error());
    });

    QVBoxLayout *card2 = nullptr;
    previews->addWidget(makeCard(body(), 10, &card2));
    auto *row = new QHBoxLayout;
    auto *left = new QVBoxLayout;
    left->setSpacing(2);
    auto *cacheTitle = styled(new QLabel(tr("Preview Cache")), int(ColorRole::Primary), int(TextStyle::Subheadline));
    QFont medium = cacheTitle->font();
    medium.setWeight(QFont::Medium);
    cacheTitle->setFont(medium);
    left->addWidget(cacheTitle);
    // Left without text or colour here; updateCacheCard sets both before the constructor ends.
    m_cacheStatus = new QLabel;
    left->addWidget(m_cacheStatus);
    row->addLayout(left, 1);
    m_clearButton = new QPushButton(tr("Clear Cache"));
    m_clearButton->setFont(Theme::font(TextStyle::Subheadline));
    connect(m_clearButton, &QPushButton::clicked, this, &AppSettingsView::clearCache);
    row->addWidget(m_clearButton);
    // Stands next to the button in the same row; updateCacheCard shows one of the two at a time.
    m_clearedLabel = checkLabel(tr("Cleared"));
    row->addWidget(m_clearedLabel);
    card2->addLayout(row);
    // The folder as this computer has it (the cache lives in the user's cache folder here).
    QString folder = QDir::toNativeSeparators(EmbroideryPreviewCache::defaultFolder());
    // The added slash keeps "/home/u" from matching "/home/u2". "/home/u/.cache/x" becomes
    // "~/.cache/x", as mid() keeps the slash. Where native separators are backslashes nothing
    // matches and the full path is shown.
    if (const QString home = QDir::homePath(); folder.startsWith(home + u'/'))
        folder = u'~' + folder.mid(home.size());
    auto *note = styled(
        PlainText::label(tr("Cached previews are stored in %1 and expire automatically after 28 days.").arg(folder)),
        int(ColorRole::Tertiary), int(TextStyle::Caption));
    note->setWordWrap(true);
    card2->addWidget(note);
    column->addLayout(previews);

    // VP4 Conversion.
    if (showVp4Section) {
        // When the section is not wanted, none of its widgets are made and m_vp4Options stays
        // empty.
        column->addWidget(makeDivider(body()));
        auto *vp4 = new QVBoxLayout;
        vp4->setSpacing(16);
        vp4->addWidget(sectionTitle(tr("VP4 Conversion")));
        QVBoxLayout *card = nullptr;
        vp4->addWidget(makeCard(body(), 12, &card));
        auto *when =
            styled(new QLabel(tr("When sharing VP4 files")), int(ColorRole::Primary), int(TextStyle::Subheadline));
        when->setFont(medium);
        card->addWidget(when);
        auto *group = new QButtonGroup(this);
        auto *radios = new QVBoxLayout;
        radios->setSpacing(4);
        // The second string of each pair is stored and compared, so it must stay the same when a
        // label or its translation changes.
        const QList<QPair<QString, QString>> options = {{tr("Do not convert (send as-is)"), QStringLiteral("off")},
                                                        {tr("Convert to PES (Brother)"), QStringLiteral("pes")},
                                                        {tr("Convert to EXP (Melco/Bernina)"), QStringLiteral("exp")}};
        for (const auto &[text, value] : options) {
            auto *radio = new QRadioButton(text);
            // The style outlines an unchosen radio in a darker window colour, which vanishes on a
            // dark card: outline it in the secondary text colour there.
            Theme::bindPalette(radio, [](QPalette &own, const QPalette &inherited) {
                own.setColor(QPalette::Window, Theme::isDark(inherited)
                                                   ? Theme::textColor(ColorRole::Primary, inherited)
                                                   : inherited.color(QPalette::Window));
            });
            // Also done before connecting, so the initial choice is not saved again. A stored
            // value that matches no option leaves all three unchecked.
            radio->setChecked(value == m_vp4ConvertFormat);
            group->addButton(radio);
            radios->addWidget(radio);
            m_vp4Options.insert(value, radio);
            // `value` is captured by copy, because the options list ends with the constructor. One
            // choice emits toggled twice, from the radio switched off and the one switched on;
            // only the latter may save.
            connect(radio, &QRadioButton::toggled, this, [this, value](bool checked) {
                if (!checked)
                    return;
                if (const VoidResult saved = AppPreferences::shared().setVp4ConvertFormat(value); !saved) {
                    // The choice stays what the settings file holds.
                    if (QRadioButton *before = m_vp4Options.value(m_vp4ConvertFormat)) {
                        // Silences just the restored radio, which would otherwise save again. The
                        // group unchecks the refused one by itself, and its toggled(false) returns
                        // at the top of this handler.
                        const QSignalBlocker quiet(before);
                        before->setChecked(true);
                    }
                    reportNotSaved(saved.error());
                    return;
                }
                // Changed only after a successful save, because the failure branch uses it to find
                // the radio to restore.
                m_vp4ConvertFormat = value;
            });
        }
        card->addLayout(radios);
        auto *betaRow = new QHBoxLayout;
        betaRow->setSpacing(4);
        auto *beta = new QLabel(tr("Beta"));
        QFont betaFont = Theme::systemFont(9, QFont::DemiBold);
        beta->setFont(betaFont);
        beta->setContentsMargins(5, 1, 5, 1);
        beta->setStyleSheet(QStringLiteral("color: white; background: %1; border-radius: 6px;")
                                .arg(Theme::color(ColorRole::Orange, palette()).name()));
        betaRow->addWidget(beta);
        auto *betaNote = styled(new QLabel(tr("VP4 support is new — verify conversion results before stitching.")),
                                int(ColorRole::Tertiary), int(TextStyle::Caption));
        betaRow->addWidget(betaNote, 1);
        card->addLayout(betaRow);
        column->addLayout(vp4);
    }

    // Setup Image.
    m_imagesSection = new QWidget(body());
    auto *images = new QVBoxLayout(m_imagesSection);
    images->setContentsMargins(0, 0, 0, 0);
    images->setSpacing(12);
    images->addWidget(makeDivider(m_imagesSection));
    images->addWidget(sectionTitle(tr("Setup Image")));
    // m_imagesCard receives the card's inner layout, not the card; rebuildImages empties and
    // refills it.
    auto *imagesCard = makeCard(m_imagesSection, 8, &m_imagesCard);
    images->addWidget(imagesCard);
    column->addWidget(m_imagesSection);
    column->addStretch(1);

    body()->setMaximumWidth(contentWidth + 48);
    addFooterStretch();
    connect(addFooterButton(tr("Done"), SheetFrame::Default), &QPushButton::clicked, this, &QDialog::accept);

    if (m_flashStore) {
        // Copied once: the rows are made from this list, so an image downloaded while the sheet is
        // open does not appear in it.
        for (const CachedImage &image : m_flashStore->cachedImages())
            m_cachedImages.append({image.platform, image.sizeBytes});
    }
    // These calls need the widgets made above. The cache card is first drawn from the members'
    // starting values and again when the figures arrive.
    rebuildImages();
    updateCacheCard();
    loadCacheStats();
}

// Emptiness is judged by the size in whole kilobytes, not by the count, and updateCacheCard tests
// the same value for the colour and the button. loadCacheStats rounds down: 3000 bytes arrive here
// as 2 and are formatted as 2048 bytes.
QString AppSettingsView::cacheStatusText(qint64 count, qint64 sizeKB)
{
    if (sizeKB <= 0)
        return tr("Cache is empty");
    const QString files = count == 1 ? tr("file") : tr("files");
    return QStringLiteral("%1 %2, %3")
        .arg(QString::number(count), files, Formatters::byteCount(sizeKB * 1024, Formatters::KB | Formatters::MB));
}

QString AppSettingsView::modelName(const QString &platform)
{
    // Any string but kArm64 gets the second name; rebuildImages passes only the two known
    // platforms.
    return platform == kArm64 ? QStringLiteral("Pi Zero 2 W") : QStringLiteral("Pi Zero W");
}

// The whole extension must match, in any letter case: "VP4" counts, ".vp4" does not. The first
// match ends the search, and an empty device list gives false.
bool AppSettingsView::anyAdapterTakesVp4(const DeviceStore &devices)
{
    for (const DiscoveredDevice &device : devices.devices()) {
        for (const QString &ext : devices.allowedExtensions(device.host)) {
            if (ext.compare(QLatin1String("vp4"), Qt::CaseInsensitive) == 0)
                return true;
        }
    }
    return false;
}

QPushButton *AppSettingsView::deleteButton(const QString &platform) const
{
    // Null when the platform has no row, and also while its row shows "Deleted", since
    // rebuildImages fills the map with the present buttons only.
    return m_deleteButtons.value(platform);
}

void AppSettingsView::reportNotSaved(const Error &error)
{
    Alert::message(this, tr("Setting Not Saved"), error.message, tr("OK"));
}

void AppSettingsView::loadCacheStats()
{
    launch(this, cacheStats(m_service), [this](std::pair<qint64, qint64> stats) {
        // Figures asked for before a clear may arrive while it runs; they would bring back the old
        // size, so they are dropped.
        if (m_isClearingCache)
            return;
        m_cacheCount = stats.first;
        m_cacheSizeKB = stats.second / 1024;
        updateCacheCard();
    });
}

void AppSettingsView::clearCache()
{
    // Set and drawn before the task starts: the button is disabled at once, so a second click
    // cannot start another clear.
    m_isClearingCache = true;
    updateCacheCard();
    launch(this, clearCacheTask(m_service), [this] {
        m_service->clearMemory();
        m_isClearingCache = false;
        // Set to zero without asking the cache again. The button therefore comes back disabled
        // when the confirmation ends.
        m_cacheCount = 0;
        m_cacheSizeKB = 0;
        m_cacheClearedFeedback = true;
        updateCacheCard();
        // With `this` as context, the timer's call is dropped if the sheet is destroyed first.
        QTimer::singleShot(Timings::scaled(kConfirmationTime), this, [this] {
            m_cacheClearedFeedback = false;
            updateCacheCard();
        });
    });
}

void AppSettingsView::deleteImage(const QString &platform)
{
    if (m_flashStore)
        m_flashStore->deleteCachedImage(platform);
    // The entry leaves the list and the platform joins the deleted set before the rebuild. The row
    // thus stays, with "Deleted" in place of its size and button.
    m_cachedImages.removeIf([&](const auto &entry) { return entry.first == platform; });
    m_deletedPlatforms.insert(platform);
    rebuildImages();
    // "Deleted" stays for a moment; then the row goes, and with the last row the section.
    QTimer::singleShot(Timings::scaled(kConfirmationTime), this, [this, platform] {
        // Each deletion has its own timer and removes only its own platform, so two quick
        // deletions fade one after the other.
        m_deletedPlatforms.remove(platform);
        rebuildImages();
    });
}

void AppSettingsView::updateCacheCard()
{
    m_cacheStatus->setText(cacheStatusText(m_cacheCount, m_cacheSizeKB));
    m_cacheStatus->setFont(Theme::font(TextStyle::Caption));
    Theme::setForeground(m_cacheStatus, m_cacheSizeKB <= 0 ? ColorRole::Tertiary : ColorRole::Secondary);
    // The button and the "Cleared" label hang on the same flag in opposite ways. During a clear,
    // or at 0 KB, the button stays visible but disabled.
    m_clearButton->setVisible(!m_cacheClearedFeedback);
    m_clearButton->setEnabled(!m_isClearingCache && m_cacheSizeKB > 0);
    m_clearedLabel->setVisible(m_cacheClearedFeedback);
}

void AppSettingsView::rebuildImages()
{
    // takeAt hands the item to the caller, and deleting it does not delete its widget, so both are
    // disposed of here. The spacing item has no widget, hence the test.
    while (QLayoutItem *item = m_imagesCard->takeAt(0)) {
        if (item->widget()) {
            // deleteLater waits for the event loop, so the old row is hidden now or it would show
            // among the new ones. The delay is needed: deleteImage gets here from the click of a
            // button in such a row.
            item->widget()->hide();
            item->widget()->deleteLater();
        }
        delete item;
    }
    // The buttons are about to be destroyed, so their pointers must not stay in the map.
    m_deleteButtons.clear();
    // Just deleted platforms count too, which keeps the section open until the last "Deleted" has
    // gone.
    m_imagesSection->setVisible(!m_cachedImages.isEmpty() || !m_deletedPlatforms.isEmpty());
    // Fixes the order of the rows, whatever order the store listed the images in.
    for (const QString &platform : {kArmv6, kArm64}) {
        const auto entry = std::find_if(m_cachedImages.cbegin(), m_cachedImages.cend(),
                                        [&](const auto &e) { return e.first == platform; });
        const bool exists = entry != m_cachedImages.cend();
        if (!exists && !m_deletedPlatforms.contains(platform))
            continue;
        auto *rowWidget = new QWidget;
        auto *row = new QHBoxLayout(rowWidget);
        row->setContentsMargins(0, 4, 0, 4);
        auto *left = new QVBoxLayout;
        left->setSpacing(2);
        auto *name = styled(new QLabel(modelName(platform)), int(ColorRole::Primary), int(TextStyle::Subheadline));
        QFont medium = name->font();
        medium.setWeight(QFont::Medium);
        name->setFont(medium);
        left->addWidget(name);
        // A just deleted image has no entry left, and `entry` may not be read then.
        if (exists) {
            auto *size = styled(new QLabel(Formatters::byteCount(entry->second, Formatters::KB | Formatters::MB)),
                                int(ColorRole::Secondary), int(TextStyle::Caption));
            left->addWidget(size);
        }
        row->addLayout(left, 1);
        if (m_deletedPlatforms.contains(platform)) {
            row->addWidget(checkLabel(tr("Deleted")));
        } else {
            auto *button = new QPushButton(tr("Delete"));
            button->setFont(Theme::font(TextStyle::Subheadline));
            // The rows' buttons look alike: a screen reader says whose image goes.
            button->setAccessibleName(tr("Delete image for %1").arg(modelName(platform)));
            // `platform` is copied into the handler; the loop's reference points into a temporary
            // list that is gone by the time of a click.
            connect(button, &QPushButton::clicked, this, [this, platform] { deleteImage(platform); });
            m_deleteButtons.insert(platform, button);
            row->addWidget(button);
        }
        m_imagesCard->addWidget(rowWidget);
        // The divider follows the first platform's row even if the second has none; it then
        // separates that row from the note.
        if (platform != kArm64)
            m_imagesCard->addWidget(makeDivider());
    }
    // The loop at the top removed the spacing and the note as well, so both are added again at
    // each rebuild.
    m_imagesCard->addSpacing(4);
    auto *note = styled(new QLabel(tr("Downloaded images are kept so you can set up additional SD cards without "
                                      "re-downloading. They are automatically deleted after 7 days.")),
                        int(ColorRole::Tertiary), int(TextStyle::Caption));
    note->setWordWrap(true);
    m_imagesCard->addWidget(note);
}

// Role and style come as plain numbers and are cast back, so callers must pass values of ColorRole
// and TextStyle. The label is returned so that it can be created, styled and stored in one
// expression.
QLabel *AppSettingsView::styled(QLabel *label, int role, int textStyle)
{
    label->setTextFormat(Qt::PlainText);
    label->setFont(Theme::font(TextStyle(textStyle)));
    Theme::setForeground(label, ColorRole(role));
    return label;
}

QWidget *AppSettingsView::checkLabel(const QString &text)
{
    // A green "checkmark.circle.fill" beside a caption text in green.
    auto *box = new QWidget;
    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(Theme::font(TextStyle::Caption));
    auto *symbol =
        new SymbolLabel(QStringLiteral("checkmark.circle.fill"), label->fontInfo().pixelSize(), ColorRole::Green);
    layout->addWidget(symbol);
    layout->addWidget(label);
    Theme::bindPalette(label, [](QPalette &own, const QPalette &inherited) {
        own.setColor(QPalette::WindowText, Theme::color(ColorRole::Green, inherited));
    });
    return box;
}

} // namespace loomcast
