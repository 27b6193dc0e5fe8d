// huesift_validate_child: plays the validator's sessions of a module in a process of its own,
// for a module this process can load and the validator cannot (the Windows module, under
// wine).  Built for both systems from the validator's own session sources.
//   huesift_validate_child record MODULE               the clean session, as record lines
//   huesift_validate_child play MODULE BATCH [--strict] each plan of BATCH, one outcome line
//                                                        each, written as soon as it is known
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "hostsim/hostsim.h"
#include "validate/session.h"
#include "validate/wire.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <csignal>
#endif

namespace {

// An answer that cannot be written (the validator is gone) ends the child: nothing would
// read the rest of its batch.
void put(const std::string& text) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
        std::_Exit(1);
    }
}

#if defined(_WIN32)
// A crash in the module ends the child with a line that says what it was, instead of wine's
// debugger starting; the validator reports it for the session under way.
void put_raw(const char* text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(std::strlen(text)),
              &written, nullptr);
}

LONG WINAPI on_crash(EXCEPTION_POINTERS* info) {
    char line[96];
    std::snprintf(line, sizeof line, "!\tunhandled exception 0x%08lx at %p\n",
                  static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode),
                  info->ExceptionRecord->ExceptionAddress);
    put_raw(line);
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

void on_abort(int) {
    put_raw("!\taborted\n");
    TerminateProcess(GetCurrentProcess(), 3);
}

void guard_process() {
    _setmode(_fileno(stdout), _O_BINARY);
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(on_crash);
    std::signal(SIGABRT, on_abort);
}
#else
void guard_process() {}
#endif

int usage() {
    std::fprintf(stderr,
                 "usage: huesift_validate_child record MODULE\n"
                 "       huesift_validate_child play MODULE BATCH [--strict]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    guard_process();
    if (argc < 3) return usage();
    const std::string command = argv[1];
    const std::string module_path = argv[2];
    if (command == "record" && argc == 3) {
        put(validate::record_lines(validate::record_session(module_path)));
        return 0;
    }
    if (command != "play" || argc < 4 || argc > 5) return usage();
    const bool strict = argc == 5 && std::strcmp(argv[4], "--strict") == 0;
    if (argc == 5 && !strict) return usage();

    std::ifstream in(argv[3], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    validate::Batch batch;
    std::string error;
    if (!in || !validate::parse_batch_text(text.str(), batch, error)) {
        std::fprintf(stderr, "huesift_validate_child: %s: %s\n", argv[3],
                     error.empty() ? "cannot read it" : error.c_str());
        return 1;
    }
    hostsim::LoadOutcome loaded = hostsim::load_module(module_path);
    if (loaded.module == nullptr) {
        std::fprintf(stderr, "huesift_validate_child: %s\n", loaded.message.c_str());
        return 1;
    }
    put("+\tready\n");
    for (const auto& [index, plan] : batch.plans) {
        validate::Outcome o;
        o.index = index;
        o.problem = validate::play_checked(*loaded.module, plan, batch.reference, strict, o.step,
                                           o.absorbed);
        put(validate::outcome_line(o));
    }
    return 0;
}
