#include "FuzzTarget.h"

#include <cstdio>
#include <cstdlib>

void fuzzCheckFailed(const char *what, const char *file, int line)
{
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::abort();
}
