// `huesift info [MODULE] [--lang LANG]`: what the module declares, as the host reads it.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace huesift_cli {

struct InfoCommand {
    CLI::App* command = nullptr;
    std::string module, lang = "en";
};

void add_info_command(CLI::App& program, InfoCommand& info);
// Prints the module's declarations on stdout; 0. Throws an AppError when it cannot be read.
int run_info_command(const InfoCommand& info);

}  // namespace huesift_cli
