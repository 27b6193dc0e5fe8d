// Feedback while a run goes on: a bar on stderr while the module renders (only on a terminal,
// and only once the render has taken longer than a moment), a shot's line of frames done, and
// with --verbose one line for every stage as it starts.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace huesift_app {

// --verbose: verbose_note prints "huesift: <what>" on stderr as each stage starts.
void set_verbose(bool on);
void verbose_note(const std::string& what);

class ProgressBar {
  public:
    explicit ProgressBar(const char* label);
    ~ProgressBar();
    // Row `row` (from 0) of `rows` is done.
    void update(int32_t row, int32_t rows);
    // Clears the bar from the terminal, if it was shown.
    void finish();

  private:
    const char* label_;
    bool terminal_;
    bool shown_ = false;
    int last_percent_ = -1;
    std::chrono::steady_clock::time_point start_;
};

// A shot's progress: "frame N of M, F frames/s, S s left", rewritten in place on a terminal,
// else a line every few seconds and one at the end; none when quiet.
class ShotProgress {
  public:
    ShotProgress(size_t total, bool quiet);
    void frame_done();
    // Clears the terminal's line before other output.
    void pause();

  private:
    size_t total_, done_ = 0;
    bool quiet_, terminal_, shown_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    double last_line_ = -1e9;
};

}  // namespace huesift_app
