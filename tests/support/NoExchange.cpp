#include "NoExchange.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::atomic<bool> noExchange{false};

} // namespace

// The C library's renameat2 is a bare system call; this one refuses its flags first, as the
// kernel does for a file system without them.
extern "C" int renameat2(int oldDirectory, const char *oldPath, int newDirectory, const char *newPath,
                         unsigned int flags) noexcept {
    if (flags != 0 && noExchange.load()) {
        errno = EINVAL;
        return -1;
    }
    return int(::syscall(SYS_renameat2, oldDirectory, oldPath, newDirectory, newPath, flags));
}

void NoExchange::setEnabled(bool enabled) {
    noExchange.store(enabled);
}

bool NoExchange::isEnabled() {
    return noExchange.load();
}

void NoExchange::enableFromEnvironment() {
    const char *value = std::getenv(environmentVariable);
    setEnabled(value && std::strcmp(value, "1") == 0);
}
