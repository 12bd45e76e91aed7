// Runs one program and reports what it cost: "<nanoseconds> <peak KiB> <exit status>" on its
// output (status -1 when the program did not exit normally), the program's own output going to
// /dev/null. The peak is the program's, or that of a process it started and waited for where
// that one's is larger, as the kernel reports it.
//
//   keyloft-bench-measure <program> [arguments]
//
// Why a middle process: the kernel counts the memory of the process that starts a program into
// the program's peak (exec keeps the larger of the old and the new image's, and a posix_spawn or
// fork child starts as the parent's image), so a peak read by a benchmark that holds a loaded
// configuration would be mostly the benchmark's. This program links nothing but the C library
// and the C++ runtime, so what it adds is a floor of about a megabyte, the same for our process
// and for the OpenSSH tool beside it. It starts the program with fork and execve, in the
// environment it was given itself.
#include <cerrno>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc < 2)
        return 2;
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execve(argv[1], argv + 1, environ);
        ::_exit(127);
    }
    if (pid < 0)
        return 1;
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    timespec end{};
    ::clock_gettime(CLOCK_MONOTONIC, &end);
    const long long nanoseconds = (end.tv_sec - start.tv_sec) * 1000000000LL + (end.tv_nsec - start.tv_nsec);
    std::printf("%lld %ld %d\n", nanoseconds, usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}
