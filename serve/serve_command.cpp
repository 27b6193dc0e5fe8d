#include "serve_command.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "cli/cancel.h"
#include "cli/cli_error.h"
#include "cli/frame_sequence.h"
#include "cli/output_files.h"
#include "cli/shot_command.h"
#include "routes.h"

namespace huesift_serve {

void run_serve(const ServeCommand& command) {
    huesift_cli::install_signal_handlers();
    ServeOptions options;
    options.input = command.input;
    options.module_path = command.module_path;
    options.language = command.language;
    options.fps = command.fps;
    options.settings_path =
        !command.settings_path.empty()
            ? command.settings_path
            : std::filesystem::path(command.input).stem().string() + ".settings.json";
    // What Save would find, found before the input is read: the settings file may be no input
    // frame, and its folder must take a file.
    const bool sequence =
        !huesift_cli::is_video_input(command.input) &&
        huesift_cli::is_sequence(huesift_cli::parse_frame_pattern("INPUT", command.input));
    huesift_cli::check_distinct_files(
        {{.role = "INPUT", .path = command.input, .sequence = sequence},
         {.role = "--save-settings", .path = options.settings_path, .written = true}});
    {
        huesift_cli::StagedOutputs probe;
        probe.prepare(options.settings_path, "--save-settings");
    }
    std::unique_ptr<ServeApp> app = open_app(options);
    // From here a signal only sets the flag: the loop below stops the server and the module is
    // released as a host releases it.
    huesift_cli::PollingStage polling;
    huesift_session::set_cancel_flag(*app->session, &huesift_cli::interrupt_flag());

    httplib::Server server;
    GuardConfig guard;
    guard.token = make_token();
    // Before the socket is made: its options are set as it is bound. The guard learns the
    // port below, before the first request.
    install_routes(server, *app, guard);
    const int port = command.port == 0
                         ? server.bind_to_any_port(command.host)
                         : (server.bind_to_port(command.host, command.port) ? command.port : -1);
    if (port < 0) {
        close_app(*app);
        throw huesift_cli::CliError("cannot listen on " + command.host + ":" +
                                    std::to_string(command.port) +
                                    ": the address is taken or not this machine's");
    }
    guard.authorities = allowed_authorities(command.host, port);

    const std::string shown =
        command.host == "0.0.0.0" || command.host == "::" ? std::string("127.0.0.1")
        : command.host.find(':') != std::string::npos     ? "[" + command.host + "]"
                                                          : command.host;
    std::printf("http://%s:%d/?token=%s\n", shown.c_str(), port, guard.token.c_str());
    std::fflush(stdout);

    std::thread listening([&server] { server.listen_after_bind(); });
    while (!huesift_cli::interrupted()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        // Live-update streams end at once.
        std::lock_guard<std::mutex> lock(app->mutex);
        app->stopping = true;
        app->changed.notify_all();
    }
    server.stop();
    listening.join();
    close_app(*app);
}

}  // namespace huesift_serve
