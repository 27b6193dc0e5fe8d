// Where outputs go, and getting them there without ever leaving a half-written or clobbered
// file. A regular file (new, or one to replace, a symbolic link followed to its target) is
// written into a temporary sibling in the target's folder, checked write by write, fsynced,
// and renamed into place only once every output of the run is complete. Anything else (`-`
// for standard output, /dev/stdout, a FIFO, a device) is written to directly, without a
// temporary file, since it cannot be replaced.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "image_files.h"

namespace huesift_cli {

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

// Where `path` writes to. Throws CliError naming `role` and the path when nothing can be
// written there: a missing folder, a folder in its place, a name longer than the system takes.
OutputPlace place_output(const std::string& path, const std::string& role);

// Outputs staged for one run. Whatever was not committed is removed when the set goes away.
class StagedOutputs {
  public:
    StagedOutputs() = default;
    StagedOutputs(const StagedOutputs&) = delete;
    StagedOutputs& operator=(const StagedOutputs&) = delete;
    ~StagedOutputs();

    // Finds where `path` goes and, for a file, makes its temporary sibling at once, so that a
    // missing or unwritable folder, or a name the system cannot take, is found before any
    // work. Throws CliError naming `role` and the path.
    void prepare(const std::string& path, const std::string& role);
    // The output's bytes (the path is prepared first if it was not): a file's go into its
    // temporary file now, a stream's wait for commit(). Throws CliError naming the cause.
    void put(const std::string& path, const std::string& role, const std::vector<uint8_t>& bytes);
    // Encodes `image` in `format` (by the extension when empty) and puts it.
    void stage_image(const std::string& path, const std::string& role, const ArgbImage& image,
                     OutputKind kind, const std::string& format = "");
    void stage_text(const std::string& path, const std::string& role, const std::string& text);
    // Writes the streams, then renames every file into place. Throws CliError when one
    // cannot be written, or the run was cancelled before.
    void commit();

  private:
    struct Entry {
        std::string path;
        std::string role;
        OutputPlace place;
        std::string temp;  // FILE: the temporary sibling
        int temp_fd = -1;
        int slot = -1;  // its registration with the signal handler
        bool written = false;
        std::vector<uint8_t> stream_bytes;  // for the commit
    };
    Entry& entry(const std::string& path, const std::string& role);
    void remove_temp(Entry& e);
    std::vector<Entry> entries_;
};

// Refuses output paths that name the input or one another: by file identity where a regular
// file or a device exists, by the resolved path where none does yet, by descriptor for
// standard output and its kin. Each entry: role, path.
void check_distinct_paths(const std::string& input,
                          const std::vector<std::pair<std::string, std::string>>& outputs);

}  // namespace huesift_cli
