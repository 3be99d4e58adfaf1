/*
 * Lets the user edit the extra file formats of one adapter, beside a read-only list of the formats
 * it supports by default. Edits change a draft list, while a second list keeps what was last
 * loaded or saved; the difference between the two decides whether there is anything to save.
 * Loading and saving go through the device store, and their callbacks update the lists and the
 * loading and saving flags. Code that changes a list or a flag must call render() afterwards,
 * since the chips, buttons and status line are derived from them there. Opening the sheet starts a
 * load at once.
 */
#include "SettingsView.h"

#include "DevicesView.h"
#include "TintedBox.h"
#include "common/Async.h"
#include "common/VisibleName.h"
#include "devices/DeviceStore.h"
#include "devices/DeviceText.h"
#include "ui_kit/Alert.h"
#include "ui_kit/PlainText.h"
#include "ui_kit/Spinner.h"
#include "ui_kit/SymbolLabel.h"
#include "ui_kit/Symbols.h"
#include "ui_kit/TagLayout.h"
#include "ui_kit/Theme.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace loomcast {

namespace {

QLabel *styled(const QString &text, QFont font, ColorRole role, QWidget *parent)
{
    QLabel *label = PlainText::label(text, parent);
    label->setFont(font);
    Theme::setForeground(label, role);
    return label;
}

// An adapter may list any number of formats; the sheet shows chips for this many of each list
// (far more than any adapter knows) and says how many more there are.
constexpr qsizetype kMaxShownFormats = 100;

// "…and 99,800 more…" under a list that shows only its first `kMaxShownFormats`.
QLabel *moreFormatsLabel(qsizetype more, QWidget *parent)
{
    // A free function has no tr() of its own, so the translation context is named here. The count
    // is written with the default locale's digit grouping.
    QLabel *label =
        styled(QCoreApplication::translate("FileTypesSheet",
                                           "\u2026and %1 more: the adapter lists too many formats to show them all.")
                   .arg(QLocale().toString(more)),
               Theme::font(TextStyle::Caption), ColorRole::Secondary, parent);
    label->setObjectName(QStringLiteral("moreFormats"));
    label->setWordWrap(true);
    return label;
}

} // namespace

// Brings typed text to the form used for comparing and saving, or returns nullopt. Only one
// leading dot is dropped: " .TAP " becomes "tap", but "..tap" becomes ".tap" and fails at the
// remaining dot. The result has 1 to 10 characters, counted after the dot is gone, so "." alone is
// rejected as empty.
std::optional<QString> normalizedExtension(const QString &text)
{
    QString s = text.trimmed().toLower();
    if (s.startsWith(QLatin1Char('.')))
        s.remove(0, 1);
    if (s.isEmpty() || s.size() > 10)
        return std::nullopt;
    // Spaces inside the text, a second dot and path characters such as "/" end here. Letters and
    // digits of any script pass, not just ASCII.
    for (const QChar c : s)
        if (!c.isLetterOrNumber())
            return std::nullopt;
    return s;
}

// Returns the list sorted and without duplicates: {"pes", "dst", "pes"} gives {"dst", "pes"}. The
// early return needs each entry to be strictly smaller than the next; greater_equal also stops at
// two equal neighbours, so a sorted list with a duplicate still takes the long way. An empty or
// one-entry list has no pair to compare and returns as it is.
QStringList displayedExtensions(const QStringList &draft)
{
    // The lists from the adapter come sorted: checking costs far less than sorting again.
    if (std::adjacent_find(draft.begin(), draft.end(), std::greater_equal<QString>()) == draft.end())
        return draft;
    QStringList out = draft;
    std::sort(out.begin(), out.end()); // QString compares by UTF-16 code units
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Order and duplicates do not count as a difference: {"exp", "dst"} and {"dst", "exp", "dst"} are
// the same set. The plain comparison first spares identical lists the sorted form.
bool extensionsDiffer(const QStringList &a, const QStringList &b)
{
    if (a == b)
        return false;
    // Sorted and unique, equal lists are equal sets; sorting costs less than hashing every entry.
    return displayedExtensions(a) != displayedExtensions(b);
}

// With `isRemovable` the tag gets a button that calls `onRemove`; an empty function is accepted
// and makes the click do nothing. The tag does not remove itself: that is left to the callback.
ExtensionTag::ExtensionTag(const QString &text, bool isRemovable, std::function<void()> onRemove, QWidget *parent)
    : QWidget(parent), m_text(text), m_isRemovable(isRemovable)
{
    setObjectName(QStringLiteral("extensionTag"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(6);
    QFont font = Theme::monospaced(TextStyle::Subheadline, QFont::Medium);
    row->addWidget(styled(text, font, isRemovable ? ColorRole::Primary : ColorRole::Secondary, this));
    if (isRemovable) {
        auto *remove = new QToolButton(this);
        remove->setObjectName(QStringLiteral("removeTag"));
        remove->setAutoRaise(true);
        remove->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; }"));
        remove->setAccessibleName(tr("Remove %1").arg(text));
        // Must be set before setHovering(), which puts the icon on m_remove, and before the event
        // filter compares against it.
        m_remove = remove;
        remove->installEventFilter(this);
        setHovering(false);
        const int px = Symbols::pixelSizeForPoints(8);
        remove->setIconSize(QSize(px, px));
        connect(remove, &QToolButton::clicked, this, [onRemove] {
            if (onRemove)
                onRemove();
        });
        row->addWidget(remove);
    }
}

// Needs m_remove to exist. Both callers ensure it: the constructor calls this only for a removable
// tag, and eventFilter() only for events of the button itself.
void ExtensionTag::setHovering(bool hovering)
{
    m_isHovering = hovering;
    Symbols::setIcon(m_remove, QStringLiteral("xmark"), hovering ? ColorRole::Red : ColorRole::Secondary);
}

// Watches the remove button without consuming anything: each event goes on to the base class, so
// the button still handles hover, focus and clicks itself.
bool ExtensionTag::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_remove && (event->type() == QEvent::Enter || event->type() == QEvent::Leave))
        setHovering(event->type() == QEvent::Enter);
    if (watched == m_remove && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update(); // the ring that shows the keyboard on the remove button

    return QWidget::eventFilter(watched, event);
}

void ExtensionTag::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = Theme::color(m_isRemovable ? ColorRole::Accent : ColorRole::Primary, palette());
    fill.setAlphaF(m_isRemovable ? 0.1f : 0.04f);
    QColor border = Theme::color(ColorRole::Primary, palette());
    border.setAlphaF(0.1f);
    p.setPen(QPen(border, 1));
    p.setBrush(fill);
    // The half-pixel inset puts the middle of the 1-pixel border on pixel centres, so the outline
    // stays whole inside the widget. The 2-pixel focus ring below is inset by 1 for the same
    // reason.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    if (m_remove && m_remove->hasFocus()) {
        // The keyboard is on the remove button (which draws no mark of its own): the tag says so.
        p.setPen(QPen(Theme::color(ColorRole::Accent, palette()), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
}

// Builds the fixed parts once and leaves whatever depends on lists or flags to render(). The
// widgets that render() touches must therefore all exist before its first call at the end.
SettingsView::SettingsView(DeviceStore *store, DiscoveredDevice device, QWidget *parent)
    : SheetFrame(tr("File Types"), QSize(680, 620), parent), m_store(store), m_device(std::move(device))
{
    setObjectName(QStringLiteral("fileTypesSheet"));
    auto *outer = new QVBoxLayout(body());
    outer->setContentsMargins(24, 16, 24, 20);
    outer->setSpacing(12);

    // The device line and the reload control.
    auto *deviceLine = new QHBoxLayout;
    deviceLine->setSpacing(8);
    deviceLine->addWidget(new SymbolLabel(QStringLiteral("cpu"), Symbols::pixelSize(TextStyle::Subheadline),
                                          ColorRole::Secondary, body()));
    QLabel *name = styled(visibleName(m_store ? m_store->displayName(m_device.host) : m_device.host),
                          Theme::font(TextStyle::Subheadline, QFont::Medium), ColorRole::Primary, body());
    name->setObjectName(QStringLiteral("deviceName"));
    deviceLine->addWidget(name);
    deviceLine->addWidget(
        styled(QStringLiteral("\u2022"), Theme::font(TextStyle::Subheadline), ColorRole::Tertiary, body()));
    QLabel *host =
        styled(normalizeHost(m_device.host), Theme::monospaced(TextStyle::Caption), ColorRole::Secondary, body());
    host->setContentsMargins(6, 2, 6, 2);
    deviceLine->addWidget(host);
    deviceLine->addStretch(1);
    m_loadingSpinner = new Spinner(Spinner::Small, body());
    m_loadingSpinner->setToolTip(tr("Loading configuration..."));
    deviceLine->addWidget(m_loadingSpinner);
    m_reload = new QToolButton(body());
    m_reload->setObjectName(QStringLiteral("reload"));
    m_reload->setAutoRaise(true);
    m_reload->setIcon(Symbols::icon(QStringLiteral("arrow.clockwise")));
    m_reload->setToolTip(tr("Reload from device"));
    m_reload->setAccessibleName(m_reload->toolTip());
    connect(m_reload, &QToolButton::clicked, this, &SettingsView::reloadFromDevice);
    deviceLine->addWidget(m_reload);
    outer->addLayout(deviceLine);
    QLabel *intro = styled(tr("Configure which embroidery file formats are recognized by Loomcast. The device "
                              "provides a list of default formats."),
                           Theme::font(TextStyle::Body), ColorRole::Secondary, body());
    intro->setWordWrap(true);
    outer->addWidget(intro);
    outer->addWidget(makeDivider(body()));

    m_content = new QWidget(body());
    auto *content = new QVBoxLayout(m_content);
    content->setContentsMargins(0, 8, 0, 0);
    content->setSpacing(24);
    outer->addWidget(m_content);
    outer->addStretch(1);

    // Additional formats.
    auto *group = new TintedBox(ColorRole::Primary, 0.03, 8, m_content);
    auto *g = new QVBoxLayout(group);
    g->setContentsMargins(12, 12, 12, 12);
    g->setSpacing(16);
    auto *groupTitle = new QHBoxLayout;
    groupTitle->addWidget(new SymbolLabel(QStringLiteral("doc.badge.plus"), Symbols::pixelSize(TextStyle::Headline),
                                          ColorRole::Primary, group));
    groupTitle->addWidget(
        styled(tr("Additional Formats"), Theme::font(TextStyle::Headline), ColorRole::Primary, group));
    groupTitle->addStretch(1);
    g->addLayout(groupTitle);
    auto *inputRow = new QHBoxLayout;
    inputRow->setSpacing(12);
    m_input = new QLineEdit(group);
    m_input->setObjectName(QStringLiteral("extensionInput"));
    m_input->setPlaceholderText(tr("e.g. .tap"));
    m_input->setAccessibleName(tr("Format to add"));
    m_input->installEventFilter(this); // Return adds (and does not reach "Save Changes")
    // Typing changes only the "Add Format" button: the chips stay as they are.
    connect(m_input, &QLineEdit::textChanged, this,
            [this] { m_add->setEnabled(!m_isLoading && !m_isSaving && !m_input->text().trimmed().isEmpty()); });
    inputRow->addWidget(m_input, 1);
    m_add = new QPushButton(tr("Add Format"), group);
    // In a dialog, an auto-default button becomes the default one when it takes the focus. Turned
    // off, so that Save Changes keeps that role.
    m_add->setAutoDefault(false);
    m_add->setMinimumWidth(90);
    connect(m_add, &QPushButton::clicked, this, &SettingsView::addExtension);
    inputRow->addWidget(m_add);
    g->addLayout(inputRow);
    g->addWidget(makeDivider(group));
    // Stays empty until render() fills it, as does m_defaultsBox further down. Both get their
    // layout here because render() fetches it from the box and uses it without a check.
    m_additionalBox = new QWidget(group);
    new QVBoxLayout(m_additionalBox);
    m_additionalBox->layout()->setContentsMargins(0, 0, 0, 0);
    g->addWidget(m_additionalBox);
    content->addWidget(group);

    // Default formats.
    auto *defaults = new QVBoxLayout;
    defaults->setSpacing(10);
    auto *defaultsTitle = new QHBoxLayout;
    defaultsTitle->setContentsMargins(4, 0, 0, 0);
    defaultsTitle->addWidget(new SymbolLabel(QStringLiteral("checkmark.seal.fill"),
                                             Symbols::pixelSize(TextStyle::Subheadline), ColorRole::Secondary,
                                             m_content));
    defaultsTitle->addWidget(styled(tr("Default Supported Formats"), Theme::font(TextStyle::Subheadline, QFont::Medium),
                                    ColorRole::Secondary, m_content));
    defaultsTitle->addStretch(1);
    defaults->addLayout(defaultsTitle);
    m_defaultsBox = new QWidget(m_content);
    new QVBoxLayout(m_defaultsBox);
    m_defaultsBox->layout()->setContentsMargins(0, 0, 0, 0);
    defaults->addWidget(m_defaultsBox);
    content->addLayout(defaults);

    // Footer.
    m_statusIcon = new SymbolLabel(QStringLiteral("checkmark.circle.fill"), Symbols::pixelSize(TextStyle::Callout),
                                   ColorRole::Green, footer());
    addFooterWidget(m_statusIcon);
    m_statusText = new QLabel(footer());
    m_statusText->setObjectName(QStringLiteral("status"));
    m_statusText->setFont(Theme::font(TextStyle::Callout));
    addFooterWidget(m_statusText);
    addFooterStretch();
    m_savingSpinner = new Spinner(Spinner::Small, footer());
    addFooterWidget(m_savingSpinner);
    m_save = addFooterButton(tr("Save Changes"), SheetFrame::Default);
    connect(m_save, &QPushButton::clicked, this, &SettingsView::saveChanges);

    // The adapter may have changed its lists since the store last read them (another computer,
    // its own web page): they are read again now. The lists the store holds show meanwhile.
    if (m_store && !m_store->extensionsError(m_device.host) && !m_store->defaultExtensions(m_device.host).isEmpty()) {
        // Draft and saved list start out equal, so the sheet opens without unsaved changes.
        // Setting m_hasLoaded also keeps the retry row away should the load started below fail.
        m_lastSavedAdditional = m_store->additionalExtensions(m_device.host);
        m_draftAdditional = m_lastSavedAdditional;
        m_hasLoaded = true;
    }
    // Drawn before loading because reloadFromDevice() returns without drawing when there is no
    // store; the sheet would then have neither chips nor retry row.
    render();
    reloadFromDevice();
}

bool SettingsView::hasUnsavedChanges() const
{
    return extensionsDiffer(m_draftAdditional, m_lastSavedAdditional);
}

// Until a load has succeeded, the draft does not rest on a list known from the adapter. A save
// sends the whole list, not just the additions, so m_hasLoaded is required as well as a
// difference.
bool SettingsView::canSave() const
{
    return m_hasLoaded && hasUnsavedChanges() && !m_isLoading && !m_isSaving;
}

// Reached from the Add Format button and from Return in the field. The field is emptied first, so
// rejected text does not stay there, and it has the focus again at the end, ready for the next
// format.
void SettingsView::addExtension()
{
    const QString typed = m_input->text();
    m_input->clear();
    const std::optional<QString> ext = normalizedExtension(typed);
    // The normalized text is what gets compared: with "pes" among the defaults, typing ".PES" ends
    // in "Already supported". The draft is checked the same way, so adding never creates a
    // duplicate.
    const QStringList defaults = m_store ? m_store->defaultExtensions(m_device.host) : QStringList{};
    if (!ext) {
        presentError(tr("Invalid format"),
                     tr("Please enter a valid extension (e.g., .tap) containing only letters and numbers."));
    } else if (defaults.contains(*ext)) {
        presentError(tr("Already supported"), tr("The format '.") + *ext + tr("' is supported by default."));
    } else if (m_draftAdditional.contains(*ext)) {
        presentError(tr("Already added"), tr("The format '.") + *ext + tr("' is already in your list."));
    } else {
        m_draftAdditional << *ext;
        render();
    }
    m_input->setFocus(Qt::OtherFocusReason);
}

// Removes every copy of the entry from the draft, as one chip stands for all duplicates. Nothing
// is sent to the adapter until saveChanges().
void SettingsView::removeExtension(const QString &extension)
{
    // Taken before the removal and from the displayed order, because the tags follow that order
    // and not the draft's. If the entry is no longer there, the index is -1 and the focus stays
    // where it is.
    const qsizetype at = displayedExtensions(m_draftAdditional).indexOf(extension);
    m_draftAdditional.removeAll(extension);
    render();
    if (at < 0)
        return;
    // The keyboard goes to the neighbour's remove button (the next, else the one before), or to
    // the field when no tag is left.
    const QList<ExtensionTag *> tags = m_additionalBox->findChildren<ExtensionTag *>();
    // The tags found are the ones render() has just built. From dst, exp, jef, removing exp (index
    // 1) leaves dst and jef, and index 1 is now jef. Removing jef (index 2) leaves two tags, so
    // the index is cut to 1, which is exp.
    if (tags.isEmpty())
        m_input->setFocus(Qt::OtherFocusReason);
    else
        tags.at(std::min(at, tags.size() - 1))->removeButton()->setFocus(Qt::OtherFocusReason);
}

// Also serves the constructor and the Retry button. A call during a running load is ignored, so
// finishReload() never has two loads of this sheet to deal with.
void SettingsView::reloadFromDevice()
{
    if (m_isLoading || !m_store)
        return;
    m_isLoading = true;
    render();
    launch(this, m_store->loadExtensions(m_device), [this] { finishReload(); });
}

// A failed load does not reset m_hasLoaded: once a load has succeeded, saving remains possible.
// Both lists take the store's list after success and failure alike, so a reload ends with no
// unsaved changes.
void SettingsView::finishReload()
{
    if (!m_store)
        return;
    const std::optional<QString> error = m_store->extensionsError(m_device.host);
    if (error)
        presentError(tr("Loading failed"), *error);
    else
        m_hasLoaded = true;
    m_lastSavedAdditional = m_store->additionalExtensions(m_device.host);
    m_draftAdditional = m_lastSavedAdditional;
    // Must come before the two calls below: render() would keep the content dimmed and disabled,
    // and focusInputSoon() would return without doing anything.
    m_isLoading = false;
    render();
    focusInputSoon();
}

// Checks canSave() itself rather than relying on the button's state. m_isSaving is set before the
// store is asked, so a second call returns at once.
void SettingsView::saveChanges()
{
    if (!canSave() || !m_store)
        return;
    m_isSaving = true;
    render();
    // The same sorted, duplicate-free list is sent and then stored in both members, which makes
    // them equal and turns the status to "Up to date". After a failure neither list is touched:
    // the draft still differs and can be saved again.
    const QStringList list = displayedExtensions(m_draftAdditional);
    launch(this, m_store->saveAdditionalExtensions(m_device, list), [this, list](VoidResult result) {
        if (result) {
            m_lastSavedAdditional = list;
            m_draftAdditional = list;
        } else {
            presentError(tr("Saving failed"), result.error().message);
        }
        m_isSaving = false;
        render();
    });
}

// Joins both parts into one message, such as "Already added: The format '.tap' is already in your
// list."
void SettingsView::presentError(const QString &heading, const QString &text)
{
    const QString message = heading + QStringLiteral(": ") + text;
    Alert::message(this, tr("Error"), message.isEmpty() ? tr("An unknown error occurred.") : message, tr("OK"));
}

void SettingsView::focusInputSoon()
{
    if (m_isLoading || m_isSaving)
        return;
    // With the field as the timer's context object, the function is not run if the sheet and its
    // field are gone within the 200 ms.
    QTimer::singleShot(200, m_input, [input = m_input] { input->setFocus(Qt::OtherFocusReason); });
}

// Brings all changing widgets in line with the lists, the flags and the store, and may be called
// at any time after construction. Chips are costly to rebuild and would lose the keyboard focus,
// so each box remembers in its "shape" property what it was built from and is left alone while
// that stays the same.
void SettingsView::render()
{
    // Loading dims and disables the content. First: chips made below take their colours from the
    // state they are made in, so those that a finished load brings are made enabled.
    m_content->setEnabled(!m_isLoading);
    // The effect is created on the first call and found again on later ones; the widget owns it.
    auto *dim = qobject_cast<QGraphicsOpacityEffect *>(m_content->graphicsEffect());
    if (!dim) {
        dim = new QGraphicsOpacityEffect(m_content);
        m_content->setGraphicsEffect(dim);
    }
    dim->setOpacity(m_isLoading ? 0.6 : 1.0);

    // Additional chips, sorted and unique. Built again only when what they show changed: typing,
    // saving or adding a format past the shown ones leaves them as they are.
    const QStringList shown = displayedExtensions(m_draftAdditional);
    // Covers just what is visible: up to 100 names and the total, so {"dst", "pes"} gives "dst", a
    // newline, then "pes|2". The total belongs to it because the "more" label depends on it: going
    // from 150 to 151 formats rebuilds the box even if the first 100 names are unchanged.
    const QString additionalShape =
        shown.first(std::min(shown.size(), kMaxShownFormats)).join(u'\n') + u'|' + QString::number(shown.size());
    QLayout *addLayout = m_additionalBox->layout();
    if (addLayout->count() == 0 || m_additionalBox->property("shape").toString() != additionalShape) {
        m_additionalBox->setProperty("shape", additionalShape);
        while (QLayoutItem *item = addLayout->takeAt(0)) {
            // Deleted at once rather than with deleteLater(): removeExtension() searches the box
            // for tags right after render() and must not find old ones.
            if (item->widget())
                delete item->widget();
            else if (item->layout())
                delete item->layout();
            delete item;
        }
        // One host holds everything built for this state, so the next rebuild gets rid of all
        // chips by deleting a single widget.
        auto *chipsHost = new QWidget(m_additionalBox);
        chipsHost->setObjectName(QStringLiteral("additionalChips"));
        auto *chipsColumn = new QVBoxLayout(chipsHost);
        chipsColumn->setContentsMargins(0, 0, 0, 0);
        if (shown.isEmpty()) {
            QFont italic = Theme::font(TextStyle::Callout);
            italic.setItalic(true);
            QLabel *none = styled(tr("No custom extensions added."), italic, ColorRole::Secondary, chipsHost);
            none->setAlignment(Qt::AlignCenter);
            none->setContentsMargins(0, 12, 0, 12);
            chipsColumn->addWidget(none);
        } else {
            auto *flow = new TagLayout(8);
            // The callback puts the removal off to the event loop, because it rebuilds the chips
            // and so deletes the very button whose click is being handled. It keeps its own copy
            // of the raw entry; visibleName() is applied only to the text on the tag.
            for (const QString &ext : shown.first(std::min(shown.size(), kMaxShownFormats)))
                flow->addWidget(new ExtensionTag(
                    QStringLiteral(".") + visibleName(ext), true,
                    [this, ext] { QTimer::singleShot(0, this, [this, ext] { removeExtension(ext); }); }, chipsHost));
            chipsColumn->addLayout(flow);
            // With 250 formats, 100 chips are followed by a label that counts 150 more.
            if (shown.size() > kMaxShownFormats)
                chipsColumn->addWidget(moreFormatsLabel(shown.size() - kMaxShownFormats, chipsHost));
        }
        addLayout->addWidget(chipsHost);
    }

    // Default chips or the retry row, built again only when the list or the row changes.
    const QStringList defaults = m_store ? m_store->defaultExtensions(m_device.host) : QStringList{};
    // Shown when there are no defaults or no load has succeeded yet, but not during a load. While
    // a load runs with no defaults known, the box below is drawn without chips.
    const bool retryRow = (defaults.isEmpty() || !m_hasLoaded) && !m_isLoading;
    // Takes the hash and length of the list instead of its joined names, plus the choice between
    // chips and retry row.
    const QString defaultsShape = QStringLiteral("%1|%2|%3").arg(qHash(defaults)).arg(defaults.size()).arg(retryRow);
    QLayout *defLayout = m_defaultsBox->layout();
    if (defLayout->count() == 0 || m_defaultsBox->property("shape").toString() != defaultsShape) {
        m_defaultsBox->setProperty("shape", defaultsShape);
        while (QLayoutItem *item = defLayout->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        if (retryRow) {
            auto *row = new TintedBox(ColorRole::Yellow, 0.1, 8, m_defaultsBox);
            row->setObjectName(QStringLiteral("retryRow"));
            auto *r = new QHBoxLayout(row);
            r->setContentsMargins(12, 12, 12, 12);
            r->addWidget(new SymbolLabel(QStringLiteral("exclamationmark.triangle"),
                                         Symbols::pixelSize(TextStyle::Caption), ColorRole::Secondary, row));
            r->addWidget(
                styled(tr("No default formats loaded."), Theme::font(TextStyle::Caption), ColorRole::Secondary, row));
            r->addStretch(1);
            auto *retry = new QPushButton(tr("Retry"), row);
            retry->setAutoDefault(false);
            connect(retry, &QPushButton::clicked, this, &SettingsView::reloadFromDevice);
            r->addWidget(retry);
            defLayout->addWidget(row);
        } else {
            auto *box = new TintedBox(ColorRole::Primary, 0.03, 8, m_defaultsBox);
            box->setObjectName(QStringLiteral("defaultChips"));
            auto *flow = new TagLayout(6);
            flow->setContentsMargins(12, 12, 12, 12);
            // Unlike the additional chips, these keep the order in which the store lists them and
            // are not stripped of duplicates.
            for (const QString &ext : defaults.first(std::min(defaults.size(), kMaxShownFormats))) {
                QLabel *chip = styled(QStringLiteral(".") + visibleName(ext),
                                      Theme::monospaced(TextStyle::Caption, QFont::Medium), ColorRole::Secondary, box);
                chip->setContentsMargins(8, 4, 8, 4);
                chip->setStyleSheet(QStringLiteral("QLabel { background: rgba(128,128,128,26); border-radius: 4px; }"));
                flow->addWidget(chip);
            }
            box->setLayout(flow);
            defLayout->addWidget(box);
            if (defaults.size() > kMaxShownFormats)
                defLayout->addWidget(moreFormatsLabel(defaults.size() - kMaxShownFormats, m_defaultsBox));
        }
    }

    m_loadingSpinner->setVisible(m_isLoading);
    m_reload->setVisible(!m_isLoading);
    m_reload->setEnabled(!m_isSaving);
    m_input->setEnabled(!m_isLoading && !m_isSaving);
    m_add->setEnabled(!m_isLoading && !m_isSaving && !m_input->text().trimmed().isEmpty());
    m_savingSpinner->setVisible(m_isSaving);
    // The same test as hasUnsavedChanges(), written out to reuse `shown` instead of sorting the
    // draft again. This and the condition for m_save must stay in step with canSave(), or the
    // button would be enabled for a save that saveChanges() refuses.
    const bool dirty =
        m_draftAdditional != m_lastSavedAdditional && shown != displayedExtensions(m_lastSavedAdditional);
    m_save->setEnabled(m_hasLoaded && dirty && !m_isLoading && !m_isSaving);

    QString symbol;
    ColorRole role;
    // Loading takes precedence over unsaved changes. A running save has no text of its own: the
    // draft still differs from the saved list, so the line reads "Unsaved changes" until the save
    // succeeds.
    if (m_isLoading) {
        m_statusText->setText(tr("Loading configuration\u2026"));
        symbol = QStringLiteral("arrow.triangle.2.circlepath");
        role = ColorRole::Secondary;
    } else if (dirty) {
        m_statusText->setText(tr("Unsaved changes"));
        symbol = QStringLiteral("pencil.circle.fill");
        role = ColorRole::Orange;
    } else {
        m_statusText->setText(tr("Up to date"));
        symbol = QStringLiteral("checkmark.circle.fill");
        role = ColorRole::Green;
    }
    m_statusIcon->setSymbol(symbol);
    m_statusIcon->setRole(role);
}

// Returning true ends the key press here, before the dialog could trigger its default button.
// Return does not ask whether Add Format is enabled, so in an empty field it leads to the "Invalid
// format" message.
bool SettingsView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_input && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            addExtension();
            return true;
        }
    }
    return SheetFrame::eventFilter(watched, event);
}

// Returns nullptr if the view has no store, so callers must check the result. Otherwise the new
// sheet is a child of the view and has already begun to load.
QDialog *makeFileTypesSheet(const DiscoveredDevice &device, DevicesView *view)
{
    if (!view->store())
        return nullptr;
    return new SettingsView(view->store(), device, view);
}

} // namespace loomcast
