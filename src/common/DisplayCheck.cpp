#include "DisplayCheck.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace loomcast::DisplayCheck {

namespace {

// A display nobody serves refuses the connection at once (or has no socket at all); a server
// takes it, however busy it is. Only the connection is asked for: an X server that is busy
// answering a burst of new connections closes some of them before their set-up is answered,
// and a working display must never be called dead.
constexpr int connectWithinMs = 2000;

std::string environment(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

class Socket
{
public:
    explicit Socket(int fd) : m_fd(fd) {}
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    ~Socket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// Connects without waiting longer than `connectWithinMs`.
bool connectWithin(int fd, const sockaddr *address, socklen_t length)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (::connect(fd, address, length) == 0)
        return true;
    if (errno != EINPROGRESS && errno != EAGAIN)
        return false;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, connectWithinMs) != 1)
        return false;
    int error = 0;
    socklen_t size = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

// A stream socket connected to the Unix socket at `path` (a leading NUL: the abstract namespace).
bool connectUnix(const Socket &socket, const std::string &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket.fd() < 0 || path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + path.size() + (path[0] == '\0' ? 0 : 1));
    // A blocking connect: refused at once when nobody listens, and waiting (up to the limit)
    // while a busy server's queue of new connections is full, where a non-blocking one fails.
    const timeval limit{connectWithinMs / 1000, (connectWithinMs % 1000) * 1000};
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return ::connect(socket.fd(), reinterpret_cast<const sockaddr *>(&address), length) == 0;
}

bool waylandAnswers(const std::string &name)
{
    std::string path = name;
    if (path.empty() || path[0] != '/') {
        const std::string runtime = environment("XDG_RUNTIME_DIR");
        if (runtime.empty())
            return false;
        path = runtime + "/" + (name.empty() ? "wayland-0" : name);
    }
    const Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return connectUnix(socket, path);
}

std::string quoted(const std::string &text)
{
    return "\"" + text + "\"";
}

} // namespace

bool xDisplayAnswers(const std::string &display)
{
    // [host]:number[.screen]
    const std::size_t colon = display.rfind(':');
    if (colon == std::string::npos || colon + 1 >= display.size())
        return false;
    const std::string host = display.substr(0, colon);
    const std::string rest = display.substr(colon + 1);
    const std::string number = rest.substr(0, rest.find('.'));
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos || number.size() > 5)
        return false;
    if (host.empty() || host == "unix") {
        // The server's socket in the file system, then its twin in the abstract namespace.
        for (const std::string &path :
             {"/tmp/.X11-unix/X" + number, std::string(1, '\0') + "/tmp/.X11-unix/X" + number}) {
            const Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            if (connectUnix(socket, path))
                return true;
        }
        return false;
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const std::string port = std::to_string(6000 + std::stoi(number));
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0)
        return false;
    bool answers = false;
    for (addrinfo *a = found; a && !answers; a = a->ai_next) {
        const Socket socket(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
        answers = socket.fd() >= 0 && connectWithin(socket.fd(), a->ai_addr, a->ai_addrlen);
    }
    ::freeaddrinfo(found);
    return answers;
}

std::optional<std::string> problem()
{
    const std::string platform = environment("QT_QPA_PLATFORM");
    const std::string first = platform.substr(0, platform.find_first_of(";:"));
    const std::string display = environment("DISPLAY");
    const std::string wayland = environment("WAYLAND_DISPLAY");
    const bool xOnly = first == "xcb";
    const bool waylandOnly = first.rfind("wayland", 0) == 0;
    // A platform that needs no display server (offscreen, minimal, vnc …) is the user's choice.
    if (!first.empty() && !xOnly && !waylandOnly)
        return std::nullopt;
    if (!xOnly && !wayland.empty() && waylandAnswers(wayland))
        return std::nullopt;
    if (!waylandOnly && !display.empty() && xDisplayAnswers(display))
        return std::nullopt;
    if (waylandOnly)
        return wayland.empty() ? std::string("WAYLAND_DISPLAY is not set")
                               : "the Wayland display " + quoted(wayland) + " does not answer";
    if (!display.empty())
        return "the display " + quoted(display) + " does not answer";
    if (!xOnly && !wayland.empty())
        return "the Wayland display " + quoted(wayland) + " does not answer";
    return std::string("DISPLAY is not set");
}

int refuse(const char *program, const char *what, const std::string &problem)
{
    std::fprintf(stderr, "%s: %s is a window and needs a display that answers (%s): start it from a desktop session.\n",
                 program, what, problem.c_str());
    return 1;
}

} // namespace loomcast::DisplayCheck
