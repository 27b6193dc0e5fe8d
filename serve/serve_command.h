// `huesift serve INPUT`: the effect's panel and viewers in a web browser, driven live through
// our host. Prints the page's address (with its token) and serves until Ctrl-C or SIGTERM.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "app/colour.h"
#include "app/frame_time.h"

namespace huesift_serve {

struct ServeCommand {
    std::string input;
    std::string host = "127.0.0.1";
    int port = 8640;  // 0: any free port
    std::string module_path;
    uint16_t language = 0;
    std::string settings_path;  // "" : INPUT's name with .settings.json in the current folder
    std::optional<huesift_app::FrameRate> fps;  // default: a video's own rate, else 24
    huesift_app::ColourChoice colour;           // --input-space, --key-space
    int64_t cache_mb = 1024;  // the memory the frames kept near the one shown may take
};

// `serve`'s options as the command line gave them, until the run reads them.
struct ServeCommandLine {
    CLI::App* command = nullptr;
    ServeCommand run;
    std::string module, lang = "en", fps;
};

void add_serve_command(CLI::App& program, ServeCommandLine& serve);
// Reads the options and serves; 0 once a signal stopped the server. Throws an AppError.
int run_serve_command(ServeCommandLine& serve);

// Throws an AppError naming the problem when the input, the module or the address cannot be
// used; returns when a signal stopped the server, having released the module.
void run_serve(const ServeCommand& command);

}  // namespace huesift_serve
