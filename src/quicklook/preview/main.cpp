// loomcast-preview FILE: the preview page of an embroidery design in a small window.
// loomcast-preview --html FILE: the page's HTML on standard output.
// Exit codes: 0 shown or printed, 1 the file cannot be previewed (the reason on stderr), 64 usage.
#include "DesignPage.h"
#include "PreviewWindow.h"

#include <QApplication>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char **argv)
{
    const bool html = argc == 3 && QByteArray(argv[1]) == "--html";
    if (!html && argc != 2) {
        std::fputs("usage: loomcast-preview [--html] FILE\n", stderr);
        return 64;
    }
    if (html) {
        QCoreApplication app(argc, argv);
        const auto outcome = loomcast::DesignPage::pageForFile(app.arguments().at(2));
        if (!outcome.design) {
            std::fprintf(stderr, "%s\n", qUtf8Printable(outcome.error));
            return 1;
        }
        const QByteArray bytes = outcome.html.toUtf8();
        std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout);
        return 0;
    }
    QApplication app(argc, argv);
    const QString path = app.arguments().at(1);
    const auto outcome = loomcast::DesignPage::pageForFile(path);
    if (!outcome.design)
        std::fprintf(stderr, "%s\n", qUtf8Printable(outcome.error));
    loomcast::PreviewWindow window(outcome.design, QFileInfo(path).fileName(), outcome.error);
    window.show();
    return app.exec() == 0 && outcome.design ? 0 : 1;
}
