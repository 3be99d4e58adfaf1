// loomcast-helper: writes a staged gzip image onto a whole card for the Loomcast application.
// Started through pkexec with one end of a socketpair as standard input and output.

#include "CallerCheck.h"
#include "HelperProtocol.h"
#include "HelperServer.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main(int argc, char **argv)
{
    using namespace loomcast;
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s\n", HelperProtocol::kHelperVersion);
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("usage: %s [--version | --help]\n"
                    "Writes a staged SD-card image onto a whole card for Loomcast, which starts it through pkexec\n"
                    "and talks to it on its standard input and output; it is not meant to be run by hand.\n",
                    argv[0]);
        return 0;
    }
    if (argc != 1) {
        std::fprintf(stderr, "usage: %s [--version | --help]\n", argv[0]);
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);

    const std::optional<uid_t> caller = CallerCheck::isClientAllowed(STDIN_FILENO, std::getenv("PKEXEC_UID"));
    if (!caller) {
        ::close(STDIN_FILENO);
        ::close(STDOUT_FILENO);
        return 1;
    }
    HelperServer::serveConnection(STDIN_FILENO, HelperServer::productionEnvironment(*caller));
    return 0;
}
