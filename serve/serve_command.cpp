/*
 * Registers the serve subcommand, turns its raw option text into run settings, and runs the server
 * from start-up to shutdown. Parsing fills a ServeCommandLine; run_serve_command then resolves the
 * module path, language, frame rate and colour names into the ServeCommand inside it and hands
 * that to run_serve. There the paths are checked before the app is opened, and the app is opened
 * before the port. Shutdown goes the other way: serving stops first, then the app closes. Failures
 * leave as an AppError, so a normal return means a signal ended the run.
 */
#include "serve/serve_command.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "app/cancel.h"
#include "app/errors.h"
#include "app/frame_sequence.h"
#include "app/frame_source.h"
#include "app/output_files.h"
#include "app/values.h"
#include "serve/connections.h"

namespace huesift_serve {

void run_serve(const ServeCommand& command) {
    huesift_app::install_signal_handlers();
    ServeOptions options;
    options.input = command.input;
    options.module_path = command.module_path;
    options.language = command.language;
    options.fps = command.fps;
    options.colour = command.colour;
    // Megabytes to bytes: 1024 << 20 is 1073741824. The widening to size_t comes before the shift.
    options.cache_bytes = size_t(command.cache_mb) << 20;
    options.settings_path =
        !command.settings_path.empty()
            ? command.settings_path
            : std::filesystem::path(command.input).stem().string() + ".settings.json";
    // What Save would find, found before the input is read: the settings file may be no input
    // frame, and its folder must take a file.
    const bool sequence = huesift_app::frame_source_of("INPUT", command.input).kind ==
                          huesift_app::SourceKind::sequence;
    huesift_app::check_distinct_files(
        {{.role = "INPUT", .path = command.input, .sequence = sequence},
         {.role = "--save-settings", .path = options.settings_path, .written = true}});
    {
        // Nothing is committed here: the probe only prepares the path, and it goes out of scope
        // with this block, before the app is opened.
        huesift_app::StagedOutputs probe;
        probe.prepare(options.settings_path, "--save-settings");
    }
    std::unique_ptr<ServeApp> app = open_app(options);
    // From here a signal only sets the flag: the loop below stops the server and the module is
    // released as a host releases it.
    huesift_app::PollingStage polling;
    // The session watches the same flag as the loop below, so a signal also stops a render that is
    // under way instead of waiting for it to finish.
    huesift_session::set_cancel_flag(*app->session, &huesift_app::interrupt_flag());

    Serving serving;
    // The port returned is the one to print: with --port 0 the requested number would be no use in
    // an address. A negative value means that listening failed.
    const int port = start_serving(serving, *app, command.host, command.port);
    if (port < 0) {
        close_app(*app);
        throw huesift_app::AppError("cannot listen on " + command.host + ":" +
                                    std::to_string(command.port) +
                                    ": the address is taken or not this machine's");
    }

    // A wildcard address says where to listen, not where to browse, so loopback is shown for it.
    // An IPv6 address needs brackets to keep its colons apart from the port's: ::1 is shown as
    // [::1].
    const std::string shown =
        command.host == "0.0.0.0" || command.host == "::" ? std::string("127.0.0.1")
        : command.host.find(':') != std::string::npos     ? "[" + command.host + "]"
                                                          : command.host;
    std::printf("http://%s:%d/?token=%s\n", shown.c_str(), port, serving.guard.token.c_str());
    // Output to a pipe is buffered, so without the flush a program waiting for the address might
    // not see it while the loop runs.
    std::fflush(stdout);

    while (!huesift_app::interrupted() && !serving.listen_ended && !module_gone(*app))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Serving ends before the app it was started with is closed. The app object itself lives until
    // the return, so its lost state can still be read below.
    stop_serving(serving, *app);
    close_app(*app);
    // The module's process died: no request can be served any more, so the server ends and
    // says why rather than answer every later request with a failure.
    if (app->lost) throw huesift_app::AppError(app->lost_line);
    // The system refused the accept loop a connection for good: no page can reach the server.
    if (!huesift_app::interrupted())
        throw huesift_app::AppError("the server stopped taking connections on " + command.host +
                                    ":" + std::to_string(port));
}

// The options are bound to the fields of `serve`, which must therefore stay in place until the
// command line has been parsed.
void add_serve_command(CLI::App& program, ServeCommandLine& serve) {
    CLI::App* s = serve.command =
        program.add_subcommand("serve", "Key an image by hand in a web browser");
    s->add_option("INPUT", serve.run.input,
                  "The image to key, a numbered sequence (plate.####.png) or a video")
        ->required()
        ->type_name("FILE");
    s->add_option("--host", serve.run.host,
                  "Address to listen on (default 127.0.0.1: this machine only)")
        ->type_name("ADDRESS");
    s->add_option("--port", serve.run.port, "Port to listen on (default 8640; 0: any free)")
        ->type_name("PORT")
        ->check(CLI::Range(0, 65535));
    // Kept as text, so that an empty string can mean "not given" and run_serve_command can report
    // a bad rate through parse_fps.
    s->add_option("--fps", serve.fps,
                  "Frame rate: the shot's first frame is shown at 0 s and each after it 1 / fps "
                  "later, as key --fps keys it "
                  "(default: the video's, else 24)")
        ->type_name("RATE");
    s->add_option("--input-space", serve.run.colour.input, huesift_app::INPUT_SPACE_HELP)
        ->type_name("NAME");
    s->add_option("--key-space", serve.run.colour.key, huesift_app::KEY_SPACE_HELP)
        ->type_name("NAME");
    s->add_option("--cache", serve.run.cache_mb,
                  "Memory in MB for a shot's frames kept near the one shown, each with its keyed "
                  "picture, read and keyed ahead (default 1024: 61 frames of 1920x1080)")
        ->type_name("MB")
        ->check(CLI::Range(int64_t(16), int64_t(1) << 20));
    s->add_option("--lang", serve.lang, huesift_app::LANGUAGE_HELP)->type_name("LANG");
    s->add_option("--module", serve.module, huesift_app::MODULE_HELP)->type_name("FILE");
    s->add_option("--save-settings", serve.run.settings_path,
                  "Where the page's Save settings writes (default INPUT's name with "
                  ".settings.json, in the current folder)")
        ->type_name("FILE");
}

int run_serve_command(ServeCommandLine& serve) {
    serve.run.module_path =
        serve.module.empty() ? huesift_session::default_module_path() : serve.module;
    serve.run.language = huesift_app::parse_language("--lang", serve.lang);
    // Without --fps the optional stays empty, which leaves the choice to the input's own rate or
    // the default.
    if (!serve.fps.empty()) serve.run.fps = huesift_app::parse_fps("--fps", serve.fps);
    huesift_app::check_colour_choice(serve.run.colour);
    run_serve(serve.run);
    return 0;
}

}  // namespace huesift_serve
