// A shim loaded with LD_PRELOAD that makes one chosen allocation fail, so a
// test can run a program out of memory at every allocation in turn.
//
//   FAIL_MALLOC_AT=N      the Nth allocation of the process (from 1) returns
//                         null with ENOMEM; every other one succeeds
//   FAIL_MALLOC_COUNT=F   at exit, the number of allocations made is written
//                         to the file F (a count for the sweep's bound)
//
// Counted: malloc, calloc, realloc, posix_memalign, aligned_alloc, memalign
// (operator new comes through malloc). The real work is done by glibc's own
// entry points, so no lookup (which may allocate) is needed.
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdio.h>
#include <unistd.h>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
char* getenv(const char* name);
long strtol(const char* text, char** end, int base);
}

namespace {

unsigned long g_count = 0;
long g_fail_at = -1;  // -1: not read yet; 0: never fail

bool fails_now() {
  if (g_fail_at < 0) {
    const char* at = getenv("FAIL_MALLOC_AT");
    g_fail_at = at != nullptr ? strtol(at, nullptr, 10) : 0;
  }
  ++g_count;
  if (g_fail_at > 0 && g_count == static_cast<unsigned long>(g_fail_at)) {
    errno = ENOMEM;
    return true;
  }
  return false;
}

__attribute__((destructor)) void write_count() {
  const char* path = getenv("FAIL_MALLOC_COUNT");
  if (path == nullptr) return;
  char text[32];
  const int length = snprintf(text, sizeof text, "%lu\n", g_count);
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (write(fd, text, static_cast<size_t>(length)) < 0) {
  }
  close(fd);
}

}  // namespace

extern "C" {

void* malloc(size_t size) { return fails_now() ? nullptr : __libc_malloc(size); }

void* calloc(size_t count, size_t size) {
  return fails_now() ? nullptr : __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) {
  return fails_now() ? nullptr : __libc_realloc(pointer, size);
}

void* memalign(size_t alignment, size_t size) {
  return fails_now() ? nullptr : __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** result, size_t alignment, size_t size) {
  void* pointer = memalign(alignment, size);
  if (pointer == nullptr) return ENOMEM;
  *result = pointer;
  return 0;
}

}  // extern "C"
