// loomcast-thumbnailer held to one thread: the same program, for the benchmark's comparison of many
// thumbnailers at once.
#include "ThumbnailCommand.h"

int main(int argc, char **argv)
{
    loomcast::ThumbnailCommand::limitThreads(1);
    return loomcast::ThumbnailCommand::run(argc, argv);
}
