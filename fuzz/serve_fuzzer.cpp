// The HTTP request handling of `huesift serve`: any bytes as what a browser (or anything else)
// sends on one connection, read by the server's own request parser and answered by its guard
// and routes, without a socket, on a fresh session of the real module on a small frame.
//
// What must hold for every request of an input:
// - no crash, no sanitizer report, no hang;
// - the answer is one the server gives on purpose: 200, or 400 (a bad request), 403 (the
//   guard), 404, 405 or 413 (the parser and the router), 409 (a drag step with no drag) — a
//   500 would be a failure of the module or the host on a request the server let through;
// - a refused request changes nothing: the page's whole state reads the same after it.
// The live-update stream is asked to end at once (its wait is for a browser, not a fuzzer).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "app/demo_frame.h"
#include "fuzz/fuzz_module.h"
#include "serve/offline_server.h"
#include "serve/routes.h"

using namespace huesift_serve;

namespace {

constexpr const char* FUZZ_TOKEN = "00112233445566778899aabbccddeeff";
// A connection's requests at most.
constexpr int REQUEST_LIMIT = 16;

[[noreturn]] void broken(const std::string& what, const std::string& answer) {
    std::fprintf(stderr, "serve fuzzer: %s; the answer's headers: %.300s\n", what.c_str(),
                 answer.c_str());
    std::abort();
}

// The module under test: HUESIFT_FUZZ_MODULE when set, else the build's own.
std::string module_path() {
    const char* path = std::getenv("HUESIFT_FUZZ_MODULE");
    return path != nullptr ? path : HUESIFT_MODULE_PATH;
}

const std::filesystem::path& scratch_folder() {
    static const std::filesystem::path folder = [] {
        char name[] = "/tmp/huesift-serve-fuzz-XXXXXX";
        if (mkdtemp(name) == nullptr) {
            std::perror("serve fuzzer: mkdtemp");
            std::exit(1);
        }
        return std::filesystem::path(name);
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Loaded once for the whole run: each session's own load then finds it loaded, and its
    // unload leaves it there, so the fuzzer's coverage counters inside it stay mapped.
    fuzz_module();
    scratch_folder();
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(scratch_folder(), ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ServeOptions options;
    options.input = "fuzz.png";
    options.module_path = module_path();
    options.settings_path = (scratch_folder() / "settings.json").string();
    std::unique_ptr<ServeApp> app = open_app_on(huesift_app::make_demo_frame(24, 18), options);
    app->stopping = true;

    OfflineServer server;
    GuardConfig guard{FUZZ_TOKEN, allowed_authorities("127.0.0.1", 8640)};
    install_routes(server, *app, guard);

    OfflineConnection connection(std::string(reinterpret_cast<const char*>(data), size));
    for (int n = 0; n < REQUEST_LIMIT; ++n) {
        const std::string before = state_json(*app);
        const std::optional<OfflineAnswer> answer = server.answer_next(connection);
        if (!answer) break;
        switch (answer->status) {
            case 200:
                break;
            case 400:
            case 403:
            case 404:
            case 405:
            case 409:
            case 413:
            case 414:
                if (state_json(*app) != before)
                    broken("a refused request (" + std::to_string(answer->status) +
                               ") changed the state",
                           answer->headers);
                break;
            default:
                broken("answered " + std::to_string(answer->status) + ": " + answer->body,
                       answer->headers);
        }
    }
    close_app(*app);
    return 0;
}
