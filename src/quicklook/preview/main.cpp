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
    std::vector<const char *> operands;
    const auto takeOption = [&html](const char *option) {
        if (std::strcmp(option, "--html") != 0)
            return false;
        html = true;
        return true;
    };
    if (const auto status =
            loomcast::CommandLine::readArguments(argc, argv, "loomcast-preview", kUsage, takeOption, operands))
        return *status;
    if (operands.size() != 1)
        return loomcast::CommandLine::usageError("loomcast-preview", kUsage,
                                                 operands.empty() ? "no file given" : "give one file");
    const QByteArray file(operands.front());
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
