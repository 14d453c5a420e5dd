#include "test_files.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tolvan::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tolvan_test_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  ::chmod(path_.c_str(), 0777);
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Restore rights a test took away, so that everything can be removed.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ignored)) {
    if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) {
      ::chmod(entry.path().c_str(), 0777);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string shaped_listing(int entries) {
  static const char* const kAreas[] = {"C:\\BBS\\FILES\\UTILS\\", "D:\\GAMES", "E:\\UP\\"};
  std::string bytes;
  for (int i = 0; i < entries; ++i) {
    if (i % 40 == 0) bytes += std::string("@") + kAreas[i / 40 % 3] + "\r\n";
    char name[16];
    std::snprintf(name, sizeof name, "%0*d.ZIP", 1 + i % 8, i % 100000000);
    std::string line = name;
    line.resize(13, ' ');
    const std::size_t length = 10 + static_cast<std::size_t>(i % 12) * 16;
    for (std::size_t j = 0; line.size() < 13 + length; ++j) {
      line += j % 23 == 7 ? '\xb0' : static_cast<char>('a' + (i + j) % 26);
    }
    bytes += line + "\r\n";
  }
  return bytes;
}

int open_descriptor_count() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

bool running_as_root() { return ::geteuid() == 0; }

bool drop_to_unprivileged_user() {
  if (!running_as_root()) return true;
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) return false;
  return ::setgroups(0, nullptr) == 0 && ::setgid(nobody->pw_gid) == 0 &&
         ::setuid(nobody->pw_uid) == 0;
}

ScopedCurrentDir::ScopedCurrentDir(const std::string& path) {
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof buffer) == nullptr) throw std::runtime_error("getcwd failed");
  previous_ = buffer;
  if (::chdir(path.c_str()) != 0) throw std::runtime_error("chdir failed: " + path);
}

ScopedCurrentDir::~ScopedCurrentDir() { (void)::chdir(previous_.c_str()); }

int wait_for_child(int pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace tolvan::testing
