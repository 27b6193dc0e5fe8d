// Stopping a run: Ctrl-C (SIGINT) and SIGTERM, which render farm managers send, cancel it at
// any stage and leave no file behind; the exit is 130 or 143.
//
// Two ways, by stage. While the module renders or works its eyedroppers, the host hands the
// flag to the module through report_progress and the run unwinds normally, sending the
// releases a host sends when it gives up on a frame (a PollingStage is alive then). In every
// other stage, reading and encoding inside the image library included, nothing would look at
// the flag, so the handler itself removes the registered temporary files and ends the process
// at once, with async-signal-safe calls only. SIGXFSZ and SIGPIPE are ignored, so that a write
// over the file size limit or into a closed pipe fails and is reported like any other.
//
// The image library runs threads of its own, and a signal may land on any of them, so the
// sections that must not be cut short (making and registering a temporary file, renaming the
// outputs into place) are marked with a flag the handler reads rather than a signal mask.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>

namespace huesift_app {

// Installs the handlers (once; later calls do nothing).
void install_signal_handlers();

// Standard error as it was when the handlers were installed, for the program's own lines while
// another thread has a library's complaints silenced (descriptor 2 pointed elsewhere).
int message_fd();

// Set by SIGINT or SIGTERM.
const std::atomic<bool>& interrupt_flag();
bool interrupted();
// 130 after SIGINT, 143 after SIGTERM.
int cancel_exit_code();
// Throws the AppError of a cancelled run, naming what stopped.
[[noreturn]] void throw_cancelled(const std::string& what);

// While one is alive, a signal only sets the flag (a second one still ends the process at
// once). leave() ends it and throws the cancel when a signal came, so that one arriving in its
// last moments is not lost.
class PollingStage {
  public:
    PollingStage();
    ~PollingStage();
    PollingStage(const PollingStage&) = delete;
    PollingStage& operator=(const PollingStage&) = delete;
    void leave();

  private:
    bool active_ = true;
};

// While one is alive a signal waits; at its end a signal that came meanwhile takes effect
// (outside a polling stage: the files are removed and the process ends).
class UncutSection {
  public:
    UncutSection();
    ~UncutSection();
    UncutSection(const UncutSection&) = delete;
    UncutSection& operator=(const UncutSection&) = delete;
};

// Temporary files the handler removes when it ends the process: one per output of a run, and
// one per frame in flight on each of a shot's threads (-j takes at most 256).
constexpr int CANCEL_MAX_TEMPS = 256 + 16;
// Registers a temporary file; returns its slot, or -1 when every slot is taken (the caller
// then must not make the file). Call within an UncutSection that also makes the file.
int register_temp(const std::string& path);
void unregister_temp(int slot);

// Worker processes the handler passes every signal on to, so that a SIGTERM sent to the
// program alone stops its workers too (each removes its own temporary files). While the program
// waits for them it holds a PollingStage: the first signal only stops them, and the program
// ends once they have, saying so once for the run.
constexpr int CANCEL_MAX_CHILDREN = 256;
void register_child(pid_t pid);
void unregister_child(pid_t pid);
// Workers are about to put frames in place: a cancel can no longer say that nothing was written.
void note_workers_commit();

// A worker's run ends with its parent's, however that ends (SIGKILL included), and puts no
// frame in place after it. `status_fd` is the write end of the pipe the parent reads the
// frames' outcomes from, `parent` the parent's process id (0: not known). The parent's death
// sends SIGTERM, which cancels the worker as any SIGTERM does (its temporary files removed);
// a parent gone before that was set up, which no signal would report, ends the worker at once.
// From here on the worker says nothing of a cancel: its parent says it once for the run. Called
// before install_signal_handlers(), so that no signal finds the worker's handler talking.
void follow_parent(int status_fd, pid_t parent);

// Bytes went to a stream (standard output, a FIFO, a device): a cancel can no longer say
// that nothing was written.
void note_stream_written();

// The outputs are about to be renamed into place: from here on the run is complete and a
// signal changes nothing. Throws the cancel when one came before; in a worker whose parent is
// gone, removes the temporary files and ends the process instead.
void mark_run_complete();
// A shot commits frame after frame, on several threads at once: once a frame's outputs are in
// place, a signal cancels the rest again, when no other frame is being put in place (a signal
// that came during the renames takes effect now). The cancel's message then says that the
// frames before are whole. Nothing when this thread's commit never came to its renames.
void reopen_after_commit();

}  // namespace huesift_app
