/* The floor for reading a file: page-aligned pread(2)s of one size from
 * start to end, into one buffer, and nothing else. What any tool that reads
 * the file pays before it looks at a byte.
 *   read_loop FILE KIB
 * Prints the bytes read. */
#define _FILE_OFFSET_BITS 64
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: read_loop FILE KIB\n");
        return 2;
    }
    const size_t size = (size_t)strtoul(argv[2], NULL, 10) * 1024;
    void* buffer = NULL;
    if (size == 0 || posix_memalign(&buffer, 4096, size) != 0) {
        fprintf(stderr, "read_loop: no buffer of %zu bytes\n", size);
        return 1;
    }
    const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    off_t offset = 0;
    for (;;) {
        const ssize_t got = pread(fd, buffer, size, offset);
        if (got < 0) {
            perror("pread");
            return 1;
        }
        if (got == 0) {
            break;
        }
        offset += got;
    }
    printf("%lld\n", (long long)offset);
    close(fd);
    free(buffer);
    return 0;
}
