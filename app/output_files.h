// Where outputs go, and getting them there without ever leaving a half-written or clobbered
// file. A regular file (new, or one to replace, a symbolic link followed to its target) is
// written into a temporary sibling in the target's folder, checked write by write, fsynced,
// and put in place only once every output of the run is complete. The sibling is a named
// file, locked (flock) while its run lives, so that a later run can tell one a killed run left
// from one a live run is writing (remove_stale_temporaries); a shot's frames, many in flight
// on its threads at once, are written into files with no name until their commit (O_TMPFILE)
// where the file system has them, so that a shot killed outright leaves none. Anything else (`-`
// for standard output, /dev/stdout, a FIFO, a device) is written to directly, without a temporary
// file, since it cannot be replaced.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/image_files.h"

namespace huesift_app {

struct OutputPlace {
    enum Kind {
        FILE,        // a regular file to create or replace: `target`
        DESCRIPTOR,  // one of the program's open descriptors: `fd` (1 for "-")
        DEVICE,      // a FIFO, a device or a socket, opened for writing by `target`
    } kind = FILE;
    std::string target;
    int fd = -1;
    bool exists = false;  // FILE: the target exists
};

// Where `path` writes to. Throws AppError naming `role` and the path when nothing can be
// written there: a missing folder, a folder in its place, a name longer than the system takes.
OutputPlace place_output(const std::string& path, const std::string& role);

// Outputs staged for one run. Whatever was not committed is removed when the set goes away.
class StagedOutputs {
  public:
    // UNNAMED: the files' temporary siblings have no name (where the file system allows).
    enum Temporaries { NAMED, UNNAMED };
    explicit StagedOutputs(Temporaries temporaries = NAMED) : temporaries_(temporaries) {}
    StagedOutputs(const StagedOutputs&) = delete;
    StagedOutputs& operator=(const StagedOutputs&) = delete;
    ~StagedOutputs();

    // Finds where `path` goes and, for a file, makes its temporary sibling at once, so that a
    // missing or unwritable folder, or a name the system cannot take, is found before any
    // work. Throws AppError naming `role` and the path.
    void prepare(const std::string& path, const std::string& role);
    // The output's bytes (the path is prepared first if it was not): a file's go into its
    // temporary file now, a stream's wait for commit(). Throws AppError naming the cause.
    void put(const std::string& path, const std::string& role, const std::vector<uint8_t>& bytes);
    // Encodes `image` in `format` (by the extension when empty), its colour said to hold
    // `space` as encode_image says it, and puts it.
    void stage_image(const std::string& path, const std::string& role, const ArgbImage& image,
                     OutputKind kind, const std::string& format = "",
                     const std::string& space = "");
    void stage_text(const std::string& path, const std::string& role, const std::string& text);
    // Writes the streams, then renames every file into place. Throws AppError when one
    // cannot be written, or the run was cancelled before.
    void commit();

  private:
    struct Entry {
        std::string path;
        std::string role;
        OutputPlace place;
        std::string temp;  // FILE: the temporary sibling
        int temp_fd = -1;
        int lock_fd = -1;  // FILE: holds the temporary file's flock until it is renamed
        int slot = -1;     // its registration with the signal handler
        bool written = false;
        std::vector<uint8_t> stream_bytes;  // for the commit
    };
    Entry& entry(const std::string& path, const std::string& role);
    void remove_temp(Entry& e);
    Temporaries temporaries_;
    std::vector<Entry> entries_;
};

// A file a run reads or writes, or the frames of a numbered sequence, for the check that no two
// of them are one file.
struct RunFile {
    std::string role;  // "INPUT", "OUTPUT", "--report", ...
    std::string path;  // a path, "-" for a standard stream, or with `sequence` a frame pattern
    bool written = false;
    // `path` is a frame pattern: read, every frame of it on disk (a sequence with none has none
    // to lose); written, the frames listed in `frames`.
    bool sequence = false;
    std::span<const int32_t> frames = {};
    // Written: the role of a file read that this one may be, as the update of one file in
    // place (--save-settings naming the --settings it read).
    std::string updates = {};
};

// Refuses, before any work, a file written that is a file read or another file written: by
// identity (device and inode, so through hard and symbolic links and any spelling of the path)
// where the file exists, by its resolved path where it does not yet, by descriptor for
// standard output and its kin. A bad-argument AppError names both roles and paths ("OUTPUT
// frame 3 'a/s.0003.png' is the same file as INPUT frame 3 'a/s.0003.png'"). Files read may be
// one file (a held frame is often a link to the frame before), and so may the frames of one
// sequence. Costs one stat a file or frame; a written single file is placed (place_output),
// so a missing folder is refused here too. Throws AppError.
void check_distinct_files(const std::vector<RunFile>& files);

// Temporary files of ours that a run killed outright (SIGKILL, a crash, a power cut) left in
// `dir` are removed: only regular files with names of our form, only ones no live writer holds
// (every writer keeps its temporary file locked with flock until it is renamed or removed), and
// only ones unchanged for OUTPUT_STALE_SECONDS (the moment between making a file and locking
// it). Never follows a link; anything it cannot open or remove is left. Once a folder a process.
constexpr int OUTPUT_STALE_SECONDS = 5;
void remove_stale_temporaries(const std::string& dir);

// Whether a file name is of the form our temporary files take: ".huesift-" and six letters or
// digits, and for a video the output's extension.
bool is_temporary_name(const std::string& name);

}  // namespace huesift_app
