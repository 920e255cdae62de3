// peak-memory OUT COMMAND [ARG...]: runs COMMAND and writes its peak resident memory, in
// kilobytes, to the file OUT; exits with COMMAND's status.
// A process started straight from the figures program inherits that program's memory
// high-water mark: the kernel carries the size of the process that execs into the peak it
// reports, and the figures program has grown past what it measures by the time it gets
// there. This launcher is small, and its own child inherits only its few pages.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: peak-memory OUT COMMAND [ARG...]\n");
        return 2;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        std::fprintf(stderr, "peak-memory: cannot fork: %s\n", std::strerror(errno));
        return 1;
    }
    if (pid == 0) {
        execv(argv[2], argv + 2);
        std::fprintf(stderr, "peak-memory: cannot start %s: %s\n", argv[2], std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR) {
            std::fprintf(stderr, "peak-memory: wait4 failed: %s\n", std::strerror(errno));
            return 1;
        }
    std::FILE* out = std::fopen(argv[1], "w");
    if (!out || std::fprintf(out, "%ld\n", usage.ru_maxrss) < 0 || std::fclose(out) != 0) {
        std::fprintf(stderr, "peak-memory: cannot write %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
