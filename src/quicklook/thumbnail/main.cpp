// loomcast-thumbnailer -s SIZE INPUT OUTPUT: the freedesktop thumbnailer of embroidery designs.
// Exit codes: 0 written, 2 unsupported format (the file is not read), 3 no picture could be made,
// 1 the file could not be read or the picture not written, 64 wrong arguments.
#include "ThumbnailCommand.h"

int main(int argc, char **argv)
{
    return loomcast::ThumbnailCommand::run(argc, argv);
}
