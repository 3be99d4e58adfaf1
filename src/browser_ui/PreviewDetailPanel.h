#pragma once

// The side panel of the file browser for one selected file: a large preview (a rendered design,
// a picture or the colour swatches of a thread list) and its details. Designs come from the
// preview service (400 px), pictures and thread lists are downloaded each time.
//
//     auto *panel = new PreviewDetailPanel(store, previewService, parent); // service may be null
//     panel->setItem(item, store->items());
//
// Every new item clears what was shown before; a late result for an earlier item is dropped.
// "Full screen" (designs with a preview) emits `fullScreenRequested`; the design preview window
// is opened by whoever connects it.

#include "adapter_api/FileRecords.h"
#include "embroidery/EmbroideryMetadata.h"
#include "embroidery/InfReader.h"
#include "ui_kit/BoundTask.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace loomcast {

class EmbroideryPreviewService;
class FileBrowserStore;
class PaletteLabel;

class PreviewDetailPanel : public QWidget
{
    Q_OBJECT
public:
    enum class Kind { ThreadList, Picture, Design };
    static Kind kindOf(const QString &name);
    // Colours of a thread list without near-duplicates (channel differences summing below 25).
    static std::vector<EmbColor> distinctColors(const std::vector<InfReader::InfThread> &threads);
    // The border of a colour dot: white at 70 % for a dark colour in a dark palette, black at 35 %
    // for a light colour in a light palette, else none (transparent).
    static QColor swatchBorderColor(const EmbColor &color, bool dark);
    // A picture decoded only with the format its extension names (PNG, JPEG, BMP).
    static std::optional<QImage> decodePicture(const QByteArray &data, const QString &name);
    // The title as shown `width` wide in `font`: whole when it wraps into `maxLines` lines, else
    // cut in the middle with "…" to the longest text that does.
    static QString fitTitle(const QString &title, const QFont &font, int width, int maxLines = 3);

    PreviewDetailPanel(FileBrowserStore *store, EmbroideryPreviewService *previews, QWidget *parent = nullptr);

    void setItem(const RemoteFileItem &item, const QList<RemoteFileItem> &allItems);
    const std::optional<RemoteFileItem> &item() const { return m_item; }
    bool isLoading() const { return m_loading; }
    // No load runs any more, not even one for an earlier item whose late result is dropped (tests).
    bool isSettled() const { return m_tasks.running() == 0; }
    bool loadFailed() const { return m_loadFailed; }
    const std::optional<QImage> &image() const { return m_image; }
    const std::optional<EmbroideryMetadata> &metadata() const { return m_meta; }
    // The texts of the details list, top to bottom (for tests).
    QStringList detailTexts() const;
    // Why no preview shows, under "Preview not available", when that is known: a design that was
    // fetched but could not be read says so. Empty otherwise (previews off, unknown format, a
    // failed download).
    QString failureReason() const;
    QPushButton *fullScreenButton() const { return m_fullScreen; }

signals:
    void fullScreenRequested(const RemoteFileItem &item, const std::optional<QString> &companionInfPath);

private:
    void load();
    void render();
    void addColorSummary(qint64 count, const std::vector<EmbColor> &colors);

    QPointer<FileBrowserStore> m_store;
    QPointer<EmbroideryPreviewService> m_previews;
    BoundTasks m_tasks{this};
    std::optional<RemoteFileItem> m_item;
    QList<RemoteFileItem> m_allItems;
    std::optional<QImage> m_image;
    std::optional<EmbroideryMetadata> m_meta;
    std::vector<InfReader::InfThread> m_threads;
    bool m_loadFailed = false;
    bool m_damaged = false;
    bool m_loading = false;

    PaletteLabel *m_preview = nullptr;
    QWidget *m_fullScreenRow = nullptr;
    QPushButton *m_fullScreen = nullptr;
    QVBoxLayout *m_details = nullptr;
};

} // namespace loomcast
