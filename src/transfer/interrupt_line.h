// The line a run that showed the progress meter leaves when a signal from the
// terminal, the session or a supervisor ends it (SIGINT, SIGTERM, SIGHUP): the
// meter's row is erased and one line says what the run kept, then the signal
// takes its default course, so the parent still sees a death by that signal.
// A handler may only write bytes it already has: everything it prints is made
// ready before the handlers are installed, and it only reads flags to choose.
#pragma once

#include <array>
#include <csignal>
#include <string>
#include <string_view>

// One note for each state the run can be in; `state` picks the one printed.
using InterruptNotes = std::array<std::string, 3>;

// Installs the handlers, writing to `fd`; a signal the process ignores stays
// ignored. The notes must not change while the handlers are installed.
void armInterruptLine(int fd, const InterruptNotes& notes, const volatile std::sig_atomic_t* state);

// The bytes that erase the meter's row as it stands now; empty when nothing is
// drawn. Longer erases are cut to what the handler keeps.
void setInterruptErase(std::string_view erase);

// Gives the signals back the actions they had before.
void disarmInterruptLine();
