/*
 * Backs the info subcommand: parsing fills the strings of InfoCommand, and the run turns them into
 * a module path and a language, then writes the resulting text to stdout.
 */
#include "cli/info_command.h"

#include <cstdio>

#include "app/module_text.h"
#include "app/values.h"
#include "session/session.h"

namespace huesift_cli {

void add_info_command(CLI::App& program, InfoCommand& info) {
    info.command = program.add_subcommand("info", "What the module declares, as the host reads it");
    info.command->add_option("MODULE", info.module, huesift_app::MODULE_HELP)->type_name("FILE");
    info.command->add_option("--lang", info.lang, huesift_app::LANGUAGE_HELP)->type_name("LANG");
}

int run_info_command(const InfoCommand& info) {
    const uint16_t language = huesift_app::parse_language("--lang", info.lang);
    // An empty path means MODULE was left out, so the default module is described.
    const std::string text = huesift_app::info_text(
        info.module.empty() ? huesift_session::default_module_path() : info.module, language);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

}  // namespace huesift_cli
