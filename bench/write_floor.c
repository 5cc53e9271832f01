/* The floor for a first run's writes: the same replaced bytes written one
 * pwrite(2) each, in file order, then one fdatasync(2).
 *   write_floor FILE OFFSETS
 * OFFSETS holds one decimal offset a line and the byte to write there, as
 * `cmp -l ORIGINAL PATCHED` prints them (1-based offset, octal old and new
 * byte); the new byte is written. */
#define _FILE_OFFSET_BITS 64
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: write_floor FILE OFFSETS\n");
        return 2;
    }
    FILE* list = fopen(argv[2], "r");
    if (list == NULL) {
        perror(argv[2]);
        return 1;
    }
    const int fd = open(argv[1], O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    long long position = 0;
    unsigned old_byte = 0;
    unsigned new_byte = 0;
    long long writes = 0;
    while (fscanf(list, "%lld %o %o", &position, &old_byte, &new_byte) == 3) {
        const unsigned char byte = (unsigned char)new_byte;
        if (pwrite(fd, &byte, 1, (off_t)(position - 1)) != 1) {
            perror("pwrite");
            return 1;
        }
        ++writes;
    }
    if (fdatasync(fd) != 0) {
        perror("fdatasync");
        return 1;
    }
    printf("%lld writes\n", writes);
    close(fd);
    fclose(list);
    return 0;
}
