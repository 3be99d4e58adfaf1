#pragma once
// The "App Settings" sheet of the main window: the previews switch and the preview cache, the
// VP4 conversion choice (only when an adapter takes VP4) and the staged setup images.
//
//     auto *sheet = new AppSettingsView(&flashStore, AppSettingsView::anyAdapterTakesVp4(devices), window);
//     presentDialog(sheet);

#include "common/Result.h"
#include "ui_kit/SheetFrame.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>

#include <chrono>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

namespace loomcast {

class DeviceStore;
class EmbroideryPreviewService;
class FlashStore;

class AppSettingsView : public SheetFrame
{
    Q_OBJECT
public:
    static constexpr int contentWidth = 500;
    // How long "Cleared" and "Deleted" stay (nominal; scaled by `Timings`).
    static constexpr std::chrono::milliseconds kConfirmationTime{2500};

    // `flashStore` may be null (no staged images are listed); `service` null means the shared one.
    AppSettingsView(FlashStore *flashStore, bool showVp4Section, EmbroideryPreviewService *service = nullptr,
                    QWidget *parent = nullptr);

    // "Cache is empty" for less than 1 KiB, else "3 files, 9 KB" (KiB count × 1024 in the file style).
    static QString cacheStatusText(qint64 count, qint64 sizeKB);
    // "Pi Zero W" / "Pi Zero 2 W".
    static QString modelName(const QString &platform);
    // True when an adapter of the list reports "vp4" (any case) among its formats.
    static bool anyAdapterTakesVp4(const DeviceStore &devices);

    QCheckBox *previewToggle() const { return m_previewToggle; }
    QLabel *cacheStatusLabel() const { return m_cacheStatus; }
    QPushButton *clearCacheButton() const { return m_clearButton; }
    QWidget *clearedLabel() const { return m_clearedLabel; }
    // The VP4 options ("off", "pes", "exp"); empty when the section is hidden.
    QRadioButton *vp4Option(const QString &value) const { return m_vp4Options.value(value); }
    QWidget *imagesSection() const { return m_imagesSection; }
    // The row's "Delete" button, or null when the row shows "Deleted" or does not exist.
    QPushButton *deleteButton(const QString &platform) const;
    bool isDeleted(const QString &platform) const { return m_deletedPlatforms.contains(platform); }
    bool isClearingCache() const { return m_isClearingCache; }
    qint64 cacheSizeKB() const { return m_cacheSizeKB; }

private:
    // Says on this sheet that a change could not be saved, and why.
    void reportNotSaved(const Error &error);
    void loadCacheStats();
    void clearCache();
    void deleteImage(const QString &platform);
    void updateCacheCard();
    void rebuildImages();
    QLabel *styled(QLabel *label, int role, int textStyle);
    QWidget *checkLabel(const QString &text);

    QPointer<FlashStore> m_flashStore;
    EmbroideryPreviewService *m_service;
    bool m_previewEnabled;
    qint64 m_cacheCount = 0;
    qint64 m_cacheSizeKB = 0;
    bool m_isClearingCache = false;
    bool m_cacheClearedFeedback = false;
    QString m_vp4ConvertFormat;
    QList<QPair<QString, qint64>> m_cachedImages;
    QSet<QString> m_deletedPlatforms;

    QCheckBox *m_previewToggle = nullptr;
    QLabel *m_cacheStatus = nullptr;
    QPushButton *m_clearButton = nullptr;
    QWidget *m_clearedLabel = nullptr;
    QHash<QString, QRadioButton *> m_vp4Options;
    QWidget *m_imagesSection = nullptr;
    QVBoxLayout *m_imagesCard = nullptr;
    QHash<QString, QPushButton *> m_deleteButtons;
};

} // namespace loomcast
