/*
 * Turns an embroidery file into one self-contained HTML page holding a rendered picture, the file
 * name, stitch and colour counts, size and format. pageForFile drives the path: the suffix picks
 * the format, the bytes are read under a size cap, loadDesign decodes and renders them, and
 * previewPage writes the markup. Any failing step ends it with an error text and no page. The
 * functions share no mutable state; each result is handed on by value or reference.
 */
#include "DesignPage.h"

#include "common/RegularFile.h"
#include "embroidery/EmbroideryMetadata.h"
#include "embroidery/Formats.h"
#include "embroidery/InfReader.h"
#include "previews/DesignFailure.h"
#include "previews/PatternRenderer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>

namespace loomcast::DesignPage {

namespace {

// Copies nothing here: it passes on the array's own address and length, so the array must outlive
// the result and stay unchanged meanwhile.
ByteView viewOf(const QByteArray &data)
{
    return ByteView(reinterpret_cast<const std::uint8_t *>(data.constData()), std::size_t(data.size()));
}

// Regular files only, opened without waiting: a pipe named like a design must not block.
std::optional<QByteArray> readCapped(const QByteArray &path, QString *error = nullptr)
{
    // On failure `error` is written only if the caller passed one; on success it keeps its old
    // value.
    Result<QByteArray> data = RegularFile::read(path, maxFileSize);
    if (!data) {
        if (error)
            *error = data.error().message;
        return std::nullopt;
    }
    return std::move(*data);
}

// The context string must equal the one in the QT_TRANSLATE_NOOP entries of formatDisplayName, or
// their translations are not found.
QString label(const char *text)
{
    return QCoreApplication::translate("LoomcastQuickLook", text);
}

// The class names here must match those written by previewPage and swatchSpan.
const char styleSheet[] =
    "* { margin: 0; padding: 0; box-sizing: border-box; }\n"
    ":root { color-scheme: light dark; }\n"
    "body { font-family: -apple-system, BlinkMacSystemFont, sans-serif; display: flex; align-items: center; "
    "justify-content: center; height: 100vh; padding: 32px; background: transparent; "
    "color: -apple-system-label; }\n"
    ".container { display: flex; align-items: center; gap: 36px; max-width: 600px; }\n"
    ".preview-img { width: 260px; height: 260px; border-radius: 14px; flex-shrink: 0; object-fit: contain; }\n"
    ".meta { display: flex; flex-direction: column; gap: 6px; }\n"
    ".file-name { font-size: 16px; font-weight: 600; color: -apple-system-label; margin-bottom: 10px; "
    "word-break: break-word; line-height: 1.3; }\n"
    ".meta-row { display: flex; align-items: baseline; gap: 8px; }\n"
    ".meta-label { font-size: 12px; color: -apple-system-secondary-label; min-width: 68px; }\n"
    ".meta-value { font-size: 13px; color: -apple-system-label; font-weight: 500; }\n"
    ".color-dot { display: inline-block; width: 9px; height: 9px; border-radius: 50%; margin-left: 3px; "
    "vertical-align: middle; box-sizing: border-box; }\n";

} // namespace

std::optional<QString> formatWord(const QString &fileName)
{
    // Only the part after the last dot counts, in lower case: "rose.v2.DST" gives "dst". The
    // comparisons with "hus" and "exp" further down rely on that lower case.
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix.isEmpty() || !findDesignFormat(suffix.toStdString()))
        return std::nullopt;
    return suffix;
}

QString formatDisplayName(const QString &format)
{
    // The table holds untranslated text; label() looks up the translation at each call, so a
    // translator installed later still takes effect.
    static const char *const names[][2] = {
        {"dst", QT_TRANSLATE_NOOP("LoomcastQuickLook", "DST Embroidery File")},
        {"pes", QT_TRANSLATE_NOOP("LoomcastQuickLook", "PES Embroidery File")},
        {"jef", QT_TRANSLATE_NOOP("LoomcastQuickLook", "JEF Embroidery File")},
        {"exp", QT_TRANSLATE_NOOP("LoomcastQuickLook", "EXP Embroidery File")},
        {"hus", QT_TRANSLATE_NOOP("LoomcastQuickLook", "HUS Embroidery File")},
        {"sew", QT_TRANSLATE_NOOP("LoomcastQuickLook", "SEW Embroidery File")},
        {"vp3", QT_TRANSLATE_NOOP("LoomcastQuickLook", "VP3 Embroidery File")},
        {"vp4", QT_TRANSLATE_NOOP("LoomcastQuickLook", "VP4 Embroidery File")},
    };
    for (const auto &entry : names) {
        if (format == QLatin1String(entry[0]))
            return label(entry[1]);
    }
    // A format without an entry shows its suffix in capitals, such as "abc" as "ABC".
    return format.toUpper();
}

Summary summarizeDesign(const EmbPattern &pattern, const QString &format)
{
    Summary s;
    // The count of the program's own design summary (its detail panel, grid and preview window),
    // so that a file has one stitch count everywhere: the stitches decoded.
    s.stitchCount = EmbroideryMetadata::extract({}, format.toStdString(), pattern).stitchCount;
    // The colours decoded: those of the colour blocks, else the blocks themselves. A count a
    // header states (the "CO:" line of DST, a colour list's length) is never shown instead.
    // A HUS design has one thread per block; its colours are not shown.
    const bool hus = format == QLatin1String("hus");
    // For HUS the swatches stay empty, which makes the count below fall back to the colour blocks.
    if (!hus)
        s.swatches = EmbroideryMetadata::distinctColors(EmbroideryMetadata::sewnColors(pattern));
    const qint64 count = s.swatches.empty() ? EmbroideryMetadata::colorBlocks(pattern) : qint64(s.swatches.size());
    // A design with neither swatches nor colour blocks still reports one colour.
    s.colorCount = std::max<qint64>(count, 1);
    // Pattern coordinates are tenths of a millimetre: bounds from -500 to 500 give 100 mm.
    s.widthMM = (pattern.maxX - pattern.minX) / 10;
    s.heightMM = (pattern.maxY - pattern.minY) / 10;
    s.formatName = formatDisplayName(format);
    return s;
}

std::optional<RenderedDesign> loadDesign(const QByteArray &data, const QString &format, int size,
                                         const std::optional<QByteArray> &nativePath)
{
    const DesignFormat *reader = findDesignFormat(format.toStdString());
    if (!reader)
        return std::nullopt;
    EmbPattern pattern = reader->read(viewOf(data));
    std::vector<InfReader::InfThread> threads;
    // Without a path there is nowhere to look for the companion file, so the decoded colours
    // stand.
    if (format == QLatin1String("exp") && nativePath) {
        // "<base>.inf" beside the file, in bytes: the name's other bytes stay as they are.
        QByteArray infPath = *nativePath;
        const qsizetype slash = infPath.lastIndexOf('/');
        const qsizetype dot = infPath.lastIndexOf('.');
        // The dot must lie in the last path component and not start it. "/a/rose.exp" has its
        // slash at 2 and dot at 7, giving "/a/rose.inf"; "/a/.exp" has them at 2 and 3, so it is
        // not cut and becomes "/a/.exp.inf".
        if (dot > slash + 1)
            infPath.truncate(dot);
        infPath += ".inf";
        // No error is asked for: a missing or unreadable companion file leaves the design's own
        // colours in use.
        if (const std::optional<QByteArray> inf = readCapped(infPath))
            threads = InfReader::read(viewOf(*inf));
        // This has to precede renderPatternPNG, so that the picture is given the same thread list
        // that the swatches come from.
        if (!threads.empty()) {
            pattern.threadColors.clear();
            for (const InfReader::InfThread &t : threads)
                pattern.threadColors.push_back(t.color);
        }
    }
    // Fewer than two stitches count as a failed load, so no picture is attempted.
    if (pattern.stitches.size() < 2)
        return std::nullopt;
    std::optional<QByteArray> png = renderPatternPNG(pattern, size);
    if (!png)
        return std::nullopt;
    Summary s = summarizeDesign(pattern, format);
    // Overrides the colours from summarizeDesign with those of the companion list, and the count
    // with them, so number and dots agree.
    if (!threads.empty()) {
        s.swatches = EmbroideryMetadata::threadListColors(threads);
        s.colorCount = qint64(s.swatches.size());
    }
    RenderedDesign design;
    // Fills only the Summary base of the result; the picture is set separately below.
    static_cast<Summary &>(design) = std::move(s);
    design.png = std::move(*png);
    return design;
}

QString escapeHtml(const QString &text)
{
    QString out = text;
    // The ampersand goes first: done after "<", the "&lt;" just written would turn into
    // "&amp;lt;".
    out.replace(u'&', QStringLiteral("&amp;"));
    out.replace(u'<', QStringLiteral("&lt;"));
    out.replace(u'>', QStringLiteral("&gt;"));
    out.replace(u'"', QStringLiteral("&quot;"));
    return out;
}

QString swatchSpan(const EmbColor &c)
{
    // Weighted brightness from 0 to 1 decides the outline, so that dots near black or white stand
    // out on a similar page. Blue (0, 0, 255) gives 0.114 and a light border, yellow (255, 255, 0)
    // gives 0.886 and a dark one, red gives 0.299 and none.
    const double luma = (0.299 * c.r + 0.587 * c.g + 0.114 * c.b) / 255;
    QString border;
    if (luma < 0.25)
        border = QStringLiteral("border: 1px solid rgba(255,255,255,0.7);");
    else if (luma > 0.75)
        border = QStringLiteral("border: 1px solid rgba(0,0,0,0.35);");
    return QStringLiteral("<span class=\"color-dot\" style=\"background:rgb(%1,%2,%3);%4\"></span>")
        .arg(c.r)
        .arg(c.g)
        .arg(c.b)
        .arg(border);
}

QString previewPage(const QByteArray &png, const RenderedDesign &design, const QString &fileName)
{
    QString swatches;
    // Caps only the dots drawn; the number beside them remains the full colorCount.
    const std::size_t shown = std::min<std::size_t>(design.swatches.size(), maxSwatches);
    for (std::size_t i = 0; i < shown; ++i)
        swatches += swatchSpan(design.swatches[i]);
    const QString colorLabel = design.colorCount == 1 ? label("Color") : label("Colors");
    // Inserts both arguments as they are, since the colour row passes markup: callers escape plain
    // text themselves. The two-argument arg() fills both places in one pass, so a "%1" inside a
    // value stays literal.
    auto row = [](const QString &name, const QString &value) {
        return QStringLiteral("<div class=\"meta-row\"><span class=\"meta-label\">%1</span>"
                              "<span class=\"meta-value\">%2</span></div>\n")
            .arg(name, value);
    };
    QString page;
    page += QStringLiteral("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<style>\n");
    // Appended rather than run through arg(), so percent signs in the style sheet are never taken
    // for place markers.
    page += QLatin1String(styleSheet);
    page += QStringLiteral("</style>\n</head>\n<body>\n<div class=\"container\">\n");
    page += QStringLiteral("<img class=\"preview-img\" src=\"data:image/png;base64,%1\">\n")
                .arg(QString::fromLatin1(png.toBase64()));
    page += QStringLiteral("<div class=\"meta\">\n<div class=\"file-name\">%1</div>\n").arg(escapeHtml(fileName));
    // The stitch count follows the default locale's digit grouping, while the sizes below keep a
    // decimal point everywhere.
    page += row(escapeHtml(label("Stitches")), QLocale().toString(design.stitchCount));
    page += row(escapeHtml(colorLabel), QString::number(design.colorCount) + u' ' + swatches);
    page +=
        row(escapeHtml(label("Size")), QString::asprintf("%.1f", double(design.widthMM)) + QStringLiteral(" \u00D7 ") +
                                           QString::asprintf("%.1f", double(design.heightMM)) + QStringLiteral(" mm"));
    page += row(escapeHtml(label("Format")), escapeHtml(design.formatName));
    page += QStringLiteral("</div>\n</div>\n</body>\n</html>\n");
    return page;
}

PageOutcome pageForFile(const QString &filePath)
{
    return pageForFile(QFile::encodeName(filePath));
}

PageOutcome pageForFile(const QByteArray &nativePath)
{
    // Text only for the format word and the name shown; the file is opened by its bytes.
    const QString shownPath = QFile::decodeName(nativePath);
    const std::optional<QString> format = formatWord(shownPath);
    if (!format)
        return {std::nullopt, {}, QStringLiteral("Unsupported format.")};
    QString error;
    const std::optional<QByteArray> data = readCapped(nativePath, &error);
    if (!data)
        return {std::nullopt, {}, error};
    // The path goes along with the data because an EXP design may take its colours from a
    // neighbouring file.
    std::optional<RenderedDesign> design = loadDesign(*data, *format, pixelSize, nativePath);
    // An unreadable pattern, too few stitches and a failed rendering all end in this one message.
    if (!design)
        return {std::nullopt, {}, damagedDesignText()};
    // The page is built before `design` is moved into the outcome, as it reads the picture and
    // summary from it.
    const QString html = previewPage(design->png, *design, QFileInfo(shownPath).fileName());
    return {std::move(design), html, {}};
}

} // namespace loomcast::DesignPage
