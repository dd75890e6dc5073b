#pragma once

// Every fuzz target defines the libFuzzer entry point; built without libFuzzer (gcc), the
// target runs its inputs once each through StandaloneMain.cpp instead.

#include <cstddef>
#include <cstdint>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);

// A broken promise of the code under test: abort, so that libFuzzer keeps the input and the
// standalone runner fails its test.
#define FUZZ_CHECK(cond)                                                                    \
    do {                                                                                   \
        if (!(cond))                                                                       \
            fuzzCheckFailed(#cond, __FILE__, __LINE__);                                    \
    } while (false)

[[noreturn]] void fuzzCheckFailed(const char *what, const char *file, int line);

// A folder for a target's work files: in memory where the machine has /dev/shm, so that the
// files' flushes cost nothing and the disk is left alone.
inline const char *fuzzTempRoot()
{
    return access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
}
