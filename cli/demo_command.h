// `huesift demo [--out DIR] [--module FILE]`: the generated green-screen frame, keyed.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace huesift_cli {

struct DemoCommand {
    CLI::App* command = nullptr;
    std::string dir = "out", module;
};

void add_demo_command(CLI::App& program, DemoCommand& demo);
// Writes the demo's images into the folder; 0. Throws an AppError when it cannot.
int run_demo_command(const DemoCommand& demo);

}  // namespace huesift_cli
