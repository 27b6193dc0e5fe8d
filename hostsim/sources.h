// What a front end plugs into a host: the mouse, the frames of a layer, a list of requests and
// the named suites.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/host_api.h"
#include "hostsim/image.h"

namespace hostsim {

// ---- Sources a front end plugs in -----------------------------------------------------------
// The mouse as the drawing library's StillDown and port_query see it.
struct MouseSource {
    virtual ~MouseSource() = default;
    virtual bool still_down() = 0;
    virtual Point position() = 0;  // window coordinates of the port being queried
};

// Frames of a layer.  The host asks for the full-resolution frame at a time.
struct ImageSource {
    virtual ~ImageSource() = default;
    virtual bool frame(int32_t time, int32_t time_scale, RgbaImage& out, std::string& error) = 0;
};

// A front end's requests, in order.  Kinds beyond render and parameter changes are taken up by
// the host's views and panel.
enum HostEventKind {
    HOST_EVENT_RENDER = 0,     // render the current frame of `instance`
    HOST_EVENT_SET_PARAM = 1,  // parameter `index` := `value`
    HOST_EVENT_SET_TIME = 2,   // current time := `value` (in the instance's time scale)
    HOST_EVENT_CLICK = 3,      // press at `point` in `view` (still there at the first poll),
                               // then follow `path`, then release
    HOST_EVENT_DRAW_PANEL = 4,
    HOST_EVENT_CURSOR = 5,  // the mouse over `point` in `view`
};
struct HostEvent {
    int32_t kind = HOST_EVENT_RENDER;
    int32_t instance = 0;
    int32_t index = 0;
    int32_t value = 0;
    int32_t view = VIEW_PANEL;
    Point point = {0, 0};
    std::vector<Point> path;
};
struct EventSource {
    virtual ~EventSource() = default;
    virtual bool next(HostEvent& event) = 0;  // false: no more events
};

// Named suite tables by name and version.  The host serves its own (see use_host_suites); a
// front end may put its own in their place with set_suite_provider.
struct SuiteProvider {
    virtual ~SuiteProvider() = default;
    virtual int32_t acquire(const char* name, int32_t version, const void** suite) = 0;
    virtual int32_t release(const char* name, int32_t version) = 0;
};

}  // namespace hostsim
