#include "app/progress.h"

#include <unistd.h>

#include <cstdio>
#include <string>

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
    std::fprintf(stderr, "huesift: %s\n", what.c_str());
    std::fflush(stderr);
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
    int percent = static_cast<int>(int64_t(row + 1) * 100 / rows);
    if (percent == last_percent_) return;
    last_percent_ = percent;
    shown_ = true;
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

}  // namespace huesift_app
