/*
 * Writes progress to the terminal or log in three independent ways: verbose notes, a render bar
 * and a shot's frame line. The bar goes through stdio's stderr, the other two straight to
 * message_fd(). Both progress classes keep a shown_ flag, so that clearing touches the terminal
 * only when something of theirs is on it. ShotProgress counts without a lock, so its calls must
 * not overlap.
 */
#include "app/progress.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/cancel.h"

namespace huesift_app {
namespace {

bool g_verbose = false;

// Below this the render is quick enough that a bar would only flicker.
constexpr auto SHOW_AFTER = std::chrono::milliseconds(400);
constexpr int BAR_WIDTH = 40;

}  // namespace

void set_verbose(bool on) {
    g_verbose = on;
}

void verbose_note(const std::string& what) {
    if (!g_verbose) return;
    // Said while other threads may have a library's complaints silenced.
    ::dprintf(message_fd(), "huesift: %s\n", what.c_str());
}

ProgressBar::ProgressBar(const char* label)
    : label_(label),
      terminal_(::isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()) {}

ProgressBar::~ProgressBar() {
    finish();
}

void ProgressBar::update(int32_t row, int32_t rows) {
    if (!terminal_ || rows <= 0) return;
    if (!shown_ && std::chrono::steady_clock::now() - start_ < SHOW_AFTER) return;
    // Row 49 of 200 gives 50 * 100 / 200 = 25. The product is widened to 64 bits so that a large
    // row count cannot overflow it.
    int percent = static_cast<int>(int64_t(row + 1) * 100 / rows);
    if (percent == last_percent_) return;
    last_percent_ = percent;
    shown_ = true;
    // 25 percent fills 25 * 40 / 100 = 10 cells and leaves 30 blank. `row` must stay below `rows`,
    // or the count of blanks could go negative.
    int filled = percent * BAR_WIDTH / 100;
    std::string bar(filled, '#');
    bar.append(BAR_WIDTH - filled, ' ');
    std::fprintf(stderr, "\r%s [%s] %3d%%", label_, bar.c_str(), percent);
    std::fflush(stderr);
}

void ProgressBar::finish() {
    if (!shown_) return;
    shown_ = false;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
}

ShotProgress::ShotProgress(size_t total, bool quiet)
    : total_(total), quiet_(quiet), terminal_(::isatty(message_fd()) != 0) {}

void ShotProgress::frame_done() {
    ++done_;
    if (quiet_) return;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // Off a terminal, lines are at least 5 s apart. last_line_ starts far in the past, so the
    // first frame prints at once, and the last one prints whether due or not.
    const bool due = terminal_ ? true : elapsed - last_line_ >= 5.0;
    if (!due && done_ < total_) return;
    last_line_ = elapsed;
    const double fps = elapsed > 0 ? done_ / elapsed : 0;
    // With 30 of 120 frames done in 10 s, fps is 3 and 90 / 3 = 30 s are left.
    const double left = fps > 0 ? (total_ - done_) / fps : 0;
    char line[160];
    std::snprintf(line, sizeof line, "huesift: frame %zu of %zu, %.1f frames/s, %.0f s left", done_,
                  total_, fps, left);
    // The frames' threads may have a library's complaints silenced meanwhile.
    if (terminal_)
        ::dprintf(message_fd(), "\r%s\033[K", line);
    else
        ::dprintf(message_fd(), "%s\n", line);
    shown_ = true;
}

void ShotProgress::pause() {
    if (terminal_ && shown_) ::dprintf(message_fd(), "\r\033[K");
    shown_ = false;
}

}  // namespace huesift_app
