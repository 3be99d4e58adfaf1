/*
 * Answers Qt's translation lookups for a count of one from a fixed table of English singulars.
 * install() puts one translator on the application object, and Qt then calls translate() while
 * looking up texts. When it gives nothing, Qt goes on to the next translator or the source text,
 * and fills in %n itself.
 */
#include "EnglishPlurals.h"

#include <QCoreApplication>

#include <cstring>

namespace loomcast {

namespace {

// Context, source text (the plural form) and its singular form.
struct Singular
{
    const char *context;
    const char *source;
    const char *singular;
};

// Context and source must both match the caller's text exactly, so rewording a counted text means
// changing its row too. Some singulars drop %n: one upload reads "an upload to %1", with %1 left
// for the caller to fill.
constexpr Singular kSingulars[] = {
    {"loomcast::DeviceStore", "%n devices found", "%n device found"},
    {"loomcast::JobList", "%n uploads to %1", "an upload to %1"},
    {"loomcast::JobList", "%n ZIP imports to %1", "a ZIP import to %1"},
    {"loomcast::JobList", "%n downloads from %1", "a download from %1"},
    {"loomcast::JobList", "%n batches of shared files to %1", "shared files to %1"},
    {"loomcast::JobList", "%n firmware updates of %1", "a firmware update of %1"},
    {"loomcast::JobList", "%n SD cards being written", "an SD card being written"},
    {"FileBrowserStore", "%n files were saved under changed names, with “_” for invisible and control characters: %1.",
     "%n file was saved under a changed name, with “_” for invisible and control characters: %1."},
    {"ZIPSelectionView", "%n files found", "%n file found"},
    {"ZIPSelectionView", "Upload %n Files", "Upload %n File"},
    {"ZIPSelectionView", "%n files with unsafe names were left out.", "%n file with an unsafe name was left out."},
    {"ZIPSelectionView", "%n Files Sent", "%n File Sent"},
    {"ZIPSelectionView", "%n files were renamed to avoid duplicates.", "%n file was renamed to avoid duplicates."},
    {"loomcast::ZIPImportJob", "%n files sent from %1.", "%n file sent from %1."},
};

} // namespace

QString EnglishPlurals::translate(const char *context, const char *sourceText, const char *, int n) const
{
    // English has one singular number: 1. Every other count takes the source's plural.
    if (n != 1 || !context || !sourceText)
        return {};
    for (const Singular &s : kSingulars) {
        if (std::strcmp(s.context, context) == 0 && std::strcmp(s.source, sourceText) == 0)
            return QString::fromUtf8(s.singular);
    }
    // A null string is Qt's sign that this translator has no answer.
    return {};
}

void EnglishPlurals::install()
{
    auto *app = QCoreApplication::instance();
    if (!app || app->findChild<EnglishPlurals *>(QString(), Qt::FindDirectChildrenOnly))
        return;
    // The application is the parent, so it deletes the translator.
    QCoreApplication::installTranslator(new EnglishPlurals(app));
}

} // namespace loomcast
