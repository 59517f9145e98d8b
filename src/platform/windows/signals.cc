#include "platform/signals.h"

#include <windows.h>

#include <atomic>
#include <cstdio>

#include "platform/windows/gone_reader.h"
#include "platform/windows/waiting.h"

namespace platform {
namespace {

// The console calls the handler on a thread of its own, so what it shares
// with the holding thread is atomic: the handler records the event before it
// looks at the depth, and the hold's end clears the depth before it looks at
// the event, so that one of the two always sees the other.
std::atomic<int> depth{0};
std::atomic<bool> pending{false};
std::atomic<bool> to_the_end{false};  // the change is being made: an event ends nothing

// Set with `pending`, so that a wait ends as the event comes, not at its
// next look.
HANDLE arrived() {
  static const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  return event;
}

BOOL WINAPI on_console_event(DWORD) {
  pending = true;
  SetEvent(arrived());
  if (depth == 0) return FALSE;  // not held: the default handler ends the process
  // Held: the holding thread ends the process once the hold ends. For a
  // closed console the system ends the process when this returns, so wait.
  for (;;) Sleep(INFINITE);
}

// Sleeps `ms` milliseconds unless a console event comes first: true if it did.
bool interrupted_within(int ms) {
  if (pending) return true;
  if (arrived() == nullptr) {
    Sleep(static_cast<DWORD>(ms));
  } else {
    WaitForSingleObject(arrived(), static_cast<DWORD>(ms));
  }
  return pending;
}

}  // namespace

// Ctrl-C, Ctrl-Break and the console's closing wait until the hold ends.
SignalHold::SignalHold() {
  depth.fetch_add(1);
  static const bool installed = (arrived(), SetConsoleCtrlHandler(on_console_event, TRUE) != 0);
  (void)installed;
}

// Once the change is being made the last hold stays to the run's end
// (end_of_run), so that the handler keeps holding the console's events.
SignalHold::~SignalHold() {
  if (to_the_end && depth == 1) return;
  if (depth.fetch_sub(1) != 1) return;
  if (pending) ExitProcess(STATUS_CONTROL_C_EXIT);
}

void hold_to_the_end() {
  if (depth > 0) to_the_end = true;
}

// The hold stays: the process ends right after, with 0.
bool end_of_run() {
  if (!to_the_end || !pending.exchange(false)) return false;
  std::fputs("heroform: interrupted after the change was made; the change is complete\n", stderr);
  return true;
}

// Within a hold a console event only marks itself pending; the wait sees
// the mark, and the hold's end ends the process once the waiter unwound.
bool pause_unless_ending(int ms) { return !interrupted_within(ms); }

void end_unless_held_for_gone_reader() {
  if (depth == 0) ExitProcess(kReaderGoneStatus);
}

void pause_for_others(int ms) {
  if (!interrupted_within(ms)) return;
  if (depth == 1) ExitProcess(STATUS_CONTROL_C_EXIT);
  // Kept for the outer hold's end: the wait takes its time still, rather
  // than turning into a loop that never sleeps.
  Sleep(static_cast<DWORD>(ms));
}

}  // namespace platform
