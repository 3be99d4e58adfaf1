/*
 * Assembles the browser screen around one store and keeps its side panel, overlays and alerts in
 * step with the store's signals. The constructor builds the parts, connects them, then renders
 * once and opens dialogs for values already set. Selection and listing changes go through
 * renderPanel, which compares against m_lastPreviewItem and then calls placeOverlays for the
 * geometry. Uploads, preview windows and ZIP imports are not carried out here but leave as signals
 * for the owner. The store can be gone before the view, so handlers check m_store first.
 */
#include "browser_ui/FileBrowserView.h"

#include "browser/ListingEntries.h"
#include "browser_ui/BrowserActions.h"
#include "browser_ui/BrowserChrome.h"
#include "browser_ui/BrowserContent.h"
#include "browser_ui/BrowserOverlays.h"
#include "browser_ui/BrowserTopBar.h"
#include "browser_ui/FileBrowserModel.h"
#include "browser_ui/PreviewDetailPanel.h"
#include "common/AppPreferences.h"
#include "common/Async.h"
#include "devices/DeviceStore.h"
#include "previews/EmbroideryPreviewService.h"
#include "ui_kit/Alert.h"
#include "ui_kit/Theme.h"

#include "adapter_api/LoomAPIClient.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QShowEvent>
#include <QVBoxLayout>

namespace loomcast {

namespace {
constexpr int kMinimumWidth = 537;
} // namespace

FileBrowserView::FileBrowserView(FileBrowserStore *store, DeviceStore *deviceStore, QWidget *parent)
    : QWidget(parent), m_store(store), m_today([] { return QDate::currentDate(); })
{
    // The constructor uses the store unchecked, so null is not accepted.
    Q_ASSERT(store);
    // An owner may replace this afterwards, as FileBrowserDetailWindow does with 520 × 360.
    setMinimumWidth(kMinimumWidth);
    m_actions = new BrowserActions(store, this);
    connect(m_actions, &BrowserActions::uploadFromPickerRequested, this, &FileBrowserView::uploadFromPickerRequested);

    // The view itself has no layout; placeOverlays sizes this column by hand, so that overlays and
    // the side panel can lie on top of the files.
    m_column = new QWidget(this);
    auto *column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_topBar = new BrowserTopBar(store, m_actions, m_column);
    column->addWidget(m_topBar);
    m_uploadPanel = new UploadPanel(store, m_column);
    column->addWidget(m_uploadPanel);
    // Entries of the listing that requests could not name safely are left out; said once here.
    auto *leftOut = new QLabel(m_column);
    leftOut->setObjectName(QStringLiteral("leftOutNote"));
    leftOut->setFont(Theme::font(TextStyle::Callout));
    leftOut->setContentsMargins(16, 6, 16, 6);
    Theme::setForeground(leftOut, ColorRole::Secondary);
    column->addWidget(leftOut);
    // A failed listing passes 0, so a count from it is not reported beside the failure. An empty
    // sentence hides the label, which then takes no room in the column. The bare store pointer is
    // enough, as only the store's own signals and the direct call below run this.
    const auto sayLeftOut = [leftOut, store] {
        leftOut->setText(leftOutSentence(store->listingFailure() ? 0 : store->leftOutEntries()));
        leftOut->setVisible(!leftOut->text().isEmpty());
    };
    connect(store, &FileBrowserStore::leftOutEntriesChanged, leftOut, sayLeftOut);
    connect(store, &FileBrowserStore::listingFailureChanged, leftOut, sayLeftOut);
    sayLeftOut();
    m_content = new BrowserContent(store, m_actions, m_column);
    // The stretch gives the files all the height the other rows leave.
    column->addWidget(m_content, 1);
    connect(m_content, &BrowserContent::uploadRequested, this, &FileBrowserView::uploadRequested);
    connect(m_content, &BrowserContent::previewRequested, this, [this](const RemoteFileItem &item) {
        // Return on a design: the window the side panel's "Full screen" opens.
        if (m_store && isPreviewable(item.name))
            emit previewWindowRequested(item,
                                        FileBrowserStore::companionPath(item, QStringLiteral("inf"), m_store->items()));
    });
    m_overlays = new BrowserOverlays(store, deviceStore, this, m_column);
    connect(m_overlays, &BrowserOverlays::placementNeeded, this, &FileBrowserView::placeOverlays);
    connect(m_overlays, &BrowserOverlays::quoteClosed, this, [this] {
        // With the quote gone, loadTowelDayQuote may fetch another the next time the view is shown
        // on that day.
        m_towelDayQuote.reset();
        m_overlays->setQuote(m_towelDayQuote);
    });

    // The braced list needs signals of one common signature; one with other parameters needs a
    // connect of its own.
    for (auto signal : {&FileBrowserStore::itemsChanged, &FileBrowserStore::isLoadingChanged,
                        &FileBrowserStore::selectionChanged, &FileBrowserStore::previewVersionChanged})
        connect(store, signal, this, &FileBrowserView::renderPanel);
    connect(m_actions, &BrowserActions::viewOptionsChanged, this, &FileBrowserView::renderPanel);
    connect(store, &FileBrowserStore::errorMessageChanged, this, &FileBrowserView::showError);
    connect(store, &FileBrowserStore::unsafeNameWarningChanged, this, &FileBrowserView::showUnsafeName);
    connect(store, &FileBrowserStore::pendingCompanionUploadChanged, this, &FileBrowserView::showCompanionOffer);
    connect(store, &FileBrowserStore::pendingZIPChanged, this, &FileBrowserView::offerZIP);
    connect(&AppPreferences::shared(), &AppPreferences::previewEnabledDidChange, this,
            &FileBrowserView::onPreviewSwitch);

    // Without a previewable selection this returns at once, since the new and the last item are
    // both empty; the first placement then comes with the resize or show event.
    renderPanel();
    m_content->render();
    // Values set before the view existed still open their dialogs.
    showError();
    showUnsafeName();
    showCompanionOffer();
    offerZIP();
}

FileBrowserView::~FileBrowserView() = default;

void FileBrowserView::setPreviewService(EmbroideryPreviewService *service)
{
    // The shown panel was built with the previous service, so it is deleted rather than updated.
    // Forgetting the last item is what makes renderPanel build a new one for an unchanged
    // selection; otherwise it would return early. The previous service is not deleted here.
    m_previews = service;
    delete m_panel;
    m_panel = nullptr;
    m_lastPreviewItem.reset();
    m_content->setPreviewService(service);
    renderPanel();
}

void FileBrowserView::focusFiles()
{
    m_content->focusFiles();
}

void FileBrowserView::setDateSource(std::function<QDate()> today)
{
    // Must be callable, because loadTowelDayQuote calls it without a check. The constructor does
    // not call it, so setting it before the first show is early enough.
    m_today = std::move(today);
}

// --- View state ---

FileBrowserView::ViewMode FileBrowserView::viewMode() const
{
    // The mode is kept in m_actions, which the top bar and the content also hold, so the view has
    // no copy that could drift.
    return m_actions->isListView() ? ViewMode::List : ViewMode::Grid;
}

void FileBrowserView::setViewMode(ViewMode mode)
{
    m_actions->setListView(mode == ViewMode::List);
}

bool FileBrowserView::showAuxiliaryFiles() const
{
    return m_actions->showAuxiliaryFiles();
}

void FileBrowserView::setShowAuxiliaryFiles(bool show)
{
    m_actions->setShowAuxiliaryFiles(show);
}

std::optional<RemoteFileItem> FileBrowserView::previewItem() const
{
    if (!m_store)
        return std::nullopt;
    return browser_model::previewItem(m_store->selection(), m_store->items(),
                                      [this](const QString &name) { return isPreviewable(name); });
}

bool FileBrowserView::isPreviewable(const QString &name) const
{
    // With a service set, its answer stands alone and the preference is not consulted here; the
    // preference and the file extension decide only without one.
    if (m_previews)
        return m_previews->isPreviewable(name);
    return AppPreferences::shared().previewEnabled() && EmbroideryPreviewService::hasSupportedExtension(name);
}

// --- Rendering ---

void FileBrowserView::renderPanel()
{
    if (!m_store)
        return;
    const auto preview = previewItem();
    // Several signals can arrive for one change; an equal item ends here, so the panel is not set
    // again and previewItemChanged is not repeated.
    if (preview == m_lastPreviewItem)
        return;
    // A selection after none gets a panel built afresh (a failed load is tried again); moving
    // straight from one file to another gives the shown panel the new item.
    const bool fresh = !m_lastPreviewItem;
    m_lastPreviewItem = preview;
    if (preview) {
        if (fresh) {
            delete m_panel;
            m_panel = nullptr;
        }
        if (!m_panel) {
            m_panel = new PreviewDetailPanel(m_store, m_previews, m_column);
            connect(m_panel, &PreviewDetailPanel::fullScreenRequested, this, &FileBrowserView::previewWindowRequested);
        }
        m_panel->setItem(*preview, m_store->items());
        m_panel->show();
    } else if (m_panel) {
        // Hidden, not deleted: the panel is replaced when the next item is selected. Selecting A,
        // then B, then nothing, then B builds one panel for A and B and a second for the last
        // step.
        m_panel->hide();
    }
    // Has to follow show() and hide(), because the room left beside the files depends on whether
    // the panel is hidden.
    placeOverlays();
    emit previewItemChanged(preview);
}

void FileBrowserView::placeOverlays()
{
    m_column->setGeometry(rect());
    // Along the trailing edge below the top bar, which stays in front. The files make room for
    // it, so it never covers the item the keyboard is on.
    const int top = m_uploadPanel->isVisible() ? m_uploadPanel->y() : m_content->y();
    // isHidden() rather than isVisible(), so a panel shown while the view itself is off screen
    // still gets its room.
    m_content->setTrailingRoom(m_panel && !m_panel->isHidden() ? m_panel->width() : 0);
    m_overlays->place(m_panel, top);
}

void FileBrowserView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // No layout resizes the column, so each new size has to be passed on here.
    placeOverlays();
}

void FileBrowserView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Until the view is on screen the upload panel does not count as visible, so the top edge
    // worked out earlier may be wrong and is redone. Spontaneous events, such as restoring a
    // minimised window, do not ask for the quote below.
    placeOverlays();
    // Each return to this adapter (the view shown again) checks for the quote again.
    if (!event->spontaneous())
        loadTowelDayQuote();
}

void FileBrowserView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Theme::color(ColorRole::UnderPageBackground, palette()));
}

// --- Store-bound alerts ---

void FileBrowserView::showBoundAlert(QPointer<QWidget> &slot, const QString &title, const QString &message,
                                     BoundField field)
{
    // One alert per store field; answering it clears the field, and a new value opens it again.
    // A value that replaced the shown one while the alert was open is not cleared unseen: it
    // gets an alert of its own once this one is answered.
    QPointer<FileBrowserStore> store = m_store;
    // A copy of the value the user is about to read, compared with the field when the answer
    // comes.
    const std::optional<QString> shown = store ? field.value(*store) : std::nullopt;
    auto *alert = Alert::message(this, title, message);
    slot = alert;
    // The slot is captured by reference and used long after this call returns, so it must be a
    // member of this view, not a local variable. With the view as context, the handler does not
    // run once the view is gone.
    connect(alert, &Alert::answered, this, [this, &slot, store, field, shown] {
        slot.clear();
        if (!store)
            return;
        // If "A" is on screen when the store changes to "B", the show function skips "B" because
        // the slot is taken. The answer then finds "B" unequal to "A", keeps it and queues the
        // show function, which finds the slot cleared above. Setting "A" again while "A" is shown
        // needs only one answer.
        if (field.value(*store) == shown)
            field.clear(*store);
        else
            QMetaObject::invokeMethod(
                this, [this, show = field.show] { (this->*show)(); }, Qt::QueuedConnection);
    });
}

void FileBrowserView::showError()
{
    // An open alert blocks a second one, and showBoundAlert comes back here if the message changed
    // meanwhile. The initialiser's order is read, clear, show again.
    if (m_store && m_store->errorMessage() && !m_errorAlert)
        showBoundAlert(m_errorAlert, tr("Error"), *m_store->errorMessage(),
                       {[](FileBrowserStore &s) { return s.errorMessage(); },
                        [](FileBrowserStore &s) { s.setErrorMessage(std::nullopt); }, &FileBrowserView::showError});
}

void FileBrowserView::showUnsafeName()
{
    if (m_store && m_store->unsafeNameWarning() && !m_unsafeAlert)
        showBoundAlert(m_unsafeAlert, tr("Special Characters in Filename"),
                       browser_model::unsafeNameMessage(*m_store->unsafeNameWarning()),
                       {[](FileBrowserStore &s) { return s.unsafeNameWarning(); },
                        [](FileBrowserStore &s) { s.setUnsafeNameWarning(std::nullopt); },
                        &FileBrowserView::showUnsafeName});
}

void FileBrowserView::showCompanionOffer()
{
    if (!m_store || !m_store->pendingCompanionUpload() || m_companionAlert)
        return;
    // Copied, because the pending offer is cleared in the answer handler before its URLs are used.
    const FileBrowserStore::CompanionUploadInfo info = *m_store->pendingCompanionUpload();
    QPointer<FileBrowserStore> store = m_store;
    m_companionAlert = Alert::confirm3(
        this, tr("Companion Files Found"), browser_model::companionMessage(info.companionURLs),
        {tr("Upload All"), Alert::Default}, {tr("Stitch File Only")}, tr("Cancel"), [this, store, info](int answer) {
            // Slot and offer are cleared before any upload is requested, so a listener that raises
            // a new offer gets its own alert and does not have it wiped afterwards.
            m_companionAlert.clear();
            if (store)
                store->setPendingCompanionUpload(std::nullopt);
            // Answers follow the order of the buttons above; Cancel matches neither branch, so
            // nothing is uploaded.
            if (answer == 0)
                emit uploadRequested(info.originalURLs + info.companionURLs, info.targetPath, true);
            else if (answer == 1)
                emit uploadRequested(info.originalURLs, info.targetPath, true);
        });
}

void FileBrowserView::offerZIP()
{
    if (!m_store || !m_store->pendingZIP())
        return;
    QSet<QString> allowed;
    if (DeviceStore *devices = m_store->deviceStore()) {
        // Lowered so that "PES" and "pes" become one entry.
        for (const QString &ext : devices->allowedExtensions(m_store->deviceHost()))
            allowed.insert(ext.toLower());
    }
    // Reached without a device store as well as with a device that lists no extensions.
    if (allowed.isEmpty())
        allowed = FileBrowserStore::fallbackUploadExtensions();
    // The pending ZIP stays set in the store; this function does not clear it.
    emit zipImportRequested(*m_store->pendingZIP(), allowed);
}

void FileBrowserView::onPreviewSwitch()
{
    if (!m_store)
        return;
    // The preference can change what isPreviewable answers while listing and selection stay the
    // same, so previews are marked as changed before the listing is fetched again.
    m_store->bumpPreviewVersion();
    launch(m_store, m_store->refresh());
}

// --- Quote ---

void FileBrowserView::loadTowelDayQuote()
{
    // A quote already held is kept, and m_quoteAsking stops a second request when the view is
    // hidden and shown again before the first answer.
    if (!m_store || !browser_model::isTowelDay(m_today()) || m_towelDayQuote || m_quoteAsking)
        return;
    m_quoteAsking = true;
    launch(this, m_store->api().fetchQuote(m_store->endpoint(), browser_model::quoteLanguage(QLocale())),
           [this](Result<QString> quote) {
               // Cleared before the failure check, so that a failed request can be repeated at the
               // next show.
               m_quoteAsking = false;
               // A failure leaves the banner hidden, silently.
               if (!quote)
                   return;
               m_towelDayQuote = *quote;
               m_overlays->setQuote(m_towelDayQuote);
           });
}

} // namespace loomcast
