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
    constexpr const char *usage = "usage: loomcast-thumbnail-painter -s SIZE INPUT OUTPUT (SIZE from 1 to 4096)\n";
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage, stdout);
        std::fputs("Writes a PNG thumbnail of the embroidery design INPUT, SIZE pixels a side, to OUTPUT with Qt's\n"
                   "painter; loomcast-thumbnailer starts it for the sizes it does not draw itself. The same exit\n"
                   "codes as loomcast-thumbnailer.\n",
                   stdout);
        return 0;
    }
    bool sizeOk = false;
    const int size = argc == 5 && std::strcmp(argv[1], "-s") == 0 ? QByteArray(argv[2]).toInt(&sizeOk) : 0;
    if (!sizeOk || size <= 0 || size > loomcast::DesignThumbnail::maxPixelSize) {
        std::fputs(usage, stderr);
        return 64;
    }
    const auto outcome = loomcast::DesignThumbnail::writeThumbnail(QByteArray(argv[3]), QByteArray(argv[4]), size);
    if (outcome.code != 0)
        std::fprintf(stderr, "%s\n", qUtf8Printable(outcome.error));
    return outcome.code;
}
