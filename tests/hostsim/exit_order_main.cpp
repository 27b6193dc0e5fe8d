// hostsim_exit_order MODULE first|last: a whole session with the built module (start, an
// instance, a render, the panel shown, the releases), ended in one of the two ways a host
// ends: with the module unloaded before the program exits ("first"), or by a host and a
// module held in static objects that are torn down only at exit, after the drawing library
// has been in use ("last").  Exits 0 when the session balanced; a sanitizer build also checks
// that nothing is used after it is gone and that nothing leaks.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "hostsim/hostsim.h"

namespace {

struct Session {
    std::unique_ptr<hostsim::Module> module;
    std::unique_ptr<hostsim::Host> host;
    hostsim::InstanceId instance = hostsim::NO_INSTANCE;

    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() { end(); }

    void fail(const std::string& why) {
        std::fprintf(stderr, "hostsim_exit_order: %s\n", why.c_str());
        std::_Exit(1);
    }

    void start(const char* path) {
        hostsim::LoadOutcome loaded = hostsim::load_module(path);
        if (loaded.module == nullptr) fail(loaded.message);
        module = std::move(loaded.module);
        host = std::make_unique<hostsim::Host>(*module);
        for (const hostsim::CallOutcome& c : hostsim::start_effect(*host)) {
            if (c.result != 0) fail("start: command " + std::to_string(c.command) + " failed");
        }
        hostsim::LayerSetup layer;
        layer.image = hostsim::make_rgba_image(48, 32);
        for (size_t i = 0; i < layer.image.pixels.size(); ++i) {
            layer.image.pixels[i] = static_cast<uint8_t>(i % 4 == 0 ? 255 : i * 7);
        }
        instance = hostsim::add_instance(*host, layer);
        if (hostsim::init_instance(*host, instance).result != 0) fail("instance init failed");
        hostsim::RgbaImage output;
        const hostsim::RenderOutcome rendered = hostsim::render_frame(*host, instance, output);
        if (rendered.result != 0) fail("render failed: " + rendered.error);
        const hostsim::CycleOutcome shown = hostsim::show_panel(*host, instance);
        if (!shown.error.empty()) fail("panel: " + shown.error);
    }

    // The releases (the module disposes its blocks), the balance check, then the host and the
    // module go, in the order a host tears down.
    void end() {
        if (host == nullptr) return;
        hostsim::finish_effect(*host);
        const hostsim::HostCounts counts = hostsim::host_counts(*host);
        if (!hostsim::contract_faults(*host).empty()) {
            fail("contract fault: " + hostsim::contract_faults(*host).front());
        }
        if (counts.draw_blocks != 0 || counts.draw_surfaces != 0 || counts.draw_misuse != 0) {
            fail("the drawing library's books do not balance after the releases");
        }
        host.reset();
        module.reset();
    }
};

// Made before main, so destroyed after everything the session made on its way.
Session held_until_exit;

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 3 ? argv[2] : "";
    if (mode != "first" && mode != "last") {
        std::fprintf(stderr, "usage: hostsim_exit_order MODULE first|last\n");
        return 2;
    }
    if (mode == "first") {
        Session session;
        session.start(argv[1]);
        session.end();
        return 0;
    }
    held_until_exit.start(argv[1]);
    return 0;
}
