// Feedback while a render runs: a bar on stderr (only on a terminal, and only once the render
// has taken longer than a moment), and Ctrl-C turned into a cancel the host passes to the
// module through report_progress.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace huesift_cli {

// Set by SIGINT once install_interrupt_handler has run.
const std::atomic<bool>& interrupt_flag();
bool interrupted();
void install_interrupt_handler();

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

}  // namespace huesift_cli
