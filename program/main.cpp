// huesift: key image files with the Huesift effect module, run by our host as the compositing
// host would run it; key shots; key by hand in a browser; show what the module declares; key
// a generated green-screen demo; validate a module. Each command's options and run are its
// front end's (cli/, serve/); this is the dispatch.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <string>

#include "app/cancel.h"
#include "app/errors.h"
#include "app/module_text.h"
#include "cli/demo_command.h"
#include "cli/info_command.h"
#include "cli/key_command.h"
#include "cli/validate_command.h"
#include "serve/serve_command.h"
#include "session/session.h"

#ifndef HUESIFT_VERSION
#define HUESIFT_VERSION "unknown"
#endif

namespace {

const char* const COMMANDS[] = {"info", "key", "serve", "demo", "validate"};

// A first word that is neither an option nor a command would otherwise be reported only as a
// missing command.
bool known_command(const std::string& word) {
    for (const char* command : COMMANDS)
        if (word == command) return true;
    return word[0] == '-';
}

}  // namespace

int main(int argc, char** argv) {
    using huesift_app::EXIT_BAD_ARGUMENTS;
    using huesift_app::print_error;
    CLI::App app{"huesift: colour-range keying with the Huesift effect module", "huesift"};
    app.require_subcommand(1);
    app.set_version_flag(
        "--version",
        [] {
            return huesift_app::version_text(HUESIFT_VERSION,
                                             huesift_session::default_module_path());
        },
        "Print the program's version and the module's, and exit");
    huesift_cli::InfoCommand info;
    huesift_cli::KeyCommand key;
    huesift_cli::DemoCommand demo;
    huesift_serve::ServeCommandLine serve;
    huesift_cli::ValidateCommand validate;
    huesift_cli::add_info_command(app, info);
    huesift_cli::add_key_command(app, key);
    huesift_cli::add_demo_command(app, demo);
    huesift_serve::add_serve_command(app, serve);
    huesift_cli::add_validate_command(app, validate);

    if (argc < 2) {
        print_error("a command is needed: info, key, serve, demo or validate (see huesift --help)");
        return EXIT_BAD_ARGUMENTS;
    }
    if (!known_command(argv[1])) {
        print_error("'" + std::string(argv[1]) +
                    "' is not a command (info, key, serve, demo or validate)");
        return EXIT_BAD_ARGUMENTS;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        if (key.command->parsed()) huesift_cli::describe_key_params(key);
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);
        print_error(e.what());
        return EXIT_BAD_ARGUMENTS;
    }

    try {
        if (key.command->parsed()) huesift_cli::follow_parent_if_worker(key);
        huesift_app::install_signal_handlers();
        if (info.command->parsed()) return huesift_cli::run_info_command(info);
        if (serve.command->parsed()) return huesift_serve::run_serve_command(serve);
        if (validate.command->parsed()) return huesift_cli::run_validate_command(validate);
        if (demo.command->parsed()) return huesift_cli::run_demo_command(demo);
        return huesift_cli::run_key_command(key, argc, argv);
    } catch (const huesift_app::AppError& e) {
        print_error(e.what());
        return e.exit_code;
    } catch (const std::exception& e) {
        print_error(std::string("internal error: ") + e.what());
        return huesift_app::EXIT_RUN_FAILED;
    }
}
