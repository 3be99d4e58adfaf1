#pragma once

#include "embroidery/EmbColor.h"
#include "embroidery/EmbPattern.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// The preview page of one design file: the design drawn on the left, the file name and four rows
// (stitches, colours with swatches, size, format) on the right. Its stitch count is the one of the
// program's design summary; its other figures follow rules of their own.
namespace loomcast::DesignPage {

// The figures shown in the rows.
struct Summary
{
    qint64 stitchCount = 0;
    qint64 colorCount = 0;
    float widthMM = 0;
    float heightMM = 0;
    QString formatName;
    std::vector<EmbColor> swatches;
};

// A loaded design: its picture (a PNG of `pixelSize` pixels a side) and its figures.
struct RenderedDesign : Summary
{
    QByteArray png;
};

// Picture size of the page.
inline constexpr int pixelSize = 400;
// Files larger than this are not read.
inline constexpr qint64 maxFileSize = 32 * 1024 * 1024;
inline constexpr int maxSwatches = 12;

// The lower-cased extension when it is one of the eight format words.
std::optional<QString> formatWord(const QString &fileName);

// Decodes by `format` alone, takes an EXP's companion thread list ("<base>.inf" beside
// `nativePath`, the file's path as the system gives it, when given), renders and summarises.
std::optional<RenderedDesign> loadDesign(const QByteArray &data, const QString &format, int pixelSize,
                                         const std::optional<QByteArray> &nativePath);
// The counts are those decoded; what a header claims is never shown instead.
Summary summarizeDesign(const EmbPattern &pattern, const QString &format);
QString formatDisplayName(const QString &format);
// "&", "<", ">" and '"' as entities.
QString escapeHtml(const QString &text);
QString swatchSpan(const EmbColor &color);
QString previewPage(const QByteArray &png, const RenderedDesign &design, const QString &fileName);

// The whole command for one file: the page, or the error text.
struct PageOutcome
{
    std::optional<RenderedDesign> design;
    QString html;
    QString error;
};
PageOutcome pageForFile(const QString &filePath);
// The same for a path as the system gives it (argv): a name need not be valid text.
PageOutcome pageForFile(const QByteArray &nativePath);

} // namespace loomcast::DesignPage
