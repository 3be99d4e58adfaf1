// loomcast-preview FILE: the preview page of an embroidery design in a small window.
// loomcast-preview --html FILE: the page's HTML on standard output (no display needed).
// Exit codes: 0 shown or printed, 1 the file cannot be previewed or no display answers (the
// reason on standard error), 2 wrong arguments (the usage on standard error).
#include "DesignPage.h"
#include "PreviewWindow.h"
#include "common/CommandLine.h"
#include "common/DisplayCheck.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

constexpr char kUsage[] = "Usage: loomcast-preview [--html] FILE\n"
                          "Shows the preview of an embroidery design (DST, PES, JEF, SEW, EXP, HUS, VP3, VP4) in a\n"
                          "small window: its picture, size, stitches and colours.\n"
                          "\n"
                          "  --html      print the preview page's HTML on standard output instead\n"
                          "  -h, --help  show this help and exit\n";

} // namespace

int main(int argc, char **argv)
{
    bool html = false;
    bool optionsEnd = false;
    // The path as the system gave it: a name need not be valid text, and decoding it would name
    // another file.
    QByteArray file;
    int files = 0;
    for (int i = 1; i < argc; ++i) {
        const char *argument = argv[i];
        if (loomcast::CommandLine::isOption(argument, optionsEnd)) {
            if (loomcast::CommandLine::isHelp(argument)) {
                std::fputs(kUsage, stdout);
                return 0;
            }
            if (std::strcmp(argument, "--html") == 0)
                html = true;
            else if (std::strcmp(argument, "--") == 0)
                optionsEnd = true;
            else
                return loomcast::CommandLine::usageError("loomcast-preview", kUsage, "unknown option", argument);
            continue;
        }
        file = QByteArray(argument);
        ++files;
    }
    if (files != 1)
        return loomcast::CommandLine::usageError("loomcast-preview", kUsage,
                                                 files == 0 ? "no file given" : "give one file");
    struct stat st = {};
    if (::stat(file.constData(), &st) != 0) {
        std::fprintf(stderr, "loomcast-preview: \"%s\": %s\n", file.constData(), std::strerror(errno));
        return 1;
    }
    if (html) {
        QCoreApplication app(argc, argv);
        const auto outcome = loomcast::DesignPage::pageForFile(file);
        if (!outcome.design) {
            std::fprintf(stderr, "%s\n", qUtf8Printable(outcome.error));
            return 1;
        }
        const QByteArray bytes = outcome.html.toUtf8();
        std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout);
        return 0;
    }
    // Asked before Qt, which aborts without a display that answers.
    if (const auto problem = loomcast::DisplayCheck::problem())
        return loomcast::DisplayCheck::refuse("loomcast-preview", "the preview", *problem);
    QApplication app(argc, argv);
    const auto outcome = loomcast::DesignPage::pageForFile(file);
    if (!outcome.design)
        std::fprintf(stderr, "%s\n", qUtf8Printable(outcome.error));
    loomcast::PreviewWindow window(outcome.design, QFileInfo(QFile::decodeName(file)).fileName(), outcome.error);
    window.show();
    return app.exec() == 0 && outcome.design ? 0 : 1;
}
