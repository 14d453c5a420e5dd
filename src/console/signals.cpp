#include "console/signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

#include "console/give_back.h"
#include "runtime/host_file.h"

namespace tolvan::signals {
namespace {

// Every flag a handler sets, as bits of one word (see Pending), and the
// first termination signal's number above them: a handler sets its bit with
// one fetch_or, the main flow reads them all with one load and clears a bit
// with one fetch_and.
std::atomic<unsigned> g_pending{0};
static_assert(std::atomic<unsigned>::is_always_lock_free, "a handler's flags must be lock-free");

constexpr unsigned kSignalShift = 8;
static_assert(kAllPending < (1u << kSignalShift), "the flags stay below the signal's number");

// The termination flag and the signal's number in one step: the first one
// stays.
void set_termination(int signal_number) {
  unsigned seen = g_pending.load();
  while (!(seen & kTermination) &&
         !g_pending.compare_exchange_weak(
             seen, seen | kTermination | (static_cast<unsigned>(signal_number) << kSignalShift))) {
  }
}

// The give-back target: g_give_back_fd is set once the rest is in place and
// is -1 while there is nothing to give back.
std::atomic<int> g_give_back_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "a handler's target must be lock-free");
struct termios g_give_back_mode {};
const char* g_give_back_bytes = nullptr;
std::size_t g_give_back_length = 0;
// The terminal's input signalling to disarm (GiveBack's file_flags, owner).
std::atomic<int> g_give_back_file_flags{-1};
std::atomic<int> g_give_back_owner{0};

constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGXCPU};
// Faults: the fault itself happens again when the handler returns, unless a
// process sent the signal.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
// Every other signal whose default action ends the process on this host and
// that the run has no use for; each gives the terminal back before it ends
// the process. One that the host ignores by default (SIGIO on the BSDs and
// macOS, SIGINFO, SIGWINCH, SIGURG) is never among them: the crash path would
// re-raise a signal that does nothing, and the run go on with the terminal
// given back. The real-time signals join them at run time (their range is
// the C library's to say).
constexpr int kFatalSignals[] = {
    SIGABRT,   SIGSYS, SIGTRAP, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
#if TOLVAN_HAVE_FATAL_SIGIO
    SIGIO,
#endif
#if TOLVAN_HAVE_SIGPWR
    SIGPWR,
#endif
#if TOLVAN_HAVE_SIGSTKFLT
    SIGSTKFLT,
#endif
#if TOLVAN_HAVE_SIGLOST
    SIGLOST,
#endif
#if TOLVAN_HAVE_SIGEMT
    SIGEMT,
#endif
};
// The dispositions found at start, of every signal the program changed, and
// the mask.
struct ChangedSignal {
  int signal_number;
  struct sigaction found;
};
// Room for every signal the host defines: FreeBSD's NSIG counts only the old
// signals, while its real-time ones run to 126.
constexpr int kMaxChangedSignals = NSIG > 128 ? NSIG : 128;
ChangedSignal g_changed[kMaxChangedSignals];
int g_changed_count = 0;
sigset_t g_found_mask;
bool g_mask_changed = false;
// The stop handler's own action, put back after each stop; the crash
// handler's, for SIGIO when it does not watch input.
struct sigaction g_stop_action {};
struct sigaction g_crash_action {};

// Room for the crash handler when the fault is a stack overflow.
alignas(16) char g_alternate_stack[64 * 1024];

// A flag is looked at before it is taken: the poll looks at every line, and
// a plain load costs less than a read-modify-write.
bool take(unsigned bit) {
  return (g_pending.load(std::memory_order_relaxed) & bit) != 0 &&
         (g_pending.fetch_and(~bit) & bit) != 0;
}

// Keeps errno for the code a handler cut short.
class SavedErrno {
 public:
  SavedErrno() : saved_(errno) {}
  ~SavedErrno() { errno = saved_; }
  SavedErrno(const SavedErrno&) = delete;
  SavedErrno& operator=(const SavedErrno&) = delete;

 private:
  int saved_;
};

extern "C" void on_break_key(int) {
  const SavedErrno saved;
  g_pending.fetch_or(kBreakKey);
}

extern "C" void on_termination(int signal_number) {
  const SavedErrno saved;
  set_termination(signal_number);
}

extern "C" void on_continue(int) {
  const SavedErrno saved;
  // A stop due and not yet made is cancelled, as the kernel discards a stop
  // signal not yet acted on: made after this, it would never be continued.
  unsigned seen = g_pending.load();
  while (!g_pending.compare_exchange_weak(seen, (seen & ~kStop) | kContinue)) {
  }
}

extern "C" void on_resize(int) {
  const SavedErrno saved;
  g_pending.fetch_or(kResize);
}

// Any SIGIO of the terminal may mean input: a notice of room to write can
// stand for a key's notice merged into it.
extern "C" void on_input(int) {
  const SavedErrno saved;
  g_pending.fetch_or(kInput);
}

// Raises SIGTSTP (held back: it must be blocked), then takes the stop: when
// a continue cleared it first, the stop just raised is discarded again. One
// that comes after the raise makes the kernel discard the stop itself. So
// the stop stands exactly when no continue has come since it was due.
void raise_stop_unless_continued() {
  ::raise(SIGTSTP);
  if (take(kStop)) return;
  // Ignoring a signal discards it when it waits.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGTSTP, &ignore, nullptr);
}

// Stops the process as SIGTSTP at its default action does (the shell sees
// the usual stop), unless a continue cancelled the stop that is due.
// Returns once continued, or at once when cancelled.
void stop_unless_continued() {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigset_t stop;
  sigset_t before;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  ::sigprocmask(SIG_BLOCK, &stop, &before);
  // SIGTSTP held back, and a continue held back meanwhile (inside a
  // handler) let in first.
  sigset_t open = before;
  sigaddset(&open, SIGTSTP);
  sigdelset(&open, SIGCONT);
  ::sigprocmask(SIG_SETMASK, &open, nullptr);
  ::sigaction(SIGTSTP, &default_action, nullptr);
  raise_stop_unless_continued();
  sigdelset(&open, SIGTSTP);
  ::sigprocmask(SIG_SETMASK, &open, nullptr);  // the process stops here
  ::sigprocmask(SIG_BLOCK, &stop, nullptr);
  ::sigaction(SIGTSTP, &g_stop_action, nullptr);
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  // Taken over again even without a SIGCONT: a process group that no shell
  // controls is not stopped at all.
  g_pending.fetch_or(kContinue);
}

extern "C" void on_stop(int) {
  const SavedErrno saved;
  // With a terminal, the console makes the stop once the screen is out.
  g_pending.fetch_or(kStop);
  if (g_give_back_fd.load() >= 0) return;
  stop_unless_continued();
}

bool is_fault(int signal_number) {
  for (const int fault : kFaultSignals) {
    if (fault == signal_number) return true;
  }
  return false;
}

extern "C" void on_crash(int signal_number, siginfo_t* info, void*) {
  const SavedErrno saved;
  const int fd = g_give_back_fd.load();
  if (fd >= 0 && terminal_in_foreground(fd)) {
    const std::string_view bytes(g_give_back_bytes, g_give_back_length);
    give_back_terminal(fd, {&g_give_back_mode,
                            {},
                            {},
                            bytes,
                            bytes,
                            g_give_back_file_flags.load(),
                            g_give_back_owner.load()});
  }
  // The disposition from before the program's: the default (or, in a
  // sanitizer build, the sanitizer's handler).
  for (int i = 0; i < g_changed_count; ++i) {
    if (g_changed[i].signal_number == signal_number) {
      ::sigaction(signal_number, &g_changed[i].found, nullptr);
    }
  }
  // A fault happens again when the handler returns; any other signal is sent
  // again, and comes once the handler has returned.
  if (!is_fault(signal_number) || info == nullptr || info->si_code <= 0) ::raise(signal_number);
}

// Remembers the disposition of `signal_number` for restore_signals; false,
// remembering nothing, when the signal is ignored (it then stays so).
bool keep_found(int signal_number) {
  struct sigaction found {};
  ::sigaction(signal_number, nullptr, &found);
  if (!(found.sa_flags & SA_SIGINFO) && found.sa_handler == SIG_IGN) return false;
  if (g_changed_count == kMaxChangedSignals) return false;
  g_changed[g_changed_count] = {signal_number, found};
  ++g_changed_count;
  return true;
}

void catch_signal(int signal_number, const struct sigaction& action) {
  if (keep_found(signal_number)) ::sigaction(signal_number, &action, nullptr);
}

void use_alternate_stack() {
  stack_t current{};
  // One that is set already (a sanitizer's) serves as well.
  if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
  stack_t ours{};
  ours.ss_sp = g_alternate_stack;
  ours.ss_size = sizeof g_alternate_stack;
  ::sigaltstack(&ours, nullptr);
}

// Whether a wait that lets in `let_in` must end.
bool must_end_wait(unsigned let_in) { return (g_pending.load() & (kTermination | let_in)) != 0; }

}  // namespace

void catch_signals() {
  if (g_changed_count > 0) return;  // caught already
  g_pending.store(0);
  use_alternate_stack();

  // Every handler runs with the other flag-setting signals blocked.
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGQUIT);
  for (const int signal_number : kTerminationSignals) sigaddset(&action.sa_mask, signal_number);
  sigaddset(&action.sa_mask, SIGTSTP);
  sigaddset(&action.sa_mask, SIGCONT);
  sigaddset(&action.sa_mask, SIGWINCH);
  // File calls go on after a flag is set (every host call is made again
  // when interrupted); the waits are polls, which a signal always ends.
  action.sa_flags = SA_RESTART;

  action.sa_handler = on_continue;
  catch_signal(SIGCONT, action);
  action.sa_handler = on_resize;
  catch_signal(SIGWINCH, action);
  action.sa_handler = on_stop;
  g_stop_action = action;
  catch_signal(SIGTSTP, action);
  // Not restarted: a write that waits in the host (into a full pipe on
  // standard error) ends on them.
  action.sa_flags = 0;
  action.sa_handler = on_break_key;
  catch_signal(SIGQUIT, action);
  action.sa_handler = on_termination;
  for (const int signal_number : kTerminationSignals) catch_signal(signal_number, action);

  action.sa_sigaction = on_crash;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  g_crash_action = action;
  for (const int signal_number : kFaultSignals) catch_signal(signal_number, action);
  for (const int signal_number : kFatalSignals) catch_signal(signal_number, action);
#if TOLVAN_HAVE_SIGRTMIN  // macOS has no real-time signals
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    catch_signal(signal_number, action);
  }
#endif
#if !TOLVAN_HAVE_FATAL_SIGIO
  // Ignored by default here: left as it is until the terminal is armed.
  keep_found(SIGIO);
#endif

  // A write past a file-size limit fails (a full disk), and one to a pipe
  // whose reader has left fails too (68), instead of ending the run.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  catch_signal(SIGXFSZ, ignore);
  catch_signal(SIGPIPE, ignore);

  // Keys are signalled by SIGIO: one blocked by whoever started the run
  // would leave them to the poll's slower look.
  sigset_t input;
  sigemptyset(&input);
  sigaddset(&input, SIGIO);
  g_mask_changed = ::sigprocmask(SIG_UNBLOCK, &input, &g_found_mask) == 0 &&
                   sigismember(&g_found_mask, SIGIO) == 1;
}

void restore_signals() {
  // A stop still due is made at the disposition found at start: raised
  // while the handlers can still cancel it, and let in once they are gone.
  sigset_t stop;
  sigset_t before;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  ::sigprocmask(SIG_BLOCK, &stop, &before);
  if (g_pending.load() & kStop) raise_stop_unless_continued();
  for (int i = g_changed_count - 1; i >= 0; --i) {
    ::sigaction(g_changed[i].signal_number, &g_changed[i].found, nullptr);
  }
  g_changed_count = 0;
  if (g_mask_changed) {
    // Only SIGIO is changed back: the rest of the mask is the main flow's.
    sigaddset(&before, SIGIO);
    g_mask_changed = false;
  }
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

bool caught(int signal_number) {
  for (int i = 0; i < g_changed_count; ++i) {
    if (g_changed[i].signal_number == signal_number) return true;
  }
  return false;
}

bool watch_input() {
  // Ignored at start, it stays so; the poll then reads at every look.
  if (!caught(SIGIO)) return false;
  struct sigaction action = g_stop_action;
  action.sa_handler = on_input;
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGIO, &action, nullptr);
  return true;
}

void unwatch_input() {
  for (int i = 0; i < g_changed_count; ++i) {
    if (g_changed[i].signal_number != SIGIO) continue;
    ::sigaction(SIGIO, TOLVAN_HAVE_FATAL_SIGIO ? &g_crash_action : &g_changed[i].found, nullptr);
  }
}

bool treated_as_fatal(int signal_number) {
  if (is_fault(signal_number)) return true;
  for (const int fatal : kFatalSignals) {
    if (fatal == signal_number) return true;
  }
#if TOLVAN_HAVE_SIGRTMIN
  if (signal_number >= SIGRTMIN && signal_number <= SIGRTMAX) return true;
#endif
  return false;
}

unsigned pending() { return g_pending.load(std::memory_order_relaxed) & kAllPending; }
int termination_signal() { return static_cast<int>(g_pending.load() >> kSignalShift); }
void note_hang_up() {
  if (caught(SIGHUP)) set_termination(SIGHUP);
}
bool break_key_pending() { return (g_pending.load() & kBreakKey) != 0; }
bool take_break_key() { return take(kBreakKey); }
bool take_stop() { return take(kStop); }
bool take_continued() { return take(kContinue); }
bool take_input_notice() { return take(kInput); }
bool take_resized() { return take(kResize); }

void set_give_back(int fd, const struct termios& mode, std::string_view bytes) {
  g_give_back_fd.store(-1);
  g_give_back_mode = mode;
  g_give_back_bytes = bytes.data();
  g_give_back_length = bytes.size();
  // The rest is in place before a handler can see the descriptor.
  g_give_back_fd.store(fd);
}

void set_give_back_input(int file_flags, int owner) {
  g_give_back_owner.store(owner);
  g_give_back_file_flags.store(file_flags);
}

void clear_give_back() {
  g_give_back_fd.store(-1);
  g_give_back_file_flags.store(-1);
}

void make_due_stop() { stop_unless_continued(); }

bool wait_writable_letting_in(int fd, unsigned let_in) {
  sigset_t letting_in;
  sigset_t before;
  sigemptyset(&letting_in);
  for (const int signal_number : kTerminationSignals) sigaddset(&letting_in, signal_number);
  if (let_in & kBreakKey) sigaddset(&letting_in, SIGQUIT);
  if (let_in & kStop) sigaddset(&letting_in, SIGTSTP);
  if (let_in & kContinue) sigaddset(&letting_in, SIGCONT);
  if (let_in & kResize) sigaddset(&letting_in, SIGWINCH);
  // Blocked while the flags are read and let in only inside the wait, so
  // that none comes in between and goes unseen.
  ::sigprocmask(SIG_BLOCK, &letting_in, &before);
  if (!must_end_wait(let_in)) host::wait_ready(fd, host::Readiness::kWritable, -1, &before);
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  return !must_end_wait(let_in);
}

}  // namespace tolvan::signals
