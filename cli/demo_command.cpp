/*
 * Declares the demo subcommand, whose options the parser writes straight into the DemoCommand, so
 * that struct must outlive the parse; a run without a module given falls back to the session's
 * default one.
 */
#include "cli/demo_command.h"

#include "app/demo.h"
#include "app/values.h"
#include "session/session.h"

namespace huesift_cli {

void add_demo_command(CLI::App& program, DemoCommand& demo) {
    demo.command = program.add_subcommand("demo", "Key a generated green-screen frame");
    demo.command->add_option("--out", demo.dir, "Folder for the images (default out)")
        ->type_name("DIR");
    demo.command->add_option("--module", demo.module, huesift_app::MODULE_HELP)->type_name("FILE");
}

int run_demo_command(const DemoCommand& demo) {
    huesift_app::run_demo(
        demo.dir, demo.module.empty() ? huesift_session::default_module_path() : demo.module);
    return 0;
}

}  // namespace huesift_cli
