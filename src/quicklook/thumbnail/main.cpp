// loomcast-thumbnailer -s SIZE INPUT OUTPUT: the freedesktop thumbnailer of embroidery designs.
// Exit codes: 0 written, 2 unsupported format (the file is not read), 3 no picture could be made,
// 1 the file could not be read or the picture not written, 64 wrong arguments.
#include "ThumbnailCommand.h"

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs("Usage: loomcast-thumbnailer -s SIZE INPUT OUTPUT\n"
                   "Writes a PNG thumbnail of the embroidery design INPUT (DST, PES, JEF, SEW, EXP, HUS, VP3, VP4),\n"
                   "SIZE pixels a side, to OUTPUT; file managers start it through its thumbnailer entry.\n"
                   "Exit codes: 0 written, 1 the file could not be read or the picture not written, 2 unsupported\n"
                   "format, 3 no picture could be made, 64 wrong arguments.\n",
                   stdout);
        return 0;
    }
    return loomcast::ThumbnailCommand::run(argc, argv);
}
