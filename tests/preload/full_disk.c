/* A disk with little room left, preloaded into a program under test: once the bytes written to
 * regular files reach KESTROVA_TEST_FREE_BYTES, write() stops short and then fails with ENOSPC,
 * as a full disk does. Giving a file a length without data (ftruncate, a seek past the end) still
 * works, as it does on a full disk, so a program that ignores a failed write is left with a file
 * of the right length and a hole where the data should be. Without the variable, writes are
 * untouched. A limit on the file size (RLIMIT_FSIZE) cannot show that: it fails the length too. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static _Atomic long long free_bytes = -1; /* -1: no limit */
static ssize_t (*system_write)(int, const void*, size_t);

__attribute__((constructor)) static void read_free_bytes(void) {
    system_write = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    const char* given = getenv("KESTROVA_TEST_FREE_BYTES");
    if (given) free_bytes = atoll(given);
}

static int is_regular(int fd) {
    struct stat info;
    return fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

ssize_t write(int fd, const void* buffer, size_t count) {
    if (free_bytes < 0 || count == 0 || !is_regular(fd)) return system_write(fd, buffer, count);
    long long left = free_bytes;
    if (left <= 0) {
        errno = ENOSPC;
        return -1;
    }
    if ((long long)count > left) count = (size_t)left;
    ssize_t written = system_write(fd, buffer, count);
    if (written > 0) free_bytes -= written;
    return written;
}
