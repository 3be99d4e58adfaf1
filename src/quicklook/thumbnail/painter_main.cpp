// loomcast-thumbnail-painter -s SIZE INPUT OUTPUT: the thumbnailer drawn with Qt's painter, for the
// sizes loomcast-thumbnailer does not draw itself (it starts this program for them). The same
// arguments, exit codes and pictures.
#include "DesignThumbnail.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    // No application object: a file manager starts this once per file, and nothing here needs the
    // event loop, plugins or the locale set-up that one costs. The paths stay as the system gave
    // them: a name need not be valid text, and decoding it would name another file.
    bool sizeOk = false;
    const int size = argc == 5 && std::strcmp(argv[1], "-s") == 0 ? QByteArray(argv[2]).toInt(&sizeOk) : 0;
    if (!sizeOk) {
        std::fputs("usage: loomcast-thumbnail-painter -s SIZE INPUT OUTPUT\n", stderr);
        return 64;
    }
    const auto outcome = loomcast::DesignThumbnail::writeThumbnail(QByteArray(argv[3]), QByteArray(argv[4]), size);
    if (outcome.code != 0)
        std::fprintf(stderr, "%s\n", qUtf8Printable(outcome.error));
    return outcome.code;
}
