// Signals: every signal handler of the program and every piece of state a
// handler touches, private to this unit behind the functions below. The main
// flow (the console) reads and clears the flags; a handler only sets them, or
// does async-signal-safe work (write, poll, tcsetattr, tcflush, sigaction,
// sigprocmask, raise), saving and restoring errno.
//
// clang-format off
// | state                   | set by                                   | cleared by                           |
// |-------------------------|------------------------------------------|--------------------------------------|
// | kBreakKey               | SIGQUIT (the quit character Ctrl+\)      | take_break_key, when acted on        |
// | kTermination, signal no.| SIGINT, SIGTERM, SIGHUP, SIGXCPU (first) | catch_signals only: read at exit     |
// |                         | note_hang_up (main flow), as SIGHUP      |                                      |
// | kStop                   | SIGTSTP                                  | the stop made (make_due_stop,        |
// |                         |                                          | restore_signals); SIGCONT's handler  |
// | kContinue               | SIGCONT; a stop made or cancelled        | take_continued, at the take-over     |
// | kInput                  | SIGIO (any: input, or room to write)     | take_input_notice, before a read     |
// | kResize                 | SIGWINCH                                 | take_resized, when the size is read  |
// | give-back target        | set_give_back, set_give_back_input       | clear_give_back (main flow)          |
// | (fd, mode, bytes; input | (main flow)                              |                                      |
// | flags and owner)        |                                          |                                      |
// | dispositions, the mask  | catch_signals (main flow)                | restore_signals (main flow)          |
// clang-format on
//
// The flags are bits of one lock-free atomic word, the first termination
// signal's number above them: a handler sets its bit with one fetch_or (a
// compare-exchange for the number and for SIGCONT, which clears the stop in
// the same step), the main flow reads every flag with one load and clears
// one with one fetch_and, so nothing tears and no bit is lost. The handlers
// read the give-back target (a crash gives the terminal back from its
// handler, through the give-back unit; SIGTSTP with no target stops at once)
// and the dispositions (a crash puts the one found at start back before it
// dies).
//
// What is caught, each unless it was ignored when the program started (it
// then stays ignored, as under nohup or in a script's background job):
// - SIGQUIT is the break key; SIGINT, SIGTERM, SIGHUP and SIGXCPU are the
//   termination signals. Neither restarts a host call it cuts short.
// - SIGTSTP marks a stop due, which the console makes at its next operation
//   or wait (with no terminal the handler stops at once); SIGCONT marks the
//   terminal to be taken over again; SIGWINCH marks a repaint; SIGIO, when the
//   console arms the terminal for it, marks that a key may be waiting. SIGIO
//   is unblocked for the run when the inherited mask blocked it.
// - A crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP), and
//   every other signal whose default action ends the process (SIGUSR1,
//   SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO when not in use, SIGPWR,
//   SIGSTKFLT, the real-time signals, ...), gives the terminal back (its mode,
//   then the give-back bytes) and ends the process as the signal would have.
// - SIGXFSZ and SIGPIPE are ignored, so that a write past a file-size limit
//   fails with EFBIG (a full disk) and one into a pipe whose reader has left
//   fails with EPIPE, instead of killing the run.
#pragma once

#include <termios.h>

#include <string_view>

namespace tolvan::signals {

// The flags the handlers set, as bits of the one word pending() reads.
enum Pending : unsigned {
  kBreakKey = 1u << 0,     // SIGQUIT: the break key
  kStop = 1u << 1,         // SIGTSTP: a stop due (with a terminal)
  kContinue = 1u << 2,     // SIGCONT, or a stop made or cancelled: take the terminal over again
  kResize = 1u << 3,       // SIGWINCH: repaint
  kInput = 1u << 4,        // SIGIO: a key may be waiting
  kTermination = 1u << 5,  // SIGINT, SIGTERM, SIGHUP, SIGXCPU, or a hang-up as SIGHUP
  kAllPending = (1u << 6) - 1,
};

// Every flag at once (the bits of Pending); the first termination signal's
// number is termination_signal's.
unsigned pending();

// Installs the handlers described above and clears every flag; unblocks
// SIGIO when the inherited mask blocks it. Doing it twice does nothing.
// Nothing else here needs it first: before it, and after restore_signals,
// every flag stays clear.
void catch_signals();
// Puts back the dispositions and the mask catch_signals found, then makes a
// stop still due (one no continue cancelled) as the signal's own action.
// Signals that come after this act as they would have without the
// program's handlers.
void restore_signals();
// Whether `signal_number` is caught (false when it was ignored at start).
bool caught(int signal_number);
// SIGIO's handler marks input notices from here on (the terminal is armed to
// send it); false, leaving it as it was, when SIGIO is not caught.
bool watch_input();
// SIGIO is as it was before watch_input (arming the terminal failed): the
// crash handler's where its default ends the process, else as found.
void unwatch_input();
// Whether a caught `signal_number` takes the crash path: a fault, or a signal
// whose default action ends the process on this host and that the run has
// no use for.
bool treated_as_fatal(int signal_number);

// The first termination signal since catch_signals; 0 when none.
int termination_signal();
// A hang-up seen on the terminal is SIGHUP's termination, when SIGHUP is
// caught and no termination has come yet: the kernel's SIGHUP follows it, a
// moment later (a hung-up terminal's reads end before the signal is sent).
void note_hang_up();
bool break_key_pending();
// True, clearing it, when the break key has come since it was last taken.
bool take_break_key();
// A stop is due from SIGTSTP until it is made; a SIGCONT that comes first
// cancels it, as the kernel discards a stop signal not yet acted on.
bool take_stop();
bool take_continued();
bool take_input_notice();
bool take_resized();

// What a crash (or a SIGTSTP's stop while nothing was handed over) gives
// back: the terminal `fd` its `mode`, then `bytes` (which must outlive the
// run). While a target is set, SIGTSTP only marks a stop due.
void set_give_back(int fd, const struct termios& mode, std::string_view bytes);
// The terminal's file status flags without O_ASYNC and the owner found
// before it was armed to signal input, which a crash's give-back puts back
// first (see GiveBack); until clear_give_back.
void set_give_back_input(int file_flags, int owner);
void clear_give_back();

// Makes the stop that is due: stops the process as SIGTSTP at its default
// action does (the shell sees the usual stop) and returns once it is
// continued; returns at once when a continue has cancelled it meanwhile.
// Either way kContinue is set: the terminal was given back.
void make_due_stop();

// The signals a wait lets in besides the termination signals, which every
// wait lets in: a set of the flags' own bits (Pending).
enum LetIn : unsigned {
  kLetInTerminationOnly = 0,
  kLetInBreakKey = kBreakKey,          // SIGQUIT
  kLetInStop = kStop,                  // SIGTSTP
  kLetInScreen = kContinue | kResize,  // SIGCONT and SIGWINCH: the terminal wants a repaint
};

// Waits until `fd` has room for a write (or a write would fail at once).
// False, at once or as soon as one comes, when a termination signal, or a
// signal `let_in` names, is pending: the signals are let in only inside the
// wait, so that none comes unseen between the look at the flags and the
// wait. A failed wait answers true: the write that follows tells.
bool wait_writable_letting_in(int fd, unsigned let_in);

}  // namespace tolvan::signals
