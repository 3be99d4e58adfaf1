#include "setup/ui/ConfigView.h"

#include "common/Async.h"
#include "ui_kit/Alert.h"
#include "ui_kit/PlainText.h"
#include "ui_kit/Spinner.h"
#include "ui_kit/Symbols.h"
#include "ui_kit/Theme.h"
#include "ui_kit/WindowRouter.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGraphicsOpacityEffect>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBoundaryFinder>
#include <QVariantAnimation>
#include <algorithm>

namespace loomcast {

namespace {

using Step = SetupStep::Case;

QLabel *text(const QString &value, TextStyle style, ColorRole role = ColorRole::Primary, int weight = -1)
{
    auto *label = new QLabel(value);
    label->setTextFormat(Qt::PlainText);
    label->setFont(weight < 0 ? Theme::font(style) : Theme::font(style, QFont::Weight(weight)));
    label->setProperty("colorRole", int(role));
    return label;
}

QLabel *centred(QLabel *label, int maxWidth = 0)
{
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    if (maxWidth > 0) {
        label->setFixedWidth(maxWidth);
        label->setMinimumHeight(label->heightForWidth(maxWidth));
    }
    return label;
}

// A wrapping label of a known width, tall enough for all its lines.
QLabel *wrapped(QLabel *label, int width)
{
    label->setWordWrap(true);
    label->setFixedWidth(width);
    label->setMinimumHeight(label->heightForWidth(width));
    return label;
}

QLabel *symbol(const QString &name, qreal points, ColorRole role)
{
    auto *label = new QLabel;
    label->setProperty("symbolName", name);
    label->setProperty("symbolPixels", Symbols::pixelSizeForPoints(points));
    label->setProperty("colorRole", int(role));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// Colours every label of `root` that names a role, judged against `palette`.
void applyColours(QWidget *root, const QPalette &palette)
{
    for (QLabel *label : root->findChildren<QLabel *>()) {
        const QVariant role = label->property("colorRole");
        if (!role.isValid())
            continue;
        const QColor colour = Theme::color(ColorRole(role.toInt()), palette);
        const QString name = label->property("symbolName").toString();
        if (!name.isEmpty()) {
            label->setPixmap(
                Symbols::pixmap(name, colour, label->property("symbolPixels").toInt(), label->devicePixelRatioF()));
        } else {
            QPalette p = label->palette();
            p.setColor(QPalette::WindowText, colour);
            label->setPalette(p);
        }
    }
}

void setRole(QLabel *label, ColorRole role, const QPalette &palette)
{
    label->setProperty("colorRole", int(role));
    if (label->property("symbolName").toString().isEmpty()) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, Theme::color(role, palette));
        label->setPalette(p);
    } else {
        label->setPixmap(Symbols::pixmap(label->property("symbolName").toString(), Theme::color(role, palette),
                                         label->property("symbolPixels").toInt(), label->devicePixelRatioF()));
    }
}

QPushButton *footerButton(const QString &label, bool prominent)
{
    auto *button = new QPushButton(label);
    button->setMinimumWidth(160);
    button->setMinimumHeight(30);
    if (prominent) {
        button->setDefault(true);
        QFont font = button->font();
        font.setWeight(QFont::DemiBold);
        button->setFont(font);
    }
    return button;
}

QPushButton *plainButton(const QString &label, const QString &symbolName = {})
{
    auto *button = new QPushButton(label);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    if (!symbolName.isEmpty())
        button->setIcon(Symbols::tintedIcon(symbolName, Theme::color(ColorRole::Secondary, button->palette())));
    QPalette p = button->palette();
    p.setColor(QPalette::ButtonText, Theme::color(ColorRole::Secondary, p));
    button->setPalette(p);
    return button;
}

// Divider and bar at the bottom of every step screen.
QWidget *footer(QWidget *left, const QList<QWidget *> &right)
{
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("stepFooter"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    column->addWidget(line);
    auto *bar = new QWidget;
    bar->setAutoFillBackground(true);
    bar->setBackgroundRole(QPalette::Base);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(32, 20, 32, 20);
    if (left)
        row->addWidget(left);
    row->addStretch();
    for (QWidget *w : right)
        row->addWidget(w);
    column->addWidget(bar);
    return box;
}

// A screen: the content column (padding 32, centred or at the top) and the footer.
QWidget *frame(QWidget *content, QWidget *footerWidget, bool atTop = false)
{
    auto *screen = new QWidget;
    auto *layout = new QVBoxLayout(screen);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    content->setMinimumWidth(700);
    if (!atTop)
        layout->addStretch();
    layout->addWidget(content, 0, Qt::AlignHCenter);
    layout->addStretch();
    layout->addWidget(footerWidget);
    return screen;
}

QVBoxLayout *column(QWidget *owner, int spacing)
{
    auto *layout = new QVBoxLayout(owner);
    layout->setContentsMargins(32, 32, 32, 32);
    layout->setSpacing(spacing);
    return layout;
}

// The header's 4-point bar: a faint track and the accent part for the fraction.
class StepProgress : public QWidget
{
public:
    StepProgress() { setFixedHeight(4); }
    void setFraction(double fraction)
    {
        m_fraction = std::clamp(fraction, 0.0, 1.0);
        update();
    }
    double fraction() const { return m_fraction; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(rect(), 2, 2);
        p.setClipPath(clip);
        QColor track = Theme::color(ColorRole::Primary, palette());
        track.setAlphaF(0.08);
        p.fillRect(rect(), track);
        p.fillRect(QRectF(0, 0, width() * m_fraction, height()), Theme::color(ColorRole::Accent, palette()));
    }

private:
    double m_fraction = 0;
};

// A button drawn as a rounded card; its child labels let clicks through.
class CardButton : public QAbstractButton
{
public:
    explicit CardButton(QWidget *parent = nullptr) : QAbstractButton(parent) { setCursor(Qt::PointingHandCursor); }
    void setSelectedLook(bool selected)
    {
        m_selected = selected;
        update();
    }
    void finish()
    {
        for (QLabel *label : findChildren<QLabel *>())
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(185, 180); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -3);
        QColor shadow(0, 0, 0, 13);
        p.setPen(Qt::NoPen);
        p.setBrush(shadow);
        p.drawRoundedRect(r.translated(0, 2), 12, 12);
        const QColor accent = Theme::color(ColorRole::Accent, palette());
        QColor fill = Theme::color(ColorRole::ControlBackground, palette());
        QPen pen(QColor(128, 128, 128, 51), 1);
        if (m_selected) {
            QColor tint = accent;
            tint.setAlphaF(0.10);
            p.setBrush(fill);
            p.drawRoundedRect(r, 12, 12);
            fill = tint;
            pen = QPen(accent, 2);
        }
        p.setBrush(fill);
        p.setPen(pen);
        p.drawRoundedRect(r, 12, 12);
    }

private:
    bool m_selected = false;
};

struct BoardModel
{
    QString shortName, fullName, platform, photoTitle, resource;
};

const QList<BoardModel> &boardModels()
{
    static const QList<BoardModel> models{
        {QStringLiteral("Pi Zero W"), QStringLiteral("Raspberry Pi Zero W V1.1"), QStringLiteral("linux/armv6"),
         QStringLiteral("Pi Zero W — Rückseite"), QStringLiteral("board_zero_w")},
        {QStringLiteral("Pi Zero 2 W"), QStringLiteral("Raspberry Pi Zero 2 W"), QStringLiteral("linux/arm64"),
         QStringLiteral("Pi Zero 2 W — Rückseite"), QStringLiteral("board_zero2_w")},
    };
    return models;
}

// The photo popover of a model card; the project ships no photos, so a placeholder stands in
// unless a picture ":/boards/<resource>.png" is compiled in.
QWidget *photoPopover(const BoardModel &model, QWidget *anchor)
{
    auto *popup = new QFrame(anchor, Qt::Popup);
    popup->setObjectName(QStringLiteral("photoPopover"));
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setFrameShape(QFrame::StyledPanel);
    auto *layout = new QVBoxLayout(popup);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);
    layout->addWidget(text(model.photoTitle, TextStyle::Headline));
    const QPixmap photo(QStringLiteral(":/boards/%1.png").arg(model.resource));
    if (!photo.isNull()) {
        auto *picture = new QLabel;
        picture->setPixmap(photo.scaled(280, 320, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        layout->addWidget(picture);
    } else {
        auto *placeholder = new QFrame;
        placeholder->setObjectName(QStringLiteral("placeholder"));
        placeholder->setFixedSize(240, 180);
        QColor fill = Theme::color(ColorRole::Secondary, popup->palette());
        fill.setAlphaF(0.12);
        placeholder->setStyleSheet(
            QStringLiteral("#placeholder { background: %1; border-radius: 8px; }").arg(fill.name(QColor::HexArgb)));
        auto *inner = new QVBoxLayout(placeholder);
        inner->setSpacing(6);
        inner->addStretch();
        inner->addWidget(
            symbol(QStringLiteral("photo"), Theme::pointSize(TextStyle::LargeTitle), ColorRole::Secondary));
        inner->addWidget(
            centred(text(QStringLiteral("Bild wird noch hinzugefügt"), TextStyle::Caption, ColorRole::Secondary)));
        inner->addStretch();
        layout->addWidget(placeholder);
    }
    layout->addWidget(text(model.fullName, TextStyle::Caption, ColorRole::Secondary));
    applyColours(popup, popup->palette());
    popup->adjustSize();
    popup->move(anchor->mapToGlobal(QPoint(anchor->width() / 2 - popup->width() / 2, anchor->height())));
    popup->show();
    return popup;
}

} // namespace

ConfigView::ConfigView(FlashStore *store, SetupViewModel *model, QWidget *parent)
    : QWidget(parent), m_store(store), m_vm(model)
{
    setWindowTitle(QStringLiteral("Setup"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QWidget;
    header->setAutoFillBackground(true);
    header->setBackgroundRole(QPalette::Window);
    auto *headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(24, 20, 24, 10);
    headerLayout->setSpacing(12);
    auto *titleRow = new QHBoxLayout;
    m_title = text(QStringLiteral("Loomcast Setup"), TextStyle::Headline, ColorRole::Primary, QFont::Bold);
    titleRow->addWidget(m_title);
    titleRow->addStretch();
    m_stepLabel = text({}, TextStyle::Subheadline, ColorRole::Secondary);
    m_stepLabel->setObjectName(QStringLiteral("stepLabel"));
    QFont tabular = m_stepLabel->font();
    m_stepLabel->setFont(tabular);
    titleRow->addWidget(m_stepLabel);
    titleRow->addSpacing(8);
    auto *close = new QPushButton;
    close->setObjectName(QStringLiteral("closeButton"));
    close->setFlat(true);
    close->setAccessibleName(QStringLiteral("Close"));
    close->setIconSize(QSize(Symbols::pixelSizeForPoints(Theme::pointSize(TextStyle::Title3)),
                             Symbols::pixelSizeForPoints(Theme::pointSize(TextStyle::Title3))));
    close->setIcon(
        Symbols::tintedIcon(QStringLiteral("xmark.circle.fill"), Theme::color(ColorRole::Secondary, palette())));
    connect(close, &QPushButton::clicked, this, [this] { window()->close(); });
    titleRow->addWidget(close);
    headerLayout->addLayout(titleRow);
    auto *bar = new StepProgress;
    m_progressBar = bar;
    m_progressBar->setObjectName(QStringLiteral("stepProgress"));
    headerLayout->addWidget(bar);
    layout->addWidget(header);

    auto *area = new QWidget;
    area->setFixedSize(700, 450);
    m_area = new QVBoxLayout(area);
    m_area->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(area, 0, Qt::AlignHCenter);

    if (m_vm)
        connect(model, &SetupViewModel::changed, this, &ConfigView::onModelChanged);
    if (m_store) {
        connect(store, &FlashStore::stateChanged, this, &ConfigView::refresh);
        connect(store, &FlashStore::availableDisksChanged, this, &ConfigView::refresh);
        connect(store, &FlashStore::selectedDiskChanged, this, &ConfigView::refresh);
    }
    onModelChanged();
}

ConfigView *ConfigView::create(QWidget *parent)
{
    auto *store = new FlashStore();
    auto *model = new SetupViewModel(store);
    auto *view = new ConfigView(store, model, parent);
    store->setParent(view);
    model->setParent(view);
    return view;
}

QString ConfigView::stepLabel(const SetupViewModel &model)
{
    const QString counter = model.stepCounterText();
    if (counter.isEmpty())
        return {};
    QString name;
    switch (model.currentStep().kind) {
    case Step::platformSelection:
        name = tr("Gerätetyp");
        break;
    case Step::download:
        name = tr("Download");
        break;
    case Step::scanDisk:
        name = tr("SD-Karte wählen");
        break;
    case Step::wifiConfig:
        name = tr("WLAN");
        break;
    case Step::preFlashInfo:
        name = tr("Vorbereitung");
        break;
    case Step::flashing:
        name = tr("Installation");
        break;
    case Step::usbDeviceSearch:
        name = tr("Gerät suchen");
        break;
    default:
        break;
    }
    return tr("Step") + QLatin1Char(' ') + counter + QStringLiteral(": ") + name;
}

QString ConfigView::sizeLine(const FlashableDisk &disk)
{
    return QString::asprintf("%.1f GB", double(disk.sizeInBytes) / 1e9) + QStringLiteral(" - ") + disk.id;
}

QString ConfigView::percentText(double progress)
{
    if (!(progress >= 0))
        progress = 0;
    return QString::number(qint64(std::min(progress, 1.0) * 100)) + QLatin1Char('%');
}

bool ConfigView::passwordTooShort(const QString &password)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, password);
    int count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count >= 1 && count <= 7;
}

void ConfigView::closeEvent(QCloseEvent *event)
{
    if (m_vm && m_vm->requestClose()) {
        m_closeAfterCancel = true;
        event->ignore();
        return;
    }
    event->accept();
}

void ConfigView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && m_screen) {
        if (auto *close = findChild<QPushButton *>(QStringLiteral("closeButton")))
            close->setIcon(Symbols::tintedIcon(QStringLiteral("xmark.circle.fill"),
                                               Theme::color(ColorRole::Secondary, palette())));
        m_shownStep = SetupStep(Step::error, QStringLiteral("\x01"));
        onModelChanged();
    }
}

void ConfigView::onModelChanged()
{
    if (!m_vm)
        return;
    if (!(m_vm->currentStep() == m_shownStep))
        rebuildScreen();
    refresh();
    presentAlerts();
}

void ConfigView::rebuildScreen()
{
    m_updaters.clear();
    if (m_screen) {
        m_area->removeWidget(m_screen);
        m_screen->hide();
        m_screen->deleteLater();
    }
    const SetupStep step = m_vm->currentStep();
    m_shownStep = step;
    switch (step.kind) {
    case Step::modeSelection:
        m_screen = modeSelectionScreen();
        break;
    case Step::platformSelection:
        m_screen = platformScreen();
        break;
    case Step::download:
        m_screen = downloadScreen();
        break;
    case Step::scanDisk:
        m_screen = diskScreen();
        break;
    case Step::wifiConfig:
        m_screen = wifiScreen();
        break;
    case Step::preFlashInfo:
        m_screen = checklistScreen();
        break;
    case Step::flashing:
        m_screen = flashingScreen();
        break;
    case Step::success:
        m_screen = successScreen();
        break;
    case Step::error:
        m_screen = errorScreen(step.errorText);
        break;
    case Step::usbDeviceSearch:
        m_screen = usbSearchScreen();
        break;
    case Step::usbWifiResult:
        m_screen = usbResultScreen();
        break;
    }
    m_screen->setObjectName(QStringLiteral("stepScreen"));
    m_area->addWidget(m_screen);
    m_screen->show();
    applyColours(this, palette());
}

void ConfigView::refresh()
{
    if (!m_vm)
        return;
    const QString label = stepLabel(*m_vm);
    m_stepLabel->setText(label);
    m_stepLabel->setVisible(!label.isEmpty());
    static_cast<StepProgress *>(m_progressBar)->setFraction(m_vm->progressFraction());
    const auto updaters = m_updaters;
    for (const auto &update : updaters)
        update();
}

void ConfigView::presentAlerts()
{
    if (m_vm->showEraseConfirm() && !m_eraseAlert) {
        QString message = tr("All data on the selected SD card will be erased and cannot be recovered.");
        if (m_store && m_store->selectedDisk())
            message += QStringLiteral("\n\n") + m_store->selectedDisk()->description();
        m_eraseAlert =
            Alert::confirm(this, tr("Erase SD Card?"), message, tr("OK"), Alert::Destructive, [this](bool yes) {
                if (yes)
                    m_vm->confirmErase();
                else
                    m_vm->setShowEraseConfirm(false);
            });
    }
    if (m_vm->showCancelFlashConfirm() && !m_cancelAlert) {
        m_cancelAlert = Alert::confirm(
            this, tr("Cancel Writing?"),
            tr("The SD card is being written. If you cancel now, the card may be unusable and you will need to "
               "start over."),
            tr("Cancel Writing Process"), Alert::Destructive,
            [this](bool yes) {
                const bool close = m_closeAfterCancel;
                m_closeAfterCancel = false;
                if (!yes) {
                    m_vm->setShowCancelFlashConfirm(false);
                    return;
                }
                m_vm->cancelWriting();
                if (close)
                    window()->close();
            },
            tr("Continue Writing"));
    }
}

QWidget *ConfigView::modeSelectionScreen()
{
    auto *screen = new QWidget;
    auto *layout = new QVBoxLayout(screen);
    layout->setContentsMargins(0, 20, 0, 0);
    layout->setSpacing(30);
    layout->addWidget(centred(text(tr("Welcome to Loomcast"), TextStyle::LargeTitle, ColorRole::Primary, QFont::Bold)));
    layout->addWidget(
        centred(text(tr("Please choose how you want to proceed."), TextStyle::Body, ColorRole::Secondary)));
    auto *row = new QHBoxLayout;
    row->setSpacing(28);
    row->addStretch();
    struct Card
    {
        QString symbol;
        ColorRole colour;
        QString title, subtitle, name;
        void (SetupViewModel::*action)();
    };
    const QList<Card> cards{
        {QStringLiteral("sdcard.fill"), ColorRole::Accent, tr("New Installation"),
         tr("Flash a new SD card with the Loomcast OS."), QStringLiteral("newInstallation"),
         &SetupViewModel::chooseNewInstallation},
        {QStringLiteral("cable.connector.horizontal"), ColorRole::Blue, tr("Wi-Fi via USB"),
         tr("Update Wi-Fi on an existing device — connect via USB cable."), QStringLiteral("wifiViaUsb"),
         &SetupViewModel::chooseWiFiOverUSB},
    };
    for (const Card &card : cards) {
        auto *button = new CardButton;
        button->setObjectName(card.name);
        button->setFixedSize(185, 180);
        auto *inner = new QVBoxLayout(button);
        inner->setSpacing(12);
        inner->addStretch();
        inner->addWidget(symbol(card.symbol, 36, card.colour));
        inner->addWidget(centred(text(card.title, TextStyle::Headline)));
        auto *subtitle = centred(text(card.subtitle, TextStyle::Caption, ColorRole::Secondary));
        subtitle->setContentsMargins(8, 0, 8, 0);
        inner->addWidget(subtitle);
        inner->addStretch();
        button->finish();
        connect(button, &QAbstractButton::clicked, this, [this, action = card.action] { (m_vm.data()->*action)(); });
        row->addWidget(button);
    }
    row->addStretch();
    layout->addLayout(row);
    layout->addStretch();
    return screen;
}

namespace {
QPushButton *backButton(SetupViewModel *vm)
{
    auto *button = plainButton(QObject::tr("Zurück"), QStringLiteral("chevron.backward"));
    button->setObjectName(QStringLiteral("backButton"));
    QObject::connect(button, &QPushButton::clicked, vm, &SetupViewModel::goBack);
    return button;
}
} // namespace

QWidget *ConfigView::platformScreen()
{
    auto *content = new QWidget;
    auto *layout = column(content, 20);
    layout->addWidget(centred(text(tr("Welches Raspberry Pi hast du?"), TextStyle::Headline)));
    layout->itemAt(0)->widget()->setContentsMargins(0, 0, 0, -14);
    layout->addWidget(centred(text(tr("Bitte wähle das korrekte Modell aus. Eine falsche Auswahl verhindert, dass "
                                      "das Gerät startet."),
                                   TextStyle::Subheadline, ColorRole::Secondary)));
    auto *row = new QHBoxLayout;
    row->setSpacing(16);
    for (const BoardModel &model : boardModels()) {
        auto *card = new CardButton;
        card->setObjectName(model.platform);
        auto *inner = new QVBoxLayout(card);
        inner->setContentsMargins(12, 18, 12, 18);
        inner->setSpacing(10);
        auto *cpu = symbol(QStringLiteral("cpu"), 28, ColorRole::Secondary);
        auto *shortName = centred(text(model.shortName, TextStyle::Headline));
        inner->addWidget(cpu);
        inner->addWidget(shortName);
        inner->addWidget(centred(text(model.fullName, TextStyle::Caption, ColorRole::Secondary)));
        auto *photo = new QPushButton(tr("Foto Rückseite"));
        photo->setObjectName(QStringLiteral("photoButton"));
        photo->setFlat(true);
        photo->setCursor(Qt::PointingHandCursor);
        photo->setFont(Theme::font(TextStyle::Caption2));
        inner->addWidget(photo, 0, Qt::AlignHCenter);
        card->finish();
        connect(card, &QAbstractButton::clicked, this, [this, p = model.platform] { m_vm->setSelectedPlatform(p); });
        connect(photo, &QPushButton::clicked, this, [model, photo] { photoPopover(model, photo); });
        m_updaters.append([this, card, cpu, shortName, photo, p = model.platform] {
            const bool selected = m_vm->selectedPlatform() == p;
            card->setSelectedLook(selected);
            setRole(cpu, selected ? ColorRole::Accent : ColorRole::Secondary, palette());
            setRole(shortName, selected ? ColorRole::Accent : ColorRole::Primary, palette());
            const QColor c = Theme::color(selected ? ColorRole::Accent : ColorRole::Secondary, palette());
            photo->setIcon(Symbols::tintedIcon(QStringLiteral("photo"), c));
            QPalette pal = photo->palette();
            pal.setColor(QPalette::ButtonText, c);
            photo->setPalette(pal);
        });
        row->addWidget(card, 1);
    }
    layout->addLayout(row);

    auto *help = new QFrame;
    QColor fill = Theme::color(ColorRole::Secondary, palette());
    fill.setAlphaF(0.07);
    help->setObjectName(QStringLiteral("helpBox"));
    help->setStyleSheet(
        QStringLiteral("#helpBox { background: %1; border-radius: 8px; }").arg(fill.name(QColor::HexArgb)));
    auto *helpLayout = new QVBoxLayout(help);
    helpLayout->setContentsMargins(12, 12, 12, 12);
    helpLayout->setSpacing(6);
    auto *helpTitle = new QHBoxLayout;
    helpTitle->addWidget(
        symbol(QStringLiteral("info.circle"), Theme::pointSize(TextStyle::Subheadline), ColorRole::Primary));
    helpTitle->addWidget(
        text(tr("Wie erkenne ich mein Modell?"), TextStyle::Subheadline, ColorRole::Primary, QFont::Medium));
    helpTitle->addStretch();
    helpLayout->addLayout(helpTitle);
    auto *helpText = text(tr("Drehe das Board um und lies den aufgedruckten Text auf der Rückseite. Klicke auf das "
                             "Foto-Symbol in der jeweiligen Karte, um ein Bild der Rückseite anzuzeigen."),
                          TextStyle::Caption, ColorRole::Secondary);
    helpText->setWordWrap(true);
    helpLayout->addWidget(helpText);
    layout->addWidget(help);
    content->setFixedWidth(700);

    auto *next = footerButton(tr("Weiter"), true);
    next->setObjectName(QStringLiteral("nextButton"));
    connect(next, &QPushButton::clicked, m_vm.data(), &SetupViewModel::continueFromPlatformSelection);
    m_updaters.append([this, next] { next->setEnabled(!m_vm->selectedPlatform().isEmpty()); });
    return frame(content, footer(backButton(m_vm), {next}), true);
}

QWidget *ConfigView::downloadScreen()
{
    auto *content = new QWidget;
    auto *layout = column(content, 25);
    layout->addWidget(symbol(QStringLiteral("icloud.and.arrow.down"), 50, ColorRole::Accent));
    auto *detail = centred(text({}, TextStyle::Headline));
    QFont tabular = detail->font();
    detail->setFont(tabular);
    auto *bar = new QProgressBar;
    bar->setRange(0, 1000);
    bar->setTextVisible(false);
    bar->setFixedWidth(400);
    auto *spinner = new Spinner(Spinner::Small);
    auto *initializing = centred(text(tr("Initializing…"), TextStyle::Body));
    layout->addWidget(detail);
    layout->addWidget(bar, 0, Qt::AlignHCenter);
    layout->addWidget(spinner, 0, Qt::AlignHCenter);
    layout->addWidget(initializing);
    m_updaters.append([this, detail, bar, spinner, initializing] {
        const FlashStoreState state = m_store ? m_store->state() : FlashStoreState();
        const bool downloading = state.kind == FlashStoreState::Case::downloading;
        const bool verifying = state.kind == FlashStoreState::Case::verifying;
        detail->setVisible(downloading || verifying);
        detail->setText(downloading ? state.detail : tr("Verifying…"));
        bar->setVisible(downloading);
        bar->setValue(int(std::clamp(state.progress, 0.0, 1.0) * 1000));
        spinner->setVisible(verifying);
        initializing->setVisible(!downloading && !verifying);
    });
    auto *cancel = footerButton(tr("Abbrechen"), false);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(cancel, &QPushButton::clicked, m_vm.data(), &SetupViewModel::reset);
    return frame(content, footer(nullptr, {cancel}));
}

QWidget *ConfigView::diskScreen()
{
    auto *content = new QWidget;
    auto *layout = column(content, 20);
    layout->addWidget(centred(text(tr("Bitte wähle die Ziel-SD-Karte aus."), TextStyle::Headline)));
    auto *list = new QListWidget;
    list->setObjectName(QStringLiteral("diskList"));
    list->setFixedSize(420, 200);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(list, 0, Qt::AlignHCenter);
    auto *empty = new QWidget;
    empty->setObjectName(QStringLiteral("noCards"));
    auto *emptyLayout = new QVBoxLayout(empty);
    emptyLayout->setSpacing(10);
    emptyLayout->addStretch();
    emptyLayout->addWidget(
        symbol(QStringLiteral("sdcard"), Theme::pointSize(TextStyle::LargeTitle) * 1.5, ColorRole::Secondary));
    emptyLayout->addWidget(centred(text(tr("Keine SD-Karte gefunden."), TextStyle::Body, ColorRole::Secondary)));
    emptyLayout->addStretch();
    empty->setFixedHeight(200);
    layout->addWidget(empty);
    layout->addSpacing(20);
    connect(list, &QListWidget::currentRowChanged, this, [this](int row) {
        if (m_store && row >= 0 && row < m_store->availableDisks().size())
            m_store->setSelectedDisk(m_store->availableDisks().at(row));
    });
    auto shown = std::make_shared<QList<FlashableDisk>>();
    m_updaters.append([this, list, empty, shown] {
        const QList<FlashableDisk> disks = m_store ? m_store->availableDisks() : QList<FlashableDisk>{};
        list->setVisible(!disks.isEmpty());
        empty->setVisible(disks.isEmpty());
        const QSignalBlocker block(list);
        if (*shown != disks) {
            *shown = disks;
            list->clear();
            for (const FlashableDisk &disk : disks) {
                auto *item = new QListWidgetItem(list);
                auto *row = new QWidget;
                auto *rowLayout = new QHBoxLayout(row);
                rowLayout->setContentsMargins(8, 4, 8, 4);
                rowLayout->addWidget(
                    symbol(QStringLiteral("sdcard.fill"), Theme::pointSize(TextStyle::Title3), ColorRole::Orange));
                auto *texts = new QVBoxLayout;
                texts->setSpacing(2);
                auto *name = PlainText::label(disk.name);
                QFont medium = name->font();
                medium.setWeight(QFont::Medium);
                name->setFont(medium);
                texts->addWidget(name);
                texts->addWidget(text(sizeLine(disk), TextStyle::Caption, ColorRole::Secondary));
                rowLayout->addLayout(texts, 1);
                item->setSizeHint(row->sizeHint());
                list->setItemWidget(item, row);
            }
            applyColours(list, palette());
        }
        const auto &selected = m_store ? m_store->selectedDisk() : std::nullopt;
        const int index = selected ? int(disks.indexOf(*selected)) : -1;
        list->setCurrentRow(index);
        if (index < 0)
            list->clearSelection();
    });
    auto *rescan = new QPushButton(tr("Neu suchen"));
    rescan->setObjectName(QStringLiteral("rescanButton"));
    rescan->setFlat(true);
    rescan->setIcon(Symbols::icon(QStringLiteral("arrow.clockwise")));
    connect(rescan, &QPushButton::clicked, m_store.data(), &FlashStore::refreshDisks);
    auto *next = footerButton(tr("Weiter"), true);
    next->setObjectName(QStringLiteral("nextButton"));
    connect(next, &QPushButton::clicked, m_vm.data(), &SetupViewModel::continueFromDiskSelection);
    m_updaters.append([this, next] { next->setEnabled(m_store && m_store->selectedDisk().has_value()); });
    return frame(content, footer(backButton(m_vm), {rescan, next}));
}

QWidget *ConfigView::wifiScreen()
{
    const bool usb = m_vm->setupMode() == SetupMode::usbWifi;
    auto *content = new QWidget;
    auto *layout = column(content, 20);
    layout->setContentsMargins(32, 16, 32, 16);
    auto *heading = new QVBoxLayout;
    heading->setSpacing(8);
    heading->addWidget(symbol(QStringLiteral("wifi"), 40, ColorRole::Accent));
    heading->addWidget(centred(text(tr("WLAN einrichten"), TextStyle::Title3, ColorRole::Primary, QFont::Medium)));
    heading->addWidget(centred(text(tr("Gib die Zugangsdaten für das Netzwerk ein, mit dem sich das Gerät "
                                       "verbinden soll."),
                                    TextStyle::Subheadline, ColorRole::Secondary),
                               450),
                       0, Qt::AlignHCenter);
    layout->addLayout(heading);

    auto *box = new QGroupBox;
    box->setObjectName(QStringLiteral("credentials"));
    box->setFixedWidth(480);
    auto *fields = new QVBoxLayout(box);
    fields->setContentsMargins(16, 16, 16, 16);
    fields->setSpacing(15);
    auto *nameRow = new QHBoxLayout;
    nameRow->addWidget(symbol(QStringLiteral("network"), Theme::pointSize(TextStyle::Caption), ColorRole::Secondary));
    nameRow->addWidget(text(tr("Netzwerkname"), TextStyle::Caption, ColorRole::Secondary));
    nameRow->addStretch();
    fields->addLayout(nameRow);
    fields->itemAt(0)->layout()->setSpacing(4);
    auto *ssid = new QLineEdit;
    ssid->setObjectName(QStringLiteral("ssidField"));
    ssid->setPlaceholderText(tr("Netzwerkname eingeben"));
    ssid->setText(m_vm->wifiSSID());
    connect(ssid, &QLineEdit::textEdited, m_vm.data(), &SetupViewModel::setWifiSSID);
    fields->addWidget(ssid);
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    fields->addWidget(line);
    auto *passRow = new QHBoxLayout;
    passRow->setSpacing(4);
    passRow->addWidget(symbol(QStringLiteral("lock"), Theme::pointSize(TextStyle::Caption), ColorRole::Secondary));
    passRow->addWidget(text(tr("WLAN-Passwort"), TextStyle::Caption, ColorRole::Secondary));
    passRow->addStretch();
    auto *hint = text(tr("Min. 8 Zeichen"), TextStyle::Caption2, ColorRole::Red);
    hint->setObjectName(QStringLiteral("passwordHint"));
    passRow->addWidget(hint);
    fields->addLayout(passRow);
    auto *password = new QLineEdit;
    password->setObjectName(QStringLiteral("passwordField"));
    password->setPlaceholderText(tr("Passwort"));
    password->setText(m_vm->wifiPassword());
    connect(password, &QLineEdit::textEdited, m_vm.data(), &SetupViewModel::setWifiPassword);
    auto *eye = password->addAction(QIcon(), QLineEdit::TrailingPosition);
    eye->setObjectName(QStringLiteral("eyeButton"));
    connect(eye, &QAction::triggered, this, [this] { m_vm->setShowPassword(!m_vm->showPassword()); });
    fields->addWidget(password);
    auto *controlHint = text({}, TextStyle::Caption2, ColorRole::Red);
    controlHint->setWordWrap(true);
    fields->addWidget(controlHint);
    auto *opacity = new QGraphicsOpacityEffect(box);
    box->setGraphicsEffect(opacity);
    layout->addWidget(box, 0, Qt::AlignHCenter);

    QCheckBox *skip = nullptr;
    if (!usb) {
        skip = new QCheckBox(tr("WLAN später per USB einrichten"));
        skip->setObjectName(QStringLiteral("skipWiFi"));
        skip->setFont(Theme::font(TextStyle::Subheadline));
        skip->setFixedWidth(480);
        connect(skip, &QCheckBox::toggled, m_vm.data(), &SetupViewModel::setSkipWiFi);
        layout->addWidget(skip, 0, Qt::AlignHCenter);
    }
    auto *menuHint = new QWidget;
    menuHint->setFixedWidth(480);
    auto *menuLayout = new QHBoxLayout(menuHint);
    menuLayout->setContentsMargins(0, 0, 0, 0);
    menuLayout->setSpacing(4);
    menuLayout->addWidget(symbol(QStringLiteral("wifi"), Theme::pointSize(TextStyle::Caption), ColorRole::Secondary));
    auto *menuText = text(tr("Den WLAN-Namen findest du in der Menüleiste oben rechts unter dem WLAN-Symbol."),
                          TextStyle::Caption, ColorRole::Secondary);
    menuText->setWordWrap(true);
    menuLayout->addWidget(menuText, 1);
    layout->addWidget(menuHint, 0, Qt::AlignHCenter);

    auto *primary = footerButton(usb ? tr("Übernehmen") : tr("Weiter"), true);
    primary->setObjectName(QStringLiteral("nextButton"));
    connect(primary, &QPushButton::clicked, m_vm.data(), &SetupViewModel::continueFromWiFiForm);
    m_updaters.append([=, this] {
        if (ssid->text() != m_vm->wifiSSID())
            ssid->setText(m_vm->wifiSSID());
        if (password->text() != m_vm->wifiPassword())
            password->setText(m_vm->wifiPassword());
        const bool shown = m_vm->showPassword();
        password->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
        eye->setIcon(Symbols::tintedIcon(shown ? QStringLiteral("eye.slash") : QStringLiteral("eye"),
                                         Theme::color(ColorRole::Secondary, palette())));
        eye->setToolTip(shown ? tr("Passwort verbergen") : tr("Passwort anzeigen"));
        hint->setVisible(passwordTooShort(m_vm->wifiPassword()));
        controlHint->setText(m_vm->wifiInputHint());
        controlHint->setVisible(!m_vm->wifiInputHint().isEmpty());
        const bool skipped = m_vm->skipWiFi();
        box->setEnabled(!skipped);
        opacity->setOpacity(skipped ? 0.4 : 1.0);
        if (skip && skip->isChecked() != skipped) {
            const QSignalBlocker block(skip);
            skip->setChecked(skipped);
        }
        menuHint->setVisible(!skipped);
        const bool applying = m_vm->isApplyingWifiUSB();
        primary->setText(applying ? tr("Wird übernommen…") : usb ? tr("Übernehmen") : tr("Weiter"));
        primary->setEnabled(!applying && m_vm->validateWiFiInput());
    });
    return frame(content, footer(backButton(m_vm), {primary}));
}

QWidget *ConfigView::checklistScreen()
{
    auto *content = new QWidget;
    auto *layout = column(content, 16);
    layout->addWidget(symbol(QStringLiteral("checklist.checked"), 40, ColorRole::Blue));
    layout->addWidget(centred(text(tr("Fast geschafft!"), TextStyle::Title3, ColorRole::Primary, QFont::Medium)));
    layout->addWidget(centred(text(tr("Alles ist vorbereitet. Bevor wir die SD-Karte beschreiben, bitte kurz "
                                      "folgendes prüfen:"),
                                   TextStyle::Subheadline, ColorRole::Secondary),
                              420),
                      0, Qt::AlignHCenter);
    auto *box = new QFrame;
    box->setObjectName(QStringLiteral("checklistBox"));
    box->setFixedWidth(420);
    box->setStyleSheet(QStringLiteral("#checklistBox { background: %1; border-radius: 10px; }")
                           .arg(Theme::color(ColorRole::ControlBackground, palette()).name()));
    auto *items = new QVBoxLayout(box);
    items->setContentsMargins(14, 14, 14, 14);
    items->setSpacing(8);
    const QStringList texts{
        tr("Stelle sicher, dass dein Mac genug Akku hat oder am Strom hängt."),
        tr("Verhindere, dass dein Mac während des Vorgangs in den Schlafmodus geht."),
        tr("Der Vorgang kann je nach SD-Karte und Kartenleser zwischen 7 und 30 Minuten dauern."),
        tr("Entferne die SD-Karte nicht, beende die App nicht und fahre deinen Mac nicht herunter."),
        tr("Zum Beschreiben der SD-Karte wird ein Hilfsprogramm installiert. Du wirst gebeten, das mit deinem "
           "Passwort zu bestätigen."),
    };
    for (const QString &item : texts) {
        auto *row = new QHBoxLayout;
        row->setSpacing(10);
        row->addWidget(text(QStringLiteral("•"), TextStyle::Callout, ColorRole::Secondary), 0, Qt::AlignTop);
        row->addWidget(wrapped(text(item, TextStyle::Callout), 420 - 28 - 20), 1);
        items->addLayout(row);
    }
    layout->addWidget(box, 0, Qt::AlignHCenter);
    auto *start = footerButton(tr("Starten"), true);
    start->setObjectName(QStringLiteral("startButton"));
    connect(start, &QPushButton::clicked, m_vm.data(), &SetupViewModel::startWriting);
    return frame(content, footer(backButton(m_vm), {start}));
}

QWidget *ConfigView::flashingScreen()
{
    auto *content = new QWidget;
    auto *layout = column(content, 22);
    auto *icon = symbol(QStringLiteral("square.and.arrow.down.fill"), 60, ColorRole::Accent);
    auto *pulse = new QGraphicsOpacityEffect(icon);
    pulse->setOpacity(0.6);
    icon->setGraphicsEffect(pulse);
    auto *animation = new QVariantAnimation(icon);
    animation->setDuration(3000);
    animation->setStartValue(0.6);
    animation->setKeyValueAt(0.5, 1.0);
    animation->setEndValue(0.6);
    animation->setEasingCurve(QEasingCurve::InOutSine);
    animation->setLoopCount(-1);
    connect(animation, &QVariantAnimation::valueChanged, pulse,
            [pulse](const QVariant &v) { pulse->setOpacity(v.toDouble()); });
    animation->start();
    layout->addWidget(icon);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(8);
    titles->addWidget(centred(
        text(tr("System wird auf die SD-Karte kopiert…"), TextStyle::Title3, ColorRole::Primary, QFont::Medium)));
    titles->addWidget(centred(text(tr("SD-Karte nicht entfernen."), TextStyle::Subheadline, ColorRole::Secondary)));
    layout->addLayout(titles);
    auto *bar = new QProgressBar;
    bar->setObjectName(QStringLiteral("writeProgress"));
    bar->setTextVisible(false);
    bar->setFixedWidth(420);
    auto *under = centred(text({}, TextStyle::Caption, ColorRole::Secondary));
    under->setObjectName(QStringLiteral("writeDetail"));
    layout->addWidget(bar, 0, Qt::AlignHCenter);
    layout->addWidget(under);
    m_updaters.append([this, bar, under] {
        const FlashStoreState state = m_store ? m_store->state() : FlashStoreState();
        if (state.kind == FlashStoreState::Case::flashing) {
            bar->setRange(0, 1000);
            bar->setValue(int(std::clamp(state.progress, 0.0, 1.0) * 1000));
            QFont tabular = Theme::font(TextStyle::Caption);
            under->setFont(tabular);
            setRole(under, ColorRole::Primary, palette());
            under->setText(percentText(state.progress));
            under->show();
        } else {
            bar->setRange(0, 0);
            under->setVisible(state.kind == FlashStoreState::Case::preparing);
            setRole(under, ColorRole::Secondary, palette());
            under->setText(state.detail);
        }
    });
    auto *cancel = footerButton(tr("Abbrechen"), false);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(cancel, &QPushButton::clicked, this, [this] { m_vm->setShowCancelFlashConfirm(true); });
    return frame(content, footer(nullptr, {cancel}));
}

QWidget *ConfigView::successScreen()
{
    auto *content = new QWidget;
    auto *layout = column(content, 18);
    layout->addWidget(symbol(QStringLiteral("checkmark.circle.fill"), 70, ColorRole::Green));
    layout->addWidget(centred(text(tr("Fertig!"), TextStyle::Title, ColorRole::Primary, QFont::Bold)));
    layout->addWidget(centred(text(tr("Du kannst die SD-Karte jetzt in dein Loomcast-Gerät einlegen und es "
                                      "einschalten."),
                                   TextStyle::Body, ColorRole::Secondary),
                              420),
                      0, Qt::AlignHCenter);
    auto *again = footerButton(tr("Von vorne beginnen"), false);
    again->setObjectName(QStringLiteral("restartButton"));
    connect(again, &QPushButton::clicked, m_vm.data(), &SetupViewModel::reset);
    return frame(content, footer(nullptr, {again}));
}

QWidget *ConfigView::errorScreen(const QString &message)
{
    auto *content = new QWidget;
    auto *layout = column(content, 14);
    layout->addWidget(symbol(QStringLiteral("exclamationmark.triangle.fill"), 50, ColorRole::Red));
    layout->addWidget(centred(text(tr("Fehler"), TextStyle::Headline)));
    auto *shown = centred(PlainText::label(message));
    shown->setObjectName(QStringLiteral("errorMessage"));
    shown->setProperty("colorRole", int(ColorRole::Secondary));
    shown->setContentsMargins(20, 0, 20, 0);
    wrapped(shown, 636);
    layout->addWidget(shown);
    auto *again = footerButton(tr("Von vorne beginnen"), true);
    again->setObjectName(QStringLiteral("restartButton"));
    connect(again, &QPushButton::clicked, m_vm.data(), &SetupViewModel::reset);
    return frame(content, footer(nullptr, {again}));
}

QWidget *ConfigView::usbSearchScreen()
{
    auto *content = new QWidget;
    auto *layout = column(content, 24);
    layout->addWidget(symbol(QStringLiteral("cable.connector.horizontal"), 50, ColorRole::Blue));
    auto *titles = new QVBoxLayout;
    titles->setSpacing(8);
    titles->addWidget(centred(text(tr("Suche nach Gerät"), TextStyle::Title3, ColorRole::Primary, QFont::Medium)));
    titles->addWidget(centred(text(tr("Verbinde das Loomcast-Gerät über ein USB-Kabel mit diesem Mac und warte, bis "
                                      "es vollständig gestartet ist."),
                                   TextStyle::Subheadline, ColorRole::Secondary),
                              420),
                      0, Qt::AlignHCenter);
    layout->addLayout(titles);
    auto *status = new QWidget;
    status->setMinimumHeight(80);
    auto *statusLayout = new QVBoxLayout(status);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    auto *searching = new QWidget;
    searching->setObjectName(QStringLiteral("searching"));
    auto *searchingLayout = new QVBoxLayout(searching);
    searchingLayout->setSpacing(10);
    searchingLayout->addWidget(new Spinner(Spinner::Regular), 0, Qt::AlignHCenter);
    searchingLayout->addWidget(
        centred(text(tr("Suche nach verbundenem Gerät…"), TextStyle::Caption, ColorRole::Secondary)));
    statusLayout->addWidget(searching);
    auto *waiting = new QWidget;
    waiting->setObjectName(QStringLiteral("waitingHint"));
    auto *waitingLayout = new QVBoxLayout(waiting);
    waitingLayout->setSpacing(8);
    auto *hintBox = new QGroupBox;
    hintBox->setMaximumWidth(400);
    auto *hintRow = new QHBoxLayout(hintBox);
    hintRow->setContentsMargins(6, 6, 6, 6);
    hintRow->setSpacing(10);
    hintRow->addWidget(symbol(QStringLiteral("clock"), Theme::pointSize(TextStyle::Callout), ColorRole::Secondary), 0,
                       Qt::AlignTop);
    auto *hintText = text(tr("Es kann 30–60 Sekunden dauern, bis das Gerät nach dem Anschließen bereit ist. "
                             "Versuche es gleich noch einmal."),
                          TextStyle::Caption, ColorRole::Secondary);
    hintRow->addWidget(wrapped(hintText, 400 - 12 - 40), 1);
    waitingLayout->addWidget(hintBox, 0, Qt::AlignHCenter);
    auto *notFound = centred(text(tr("Kein Gerät gefunden — bitte USB-Verbindung prüfen und erneut versuchen."),
                                  TextStyle::Caption, ColorRole::Orange),
                             380);
    notFound->setObjectName(QStringLiteral("notFound"));
    waitingLayout->addWidget(notFound, 0, Qt::AlignHCenter);
    statusLayout->addWidget(waiting);
    layout->addWidget(status);
    auto *again = footerButton(tr("Erneut suchen"), true);
    again->setObjectName(QStringLiteral("searchAgain"));
    again->setIcon(Symbols::icon(QStringLiteral("arrow.clockwise")));
    connect(again, &QPushButton::clicked, this, [this] { launch(m_vm.data(), m_vm->searchUSBDevice()); });
    m_updaters.append([this, searching, waiting, notFound, again] {
        const bool busy = m_vm->isSearchingUSBDevice();
        searching->setVisible(busy);
        waiting->setVisible(!busy && !m_vm->usbDeviceFound());
        notFound->setVisible(m_vm->usbDeviceSearchError().has_value());
        again->setEnabled(!busy);
    });
    return frame(content, footer(backButton(m_vm), {again}));
}

QWidget *ConfigView::usbResultScreen()
{
    auto *content = new QWidget;
    auto *layout = column(content, 18);
    QWidget *left = nullptr;
    QList<QWidget *> right;
    if (m_vm->usbWifiSuccess() || m_vm->usbWifiIsNetworkError()) {
        const bool setUp = m_vm->usbWifiSuccess();
        layout->addWidget(symbol(QStringLiteral("checkmark.circle.fill"), setUp ? 70 : 60, ColorRole::Green));
        layout->addWidget(centred(text(setUp ? tr("WLAN eingerichtet!") : tr("WLAN-Einstellungen gespeichert"),
                                       setUp ? TextStyle::Title : TextStyle::Title2, ColorRole::Primary, QFont::Bold)));
        layout->addWidget(
            centred(text(setUp ? tr("Das Gerät wurde erfolgreich konfiguriert. Trenne das USB-Kabel, stecke das "
                                    "Gerät in deine Stickmaschine und schalte es ein.")
                               : tr("Die WLAN-Einstellungen wurden gespeichert. Das Gerät startet neu und ist in "
                                    "wenigen Momenten in der App verfügbar."),
                         TextStyle::Body, ColorRole::Secondary),
                    420),
            0, Qt::AlignHCenter);
        auto *done = footerButton(tr("Fertig"), true);
        done->setObjectName(QStringLiteral("doneButton"));
        connect(done, &QPushButton::clicked, m_vm.data(), &SetupViewModel::reset);
        right.append(done);
    } else {
        layout->addWidget(symbol(QStringLiteral("wifi.exclamationmark"), 60, ColorRole::Orange));
        layout->addWidget(centred(
            text(tr("WLAN konnte nicht eingerichtet werden"), TextStyle::Title2, ColorRole::Primary, QFont::Bold)));
        layout->addWidget(centred(text(tr("Die WLAN-Einstellungen konnten nicht übernommen werden. Bitte überprüfe "
                                          "den Netzwerknamen und das Passwort und versuche es erneut."),
                                       TextStyle::Body, ColorRole::Secondary),
                                  420),
                          0, Qt::AlignHCenter);
        auto *cancel = plainButton(tr("Abbrechen"));
        cancel->setObjectName(QStringLiteral("cancelButton"));
        connect(cancel, &QPushButton::clicked, m_vm.data(), &SetupViewModel::reset);
        left = cancel;
        auto *retry = footerButton(tr("Erneut versuchen"), true);
        retry->setObjectName(QStringLiteral("retryButton"));
        connect(retry, &QPushButton::clicked, m_vm.data(), &SetupViewModel::goBack);
        right.append(retry);
    }
    return frame(content, footer(left, right));
}

void registerSetupWindow(WindowRouter &router)
{
    router.registerWindow(QStringLiteral("setup"), [](const QVariant &) -> QWidget * { return ConfigView::create(); });
}

} // namespace loomcast
