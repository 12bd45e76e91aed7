// A process of the same user that races the tool for an askpass session's socket: it waits for
// a session folder to appear in the runtime folder given as its first argument, connects, asks
// for a new passphrase, and prints what it got as "reply:<bytes>". Then it creates the marker
// file given as its second argument, which tells the test's tool that the race has been run.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

std::string findSocket(const char *folder) {
    DIR *dir = ::opendir(folder);
    if (!dir)
        return {};
    std::string found;
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, "quillo.", 7) == 0) {
            found = std::string(folder) + "/" + entry->d_name + "/s";
            break;
        }
    }
    ::closedir(dir);
    return found;
}

bool tryOnce(const std::string &path, std::string &reply) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return false;
    }
    static const char prompt[] = "Enter new passphrase: ";
    ::send(fd, prompt, sizeof prompt - 1, MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char buffer[1024];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        reply.append(buffer, size_t(n));
    ::close(fd);
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3)
        return 2;
    std::string reply;
    bool connected = false;
    // At most about a minute: the test starts the session right after this program.
    for (int attempt = 0; attempt < 6000 && !connected; ++attempt) {
        if (const std::string path = findSocket(argv[1]); !path.empty())
            connected = tryOnce(path, reply);
        if (!connected)
            ::usleep(10000);
    }
    std::printf("%s%s", connected ? "reply:" : "no session", reply.c_str());
    std::fflush(stdout);
    const int marker = ::open(argv[2], O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (marker >= 0)
        ::close(marker);
    return connected ? 0 : 1;
}
