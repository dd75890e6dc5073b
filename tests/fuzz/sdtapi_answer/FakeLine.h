#pragma once

// Included ahead of the reader library's source in its fuzz target only: the library's calls
// on its serial line go to a line of this target's making, which hands the library the fuzz
// input as the reader's answer. Every other file and descriptor is left alone.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

int fakeOpen(const char *path, int flags, ...);
int fakeClose(int fd);
ssize_t fakeRead(int fd, void *buf, size_t n);
ssize_t fakeWrite(int fd, const void *buf, size_t n);
int fakePoll(pollfd *fds, nfds_t n, int timeout);
int fakeIsatty(int fd);
int fakeTcgetattr(int fd, termios *t);
int fakeTcsetattr(int fd, int how, const termios *t);
int fakeTcflush(int fd, int queue);

#define open(...) fakeOpen(__VA_ARGS__)
#define close(...) fakeClose(__VA_ARGS__)
#define read(...) fakeRead(__VA_ARGS__)
#define write(...) fakeWrite(__VA_ARGS__)
#define poll(...) fakePoll(__VA_ARGS__)
#define isatty(...) fakeIsatty(__VA_ARGS__)
#define tcgetattr(...) fakeTcgetattr(__VA_ARGS__)
#define tcsetattr(...) fakeTcsetattr(__VA_ARGS__)
#define tcflush(...) fakeTcflush(__VA_ARGS__)
