// loomcast-thumbnail-painter -s SIZE INPUT OUTPUT: the thumbnailer drawn with Qt's painter, for the
// sizes loomcast-thumbnailer does not draw itself (it starts this program for them). The same
// arguments, exit codes and pictures.
#include "DesignThumbnail.h"

#include <QString>
#include <QStringList>

#include <cstdio>

int main(int argc, char **argv)
{
    // No application object: a file manager starts this once per file, and nothing here needs the
    // event loop, plugins or the locale set-up that one costs.
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    bool sizeOk = false;
    const int size = args.size() == 4 && args[0] == QLatin1String("-s") ? args[1].toInt(&sizeOk) : 0;
    if (!sizeOk) {
        std::fputs("usage: loomcast-thumbnail-painter -s SIZE INPUT OUTPUT\n", stderr);
        return 64;
    }
    const auto outcome = loomcast::DesignThumbnail::writeThumbnail(args[2], args[3], size);
    if (outcome.code != 0)
        std::fprintf(stderr, "%s\n", qUtf8Printable(outcome.error));
    return outcome.code;
}
