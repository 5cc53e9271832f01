/* The floor for looking at a file through views: read-only shared mappings
 * of one size from start to end, each filled at once (MADV_POPULATE_READ,
 * where the kernel has it) and touched once per 64-byte line, then
 * unmapped. What any tool that maps the file pays before it looks at a
 * byte; the tool's views are made the same way.
 *   view_loop FILE KIB
 * Prints the bytes viewed and a sum of the bytes touched. */
#define _FILE_OFFSET_BITS 64
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: view_loop FILE KIB\n");
        return 2;
    }
    const size_t window = (size_t)strtoul(argv[2], NULL, 10) * 1024;
    const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0) {
        perror(argv[1]);
        return 1;
    }
    if (window == 0 || window % (size_t)sysconf(_SC_PAGESIZE) != 0) {
        fprintf(stderr, "view_loop: %zu bytes is not a whole number of pages\n", window);
        return 1;
    }
    const off_t size = info.st_size;
    unsigned long sum = 0;
    for (off_t offset = 0; offset < size; offset += (off_t)window) {
        const size_t length = size - offset < (off_t)window ? (size_t)(size - offset) : window;
        unsigned char* view = mmap(NULL, length, PROT_READ, MAP_SHARED, fd, offset);
        if (view == MAP_FAILED) {
            perror("mmap");
            return 1;
        }
        if (madvise(view, length, MADV_POPULATE_READ) != 0 && errno != EINVAL) {
            perror("madvise");
            return 1;
        }
        for (size_t i = 0; i < length; i += 64) {
            sum += *(volatile unsigned char*)(view + i);
        }
        munmap(view, length);
    }
    printf("%lld %lu\n", (long long)size, sum);
    close(fd);
    return 0;
}
