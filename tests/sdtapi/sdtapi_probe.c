/* Loads a reader library and reports what one port does, one "call code" a line; for tests
 * that run the library where the test itself cannot (another mount namespace).
 *   sdtapi-probe LIBRARY PORT [RATE]   RATE: switch the line to it after opening */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s LIBRARY PORT [RATE]\n", argv[0]);
        return 2;
    }
    void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    int (*openPort)(int) = (int (*)(int))dlsym(library, "SDT_OpenPort");
    int (*closePort)(int) = (int (*)(int))dlsym(library, "SDT_ClosePort");
    int (*samStatus)(int, int) = (int (*)(int, int))dlsym(library, "SDT_GetSAMStatus");
    int (*setBaud)(int, unsigned, unsigned) = (int (*)(int, unsigned, unsigned))dlsym(library, "SDT_SetCOMBaud");
    if (!openPort || !closePort || !samStatus || !setBaud) {
        fprintf(stderr, "the library lacks a call\n");
        return 2;
    }
    const int port = atoi(argv[2]);
    const int opened = openPort(port);
    printf("open %d\n", opened);
    if (opened == 144) {
        if (argc > 3)
            printf("baud %d\n", setBaud(port, 115200, (unsigned)strtoul(argv[3], NULL, 10)));
        printf("sam %d\n", samStatus(port, 1));
        closePort(port);
    }
    return 0;
}
