// Small helpers for tests that need real files: a temporary folder that is
// removed afterwards, whole-file reads and writes, and a child process for
// cases that change process-wide limits or the user.
#pragma once

#include <unistd.h>

#include <string>
#include <string_view>

#include "runtime/run_error.h"

namespace tolvan::testing {

class TempDir {
 public:
  TempDir();  // a new empty folder, open to every user (for the unprivileged cases)
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

void write_file(const std::string& path, std::string_view bytes);
std::string read_file(const std::string& path);

// A listing of `entries` file lines shaped like a real one: a path line of
// one of three areas before every 40th, names of 5 to 12 bytes, descriptions
// of 10 to 186 bytes (lines across blocks, entries wider than the progress
// row) with a few code page 437 symbols. Every shape comes round within the
// first 120 entries, so a longer listing holds no longer line, path or entry.
std::string shaped_listing(int entries);

// The one way the tests look at a RunError: the error number of the one that
// `body` raises; 0 when it raises none (no error has number 0).
int error_of(auto&& body) {
  try {
    body();
  } catch (const RunError& error) {
    return error.error_number;
  }
  return 0;
}

// How many descriptors this process has open.
int open_descriptor_count();

// Whether the process runs as root; root is granted every access, so the
// refusal cases run as an unprivileged user instead.
bool running_as_root();

// In a child: become the unprivileged user `nobody` when running as root.
// Returns false when that fails.
bool drop_to_unprivileged_user();

// Turns the current directory into `path` for the lifetime of the object.
class ScopedCurrentDir {
 public:
  explicit ScopedCurrentDir(const std::string& path);
  ~ScopedCurrentDir();
  ScopedCurrentDir(const ScopedCurrentDir&) = delete;
  ScopedCurrentDir& operator=(const ScopedCurrentDir&) = delete;

 private:
  std::string previous_;
};

// The exit code of child `pid`, or 128 + the signal that ended it.
int wait_for_child(int pid);

// Runs `body` in a forked child and returns the child's exit code: what
// `body` returns, or 128 + the signal that ended it.
template <typename Body>
int in_child(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  return wait_for_child(pid);
}

}  // namespace tolvan::testing
