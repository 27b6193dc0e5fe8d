#include "cli/validate_command.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "app/cancel.h"
#include "app/errors.h"
#include "app/values.h"
#include "session/session.h"

namespace huesift_cli {

using namespace huesift_app;

namespace {

namespace fs = std::filesystem;

// A Windows module (a PE file) cannot be loaded here: its sessions are played by the Windows
// child program, which the Windows build puts beside it.
bool is_windows_module(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char magic[2] = {};
    return in.read(magic, 2) && magic[0] == 'M' && magic[1] == 'Z';
}

bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path == nullptr ? "" : path);
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (!dir.empty() && ::access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// Which child plays the sessions and what runs it: a Windows child (.exe) runs under the
// Windows build's wine runner beside its folder when there is one (its own prefix), else wine.
void choose_child(validate::Options& o) {
    if (!o.child.empty()) o.repro_options = " --child " + o.child;
    if (o.child.empty() && is_windows_module(o.module_path)) {
        o.child = (fs::path(o.module_path).parent_path() / "huesift_validate_child.exe").string();
        if (!fs::is_regular_file(o.child)) {
            throw AppError(in_quotes(o.module_path) + " is a Windows module and " +
                           in_quotes(o.child) +
                           " is missing (make win32 builds it; --child names another)");
        }
    }
    if (o.child.empty()) return;
    if (!fs::is_regular_file(o.child)) bad_argument("--child: no file " + in_quotes(o.child));
    o.child = fs::absolute(o.child).string();
    if (fs::path(o.child).extension() != ".exe") return;
    const fs::path runner = fs::path(o.child).parent_path().parent_path() / "wine-run.sh";
    if (::access(runner.c_str(), X_OK) == 0) {
        o.runner = {runner.string()};
    } else if (on_path("wine")) {
        o.runner = {"wine"};
        ::setenv("WINEDEBUG", "-all", 0);
    } else {
        throw AppError("wine is not installed: it runs the Windows child " + in_quotes(o.child));
    }
    o.child_path_prefix = "Z:";
}

// The seeds' files, each folder's in name order, and the session fuzzer's replay program that
// plays them: the build puts it beside the program.
void choose_seeds(validate::Options& o, const std::vector<std::string>& seeds) {
    if (seeds.empty()) return;
    if (!o.child.empty()) {
        throw AppError(
            "--seeds: the session fuzzer is built for Linux only; its seeds cannot be replayed "
            "against " +
            in_quotes(o.module_path));
    }
    for (const std::string& place : seeds) {
        std::error_code error;
        if (fs::is_regular_file(place, error)) {
            o.seeds.push_back(place);
            continue;
        }
        if (!fs::is_directory(place, error))
            bad_argument("--seeds: no folder or file " + in_quotes(place));
        std::vector<std::string> files;
        for (const fs::directory_entry& entry : fs::directory_iterator(place, error)) {
            if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') {
                files.push_back(entry.path().string());
            }
        }
        std::sort(files.begin(), files.end());
        o.seeds.insert(o.seeds.end(), files.begin(), files.end());
    }
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    const fs::path player = self.parent_path() / "fuzz_session";
    if (error || ::access(player.c_str(), X_OK) != 0) {
        throw AppError("--seeds: the session fuzzer's replay program " +
                       in_quotes(player.string()) + " is missing (make build builds it)");
    }
    o.seed_player = {player.string()};
}

}  // namespace

int run_validate(validate::Options options, const std::string& report_path,
                 const std::vector<std::string>& seeds) {
    if (options.level < validate::LEVEL_MIN || options.level > validate::LEVEL_MAX) {
        bad_argument("--level: " + std::to_string(options.level) + " is not a level (1 to 5)");
    }
    choose_child(options);
    choose_seeds(options, seeds);
    // A signal sets the flag only: the validator kills its children (some in process groups of
    // their own, out of the terminal's reach) and returns, and leave() reports the cancel.
    options.cancel = &interrupt_flag();
    PollingStage polling;
    validate::Summary summary = validate::run_validation(options, &std::cerr);
    polling.leave();
    if (!summary.error.empty()) throw AppError("validate: " + summary.error);
    const std::string text = validate::summary_text(summary);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    if (!report_path.empty()) {
        // Written beside its place and renamed into it: a report is whole or not there.
        const std::string partial = report_path + ".partial";
        {
            std::ofstream out(partial, std::ios::binary | std::ios::trunc);
            out << validate::report_json(summary);
            out.close();
            if (!out) {
                std::error_code ignored;
                std::filesystem::remove(partial, ignored);
                throw AppError("cannot write the report " + in_quotes(report_path));
            }
        }
        std::error_code error;
        std::filesystem::rename(partial, report_path, error);
        if (error) {
            std::filesystem::remove(partial, error);
            throw AppError("cannot write the report " + in_quotes(report_path));
        }
    }
    return summary.failures.empty() ? 0 : EXIT_RUN_FAILED;
}

void add_validate_command(CLI::App& program, ValidateCommand& check) {
    CLI::App* c = check.command = program.add_subcommand(
        "validate", "Play a session of the module with every host callback failed in turn");
    c->add_option("MODULE", check.options.module_path, MODULE_HELP)->type_name("FILE");
    c->add_option("--level", check.options.level,
                  "1 one session, 2 each callback failed once, 3 every call failed once, 4 "
                  "every call failed once and from there on with every failure kind, 5 "
                  "and pairs of fail points (default 2)")
        ->type_name("1-5");
    c->add_option("--report", check.report, "Write the report as JSON")->type_name("FILE");
    c->add_option("--jobs", check.options.jobs, "Child processes at once (default 4)")
        ->type_name("N")
        ->check(CLI::Range(1, 64));
    c->add_option("--timeout", check.options.timeout_seconds,
                  "Seconds a session may take before it counts as a hang (default 20)")
        ->type_name("S")
        ->check(CLI::Range(1, 3600));
    c->add_flag("--strict", check.options.strict,
                "Sessions abort at the module's first misbehaviour, with the stack");
    c->add_option("--only", check.options.only,
                  "Play one session alone: POSITION:KIND:once|onward[,...] or clean (the "
                  "repro of a failed check)")
        ->type_name("PLAN");
    c->add_option("--seeds", check.seeds,
                  "Replay the session fuzzer's seeds in this folder (or this file) against "
                  "the module too, in children; again for more")
        ->type_name("DIR");
    c->add_option("--child", check.options.child,
                  "Play the sessions in this program (huesift_validate_child), a Windows one "
                  "under wine; a Windows module's is the one beside it")
        ->type_name("FILE");
}

int run_validate_command(ValidateCommand& check) {
    if (check.options.module_path.empty())
        check.options.module_path = huesift_session::default_module_path();
    return run_validate(check.options, check.report, check.seeds);
}

}  // namespace huesift_cli
