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
    if (argc != 1) {
        std::fprintf(stderr, "usage: %s [--version]\n", argv[0]);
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
