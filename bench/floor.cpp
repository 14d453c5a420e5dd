// floor: the least work a conversion run can do on this host, for the
// benchmark to hold tolvan against. It does tolvan's conversion, plainly, and
// makes the host calls tolvan makes and nothing more, so that the difference
// between the two is tolvan's own work:
//
// - per run: an alternate signal stack; the continue, resize, stop, break key
//   and termination signals caught, and every other signal whose default
//   action ends the process (the faults, the rest of the fatal list and the
//   real-time signals) given the crash handler, a file-size limit's signal and
//   SIGPIPE ignored (each disposition read first, one ignored at start left
//   so), all given back at the end; SIGIO unblocked in the mask; the terminal
//   opened without waiting or not; on a terminal, its input signalled (SIGIO
//   to this process, O_ASYNC set), its size read, raw mode set and restored at
//   once;
//   the listing's existence test, the listing and FILES.DIR opened as tolvan
//   opens them (without waiting, then made to wait, and their status read),
//   the listing's first block read at its open, FILES.DIR told from the
//   listing, locked (flock and an open-file-description lock), emptied by
//   the open's O_TRUNC (which leaves a file it creates alone: no truncation,
//   so no write-back of the whole file at the close on ext4), its close
//   checked; the screen's take-over, clear, end of run and
//   hand-back in as many writes, or with no terminal the screen's rows
//   written to standard error at the end;
// - per block of the listing: one 128-byte positioned read;
// - per entry: one write of the entry text and one of CR LF (FILES.DIR gets
//   exactly tolvan's bytes);
// - per line, path lines included, on a terminal: a read of the clock (the
//   vDSO's: no host call), and at most one frame every 1/60 s: a write that
//   does not wait
//   of the move to the progress row and the whole row as UTF-8 (the banner
//   too in the first), formed only once the last one was taken whole (the
//   floor keeps no record of what the terminal shows; sixty rows a second
//   cost nothing);
// - per line, path lines included, on a terminal: one keyboard read at the
//   first line, then one only when SIGIO came or a frame interval has passed
//   since the last.
//
// With `--per-entry` the screen goes out as it did before frames: one write
// of the move and the whole screen text per entry, which waits for room as
// tolvan's end does, and one keyboard read per line. That is no floor any
// more, only the cost of the way tolvan no longer works, for reference.
//
// Only the listings the benchmark generates need to come out right: a line
// over the maximum string length, an entry text too long to show or a count
// past 9,999,999 (which tolvan shows in exponent form) are not handled.
//
// Usage: floor [--per-entry] LISTING   (the exact name; no letter-case matching)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

constexpr std::size_t kBlockSize = 128;
constexpr std::size_t kMaxStringLength = 32750;
constexpr std::size_t kNameFieldLength = 13;
constexpr std::size_t kScreenTextLength = 79;
constexpr int kRows = 25;
constexpr int kColumns = 80;
constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kCtrlZ = '\x1a';
constexpr char kEsc = '\x1b';
constexpr char kBanner[] = "WildCat *.BBS To TBBS *.DIR convertion utility 0.1";
constexpr char kSummary[] = "lines written to FILES.DIR";
constexpr char kTakeOver[] = "\x1b[?25l\x1b[?7l\x1b[r\x1b[?1l\x1b>\x1b[0;37;40m";
constexpr char kMoveToProgressRow[] = "\x1b[5;1H";
// In tolvan's order: continue, resize, stop (restarted), then the break key
// and the termination signals (not restarted).
constexpr int kRestartedSignals[] = {SIGCONT, SIGWINCH, SIGTSTP};
constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGXCPU};
constexpr int kNotRestartedSignals[] = {SIGQUIT, SIGINT, SIGTERM, SIGHUP, SIGXCPU};
// The faults, then every other signal whose default action ends the
// process; the real-time signals follow at run time.
constexpr int kCrashSignals[] = {
    SIGSEGV,   SIGBUS,  SIGFPE,  SIGILL,    SIGABRT, SIGSYS, SIGTRAP,
    SIGUSR1,   SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
};
constexpr int kMaxChanged = NSIG;
constexpr long long kFrameMicroseconds = 16667;

// The UTF-8 form of the code page 437 symbol of every byte; 0x00 and 0xFF
// as a blank, as tolvan draws them.
struct Symbol {
  char bytes[3];
  unsigned char length;
};
Symbol g_symbols[256];

void make_symbols() {
  static const char16_t kLow[32] = {0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
                                    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
                                    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
                                    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
  static const char16_t kHigh[128] = {
      0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
      0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
      0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
      0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
      0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
      0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
      0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
      0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
      0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
      0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
      0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
      0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x0020};
  for (int byte = 0; byte < 256; ++byte) {
    const unsigned code = byte < 0x20    ? kLow[byte]
                          : byte < 0x7F  ? byte
                          : byte == 0x7F ? 0x2302
                                         : kHigh[byte - 0x80];
    Symbol& symbol = g_symbols[byte];
    if (code < 0x80) {
      symbol = {{static_cast<char>(code)}, 1};
    } else if (code < 0x800) {
      symbol = {{static_cast<char>(0xC0 | code >> 6), static_cast<char>(0x80 | (code & 0x3F))}, 2};
    } else {
      symbol = {{static_cast<char>(0xE0 | code >> 12), static_cast<char>(0x80 | (code >> 6 & 0x3F)),
                 static_cast<char>(0x80 | (code & 0x3F))},
                3};
    }
  }
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "floor: %s: %s\n", what, std::strerror(errno));
  _exit(2);
}

// Waits for room on a terminal that has none, as tolvan does: the termination
// signals let in only inside the wait.
[[gnu::noinline, gnu::cold]] void wait_for_room(int fd) {
  sigset_t termination;
  sigset_t before;
  sigemptyset(&termination);
  for (const int signal_number : kTerminationSignals) sigaddset(&termination, signal_number);
  ::sigprocmask(SIG_BLOCK, &termination, &before);
  pollfd room{fd, POLLOUT, 0};
  ::ppoll(&room, 1, nullptr, &before);
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

// What a write left: the rest of a partial write, or a terminal with no room.
[[gnu::noinline, gnu::cold]] void write_rest(int fd, const char* data, std::size_t size,
                                             ssize_t written) {
  for (;;) {
    if (written == static_cast<ssize_t>(size)) return;
    if (written > 0) {
      data += written;
      size -= static_cast<std::size_t>(written);
    } else if (written < 0 && errno == EAGAIN) {
      wait_for_room(fd);
    } else if (!(written < 0 && errno == EINTR)) {
      fail("write");
    }
    written = ::write(fd, data, size);
  }
}

inline void write_all(int fd, const char* data, std::size_t size) {
  const ssize_t written = ::write(fd, data, size);
  if (written != static_cast<ssize_t>(size)) [[unlikely]] {
    write_rest(fd, data, size, written);
  }
}

void write_all(int fd, const std::string& bytes) { write_all(fd, bytes.data(), bytes.size()); }

// Writes the symbols of `size` bytes at `out` (room for three bytes each);
// returns the end of what it wrote.
char* put_utf8(char* out, const char* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    const Symbol& symbol = g_symbols[static_cast<unsigned char>(bytes[i])];
    std::memcpy(out, symbol.bytes, sizeof symbol.bytes);
    out += symbol.length;
  }
  return out;
}

std::string move_to(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

extern "C" void on_signal(int) {}
extern "C" void on_crash(int, siginfo_t*, void*) {}

volatile sig_atomic_t g_input = 0;

extern "C" void on_input(int) { g_input = 1; }

alignas(16) char g_alternate_stack[64 * 1024];

long long now_microseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}

struct Run {
  bool per_entry = false;
  int tty = -1;
  int listing = -1;
  int directory = -1;
  struct termios saved {};
  // The dispositions found at start of the signals changed, in that order.
  int changed_signals[kMaxChanged];
  struct sigaction saved_actions[kMaxChanged];
  int changed_count = 0;
  struct sigaction crash_action {};
  bool input_signalled = false;
  bool first_poll = true;
  long long last_read = 0;
  sigset_t found_mask;
  bool mask_changed = false;
  unsigned long long entries = 0;
  char path[kMaxStringLength + 1];  // the prefix: up to 32,749 bytes and a backslash
  std::size_t path_length = 0;
  char entry[2 * kMaxStringLength + 2 * kNameFieldLength + 2];
  char screen[sizeof kMoveToProgressRow + 3 * kScreenTextLength];  // the per-entry write
  char progress_row[kColumns + 1];                                 // what row 5 shows
  std::size_t progress_used = 0;  // its cells up to the last one any text reached

  // On a terminal: what the last frame left unsent, the time it went, and
  // whether the banner is still to go (it goes in the first frame).
  std::string queued;
  long long last_frame = 0;
  bool banner_due = true;
  bool changed = false;  // the progress row, since the last frame

  char block[kBlockSize];
  ssize_t block_count = 0;  // the bytes in `block`

  bool catch_signal(int signal_number, const struct sigaction& action);
  void catch_signals();
  void signal_input();
  void start(const char* name);
  int open_waiting(const char* name, int flags, struct stat* info);
  ssize_t read_block(off_t offset);
  void convert();
  void line_done(const char* line, std::size_t length);
  void frame_due(long long now);
  void send_frame();
  bool send_queued();
  std::string screen_changes();
  void finish();
};

// Reads the disposition first and leaves a signal ignored at start so.
bool Run::catch_signal(int signal_number, const struct sigaction& action) {
  struct sigaction found {};
  ::sigaction(signal_number, nullptr, &found);
  if (!(found.sa_flags & SA_SIGINFO) && found.sa_handler == SIG_IGN) return false;
  changed_signals[changed_count] = signal_number;
  saved_actions[changed_count] = found;
  ++changed_count;
  ::sigaction(signal_number, &action, nullptr);
  return true;
}

void Run::catch_signals() {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE)) {
    stack_t ours{};
    ours.ss_sp = g_alternate_stack;
    ours.ss_size = sizeof g_alternate_stack;
    ::sigaltstack(&ours, nullptr);
  }
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  for (const int signal_number : kRestartedSignals) sigaddset(&action.sa_mask, signal_number);
  for (const int signal_number : kNotRestartedSignals) sigaddset(&action.sa_mask, signal_number);
  action.sa_flags = SA_RESTART;
  action.sa_handler = on_signal;
  for (const int signal_number : kRestartedSignals) catch_signal(signal_number, action);
  action.sa_flags = 0;
  for (const int signal_number : kNotRestartedSignals) catch_signal(signal_number, action);
  action.sa_sigaction = on_crash;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  crash_action = action;
  for (const int signal_number : kCrashSignals) catch_signal(signal_number, action);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    catch_signal(signal_number, action);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  catch_signal(SIGXFSZ, ignore);
  catch_signal(SIGPIPE, ignore);
  sigset_t input;
  sigemptyset(&input);
  sigaddset(&input, SIGIO);
  mask_changed =
      ::sigprocmask(SIG_UNBLOCK, &input, &found_mask) == 0 && sigismember(&found_mask, SIGIO) == 1;
}

// Arms the terminal for signal-driven input, as tolvan does, unless SIGIO was
// ignored at start (then every poll reads).
void Run::signal_input() {
  bool caught = false;
  for (int i = 0; i < changed_count; ++i) caught = caught || changed_signals[i] == SIGIO;
  if (!caught) return;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  for (const int signal_number : kRestartedSignals) sigaddset(&action.sa_mask, signal_number);
  for (const int signal_number : kNotRestartedSignals) sigaddset(&action.sa_mask, signal_number);
  action.sa_handler = on_input;
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGIO, &action, nullptr);
  bool armed = ::fcntl(tty, F_SETOWN, ::getpid()) == 0;
  const int flags = armed ? ::fcntl(tty, F_GETFL) : -1;
  armed = flags >= 0 && ::fcntl(tty, F_SETFL, flags | O_ASYNC) == 0;
  if (!armed) ::sigaction(SIGIO, &crash_action, nullptr);
  input_signalled = armed;
}

void Run::start(const char* name) {
  catch_signals();
  std::memset(progress_row, ' ', sizeof progress_row);

  tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (tty >= 0) {
    signal_input();
    winsize size{};
    ::ioctl(tty, TIOCGWINSZ, &size);
    ::tcgetattr(tty, &saved);
    struct termios raw = saved;
    raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | INPCK);
    raw.c_oflag &= ~OPOST;
    raw.c_lflag &= ~(ECHO | ECHONL | ICANON | IEXTEN);
    raw.c_lflag |= ISIG | NOFLSH;
    raw.c_cflag &= ~(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VINTR] = _POSIX_VDISABLE;
    raw.c_cc[VSUSP] = _POSIX_VDISABLE;
    raw.c_cc[VQUIT] = 0x1C;
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(tty, TCSANOW, &raw);
    write_all(tty, kTakeOver, sizeof kTakeOver - 1);
    std::string clear;
    for (int row = 1; row <= kRows; ++row) clear += move_to(row, 1) + std::string(kColumns, ' ');
    if (per_entry) {
      write_all(tty, clear);
      write_all(tty, move_to(1, 1) + kBanner);
      banner_due = false;
    } else {
      // The clear is tolvan's first frame: sent without waiting.
      queued.reserve(4096);
      queued = clear;
      last_frame = now_microseconds();
      send_queued();
    }
  }

  // The existence test and the letter-case check of the open.
  struct stat info;
  if (::lstat(name, &info) != 0 || ::stat(name, &info) != 0 || !S_ISREG(info.st_mode) ||
      ::lstat(name, &info) != 0) {
    fail("listing");
  }
  struct stat listing_info;
  listing = open_waiting(name, O_RDONLY, &listing_info);
  if (!S_ISREG(listing_info.st_mode)) fail("listing is no regular file");
  block_count = read_block(0);

  struct stat directory_info;
  directory = open_waiting("FILES.DIR", O_WRONLY | O_CREAT | O_TRUNC, &directory_info);
  if (directory_info.st_dev == listing_info.st_dev &&
      directory_info.st_ino == listing_info.st_ino) {
    fail("FILES.DIR is the listing");
  }
  if (S_ISREG(directory_info.st_mode)) {
    if (::flock(directory, LOCK_EX | LOCK_NB) != 0) fail("flock");
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(directory, F_OFD_SETLK, &whole) != 0) fail("F_OFD_SETLK");
  }
}

// Opens without waiting (a FIFO would hold the open), then makes the reads
// and writes wait, and reads the status of what opened.
int Run::open_waiting(const char* name, int flags, struct stat* info) {
  const int fd = ::open(name, flags | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) fail("open");
  const int status_flags = ::fcntl(fd, F_GETFL);
  if (status_flags < 0 || ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) != 0) fail("fcntl");
  if (::fstat(fd, info) != 0) fail("fstat");
  return fd;
}

ssize_t Run::read_block(off_t offset) {
  const ssize_t count = ::pread(listing, block, kBlockSize, offset);
  if (count < 0) fail("pread");
  return count;
}

// The first CR or LF among the bytes from `next` to `end`, or null.
const char* find_cr_or_lf(const char* next, const char* end) {
  const char* lf = static_cast<const char*>(std::memchr(next, kLf, end - next));
  const char* cr = static_cast<const char*>(std::memchr(next, kCr, (lf ? lf : end) - next));
  return cr ? cr : lf;
}

void Run::convert() {
  static char line[kMaxStringLength];
  std::size_t length = 0;
  bool after_cr = false;  // a CR ended the last line; an LF next belongs to it
  // As tolvan's: decided by the first CR or LF; after an LF first (Unix
  // text) LF ends a line too, after a CR first it is data.
  enum class LineEnds { kUndecided, kDos, kUnix } line_ends = LineEnds::kUndecided;
  off_t offset = 0;
  // The first block was read at the open.
  for (ssize_t count = block_count; count != 0; count = read_block(offset)) {
    offset += count;
    const char* next = block;
    const char* const end = block + count;
    if (after_cr && *next == kLf) ++next;
    after_cr = false;
    while (next != end) {
      const char* line_end = line_ends == LineEnds::kDos
                                 ? static_cast<const char*>(std::memchr(next, kCr, end - next))
                                 : find_cr_or_lf(next, end);
      const char* stop = line_end ? line_end : end;
      const char* ctrl_z = static_cast<const char*>(std::memchr(next, kCtrlZ, stop - next));
      if (ctrl_z) stop = ctrl_z;
      const auto part = static_cast<std::size_t>(stop - next);
      if (length + part > kMaxStringLength) fail("line too long");
      std::memcpy(line + length, next, part);
      length += part;
      if (ctrl_z) {
        if (length > 0) line_done(line, length);
        return;
      }
      if (!line_end) break;
      line_done(line, length);
      length = 0;
      next = line_end + 1;
      if (*line_end == kLf) {
        line_ends = LineEnds::kUnix;
        continue;
      }
      if (line_ends == LineEnds::kUndecided) line_ends = LineEnds::kDos;
      if (next == end) {
        after_cr = true;
      } else if (*next == kLf) {
        ++next;
      }
    }
  }
  if (length > 0) line_done(line, length);
}

void Run::line_done(const char* line, std::size_t length) {
  if (length > 0 && line[0] == '@') {
    path_length = length - 1;
    std::memcpy(path, line + 1, path_length);
    if (path_length == 0 || path[path_length - 1] != '\\') path[path_length++] = '\\';
  } else {
    char name[kNameFieldLength];
    std::size_t name_length = 0;
    for (std::size_t i = 0; i < length && i < kNameFieldLength; ++i) {
      if (line[i] != ' ') name[name_length++] = line[i];
    }
    std::size_t from = kNameFieldLength - 1;
    while (from < length && line[from] == ' ') ++from;
    char* out = entry;
    std::memcpy(out, path, path_length);
    out += path_length;
    std::memcpy(out, name, name_length);
    out += name_length;
    *out++ = ' ';
    std::memcpy(out, name, name_length);
    out += name_length;
    *out++ = ' ';
    if (from < length) {
      std::memcpy(out, line + from, length - from);
      out += length - from;
    }
    const auto entry_length = static_cast<std::size_t>(out - entry);
    write_all(directory, entry, entry_length);
    write_all(directory, "\r\n", 2);
    ++entries;
    if (entry_length > kMaxStringLength) fail("entry too long to show");
    const std::size_t shown = entry_length < kScreenTextLength ? entry_length : kScreenTextLength;
    if (tty >= 0 && per_entry) {
      std::memcpy(screen, kMoveToProgressRow, sizeof kMoveToProgressRow - 1);
      const char* end = put_utf8(screen + sizeof kMoveToProgressRow - 1, entry, shown);
      write_all(tty, screen, static_cast<std::size_t>(end - screen));
    } else {
      std::memcpy(progress_row, entry, shown);
      if (shown > progress_used) progress_used = shown;
      changed = true;
    }
  }
  if (tty < 0) return;
  // The poll after the line: a frame when one is due, and the keyboard.
  const long long now = per_entry ? 0 : now_microseconds();
  if (changed || !queued.empty()) frame_due(now);
  if (per_entry || !input_signalled || g_input || first_poll ||
      now - last_read >= kFrameMicroseconds) {
    // Cleared before the read: a key that comes after it signals again.
    first_poll = false;
    g_input = 0;
    last_read = now;
    char key;
    if (::read(tty, &key, 1) == 1 && key == kEsc) _exit(0);
  }
}

// A frame at most every 1/60 s, as tolvan's.
inline void Run::frame_due(long long now) {
  if (now - last_frame < kFrameMicroseconds) return;
  last_frame = now;
  [[unlikely]] send_frame();
}

// Sends what the last frame left and, once that is gone, a new frame (the
// screen's rows that changed since the start, whole), as tolvan does: what
// the terminal does not take waits for the next frame time.
void Run::send_frame() {
  if (!send_queued()) return;
  queued = screen_changes();
  changed = false;
  send_queued();
}

// Writes what is queued without waiting; true once none is left.
bool Run::send_queued() {
  if (queued.empty()) return true;
  const ssize_t written = ::write(tty, queued.data(), queued.size());
  if (written > 0) {
    queued.erase(0, static_cast<std::size_t>(written));
  } else if (!(written < 0 && (errno == EAGAIN || errno == EINTR))) {
    fail("write");
  }
  return queued.empty();
}

// The banner the first time, and the progress row.
std::string Run::screen_changes() {
  std::string out;
  if (banner_due) {
    out += move_to(1, 1) + kBanner;
    banner_due = false;
  }
  if (progress_used > 0) {
    char shown_row[3 * kColumns];
    out += kMoveToProgressRow;
    out.append(shown_row, put_utf8(shown_row, progress_row, progress_used));
  }
  return out;
}

void Run::finish() {
  if (::close(directory) != 0) fail("close FILES.DIR");
  ::close(listing);
  // The summary rows follow the progress row, or the banner's blank row.
  const int row = entries > 0 ? 6 : 3;
  const std::string count = " " + std::to_string(entries) + " ";
  std::string summary = move_to(row, 1) + count + kSummary + move_to(row + 1, 1) + "Done.";
  if (tty >= 0) {
    // The end in one write that waits for room, as tolvan's screen is made
    // whole at the end: what the last frame left, the rows since, the summary.
    if (!per_entry) {
      const std::string changes = screen_changes();
      queued += changes;
    }
    queued += summary;
    write_all(tty, queued);
    ::tcsetattr(tty, TCSANOW, &saved);
    write_all(tty, "\x1b[0m\x1b[?7h\x1b[r" + move_to(row + 2, 1) + "\x1b[?25h");
    ::close(tty);
  } else {
    std::string rows = std::string(kBanner) + "\n\n";
    if (entries > 0) {
      std::size_t used = kColumns;
      while (used > 0 && progress_row[used - 1] == ' ') --used;
      rows += "\n\n";
      char shown_row[3 * kColumns];
      rows.append(shown_row, put_utf8(shown_row, progress_row, used));
      rows += "\n";
    }
    rows += count + kSummary + "\nDone.\n";
    // As tolvan: the rows (less than a pipe takes at once) go out once
    // standard error has room.
    pollfd room{STDERR_FILENO, POLLOUT, 0};
    const timespec no_wait{};
    ::ppoll(&room, 1, &no_wait, nullptr);
    write_all(STDERR_FILENO, rows);
  }
  for (int i = changed_count - 1; i >= 0; --i) {
    ::sigaction(changed_signals[i], &saved_actions[i], nullptr);
  }
  if (mask_changed) {
    sigset_t input;
    sigemptyset(&input);
    sigaddset(&input, SIGIO);
    ::sigprocmask(SIG_BLOCK, &input, nullptr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool per_entry = argc == 3 && std::strcmp(argv[1], "--per-entry") == 0;
  if (argc != 2 && !per_entry) {
    std::fprintf(stderr, "usage: floor [--per-entry] LISTING\n");
    return 2;
  }
  make_symbols();
  static Run run;
  run.per_entry = per_entry;
  run.start(argv[argc - 1]);
  run.convert();
  run.finish();
  return 0;
}
