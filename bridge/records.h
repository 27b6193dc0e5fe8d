// The session's records in the bridge's messages: what a reply carries back so that the front
// end's session ends up as the child's did (its record of the calls, its state, its errors),
// and the results of each call.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bridge/wire.h"
#include "session/session.h"

namespace huesift_bridge {

// ---- Records ----------------------------------------------------------------------------------
void put_call(Writer& w, const hostsim::CallOutcome& c);
hostsim::CallOutcome take_call(Reader& r);
void put_action(Writer& w, const huesift_session::ActionRecord& a);
huesift_session::ActionRecord take_action(Reader& r);
void put_values(Writer& w, const std::vector<std::pair<std::string, int32_t>>& values);
std::vector<std::pair<std::string, int32_t>> take_values(Reader& r);
void put_streams(Writer& w, const std::vector<huesift_session::StreamRecord>& streams);
std::vector<huesift_session::StreamRecord> take_streams(Reader& r);
// A definition's popup choices point at its own `choices` once it is in its place (see
// point_choices).
void put_definition(Writer& w, const hostsim::ParamDefinition& d);
hostsim::ParamDefinition take_definition(Reader& r);
void point_choices(std::vector<hostsim::ParamDefinition>& definitions);
void put_point(Writer& w, huesift_session::PixelPoint p);
huesift_session::PixelPoint take_point(Reader& r);

// An image in a reply: its size and form, and whether its pixels are in the shared region
// (else the child keeps it for a fetch once the region is large enough).
struct ImageAnswer {
    int32_t flags = 0;  // the input's image flags; 0 for the others
    int32_t width = 0, height = 0;
    bool deep = false;
    bool in_region = false;
};
void put_image_answer(Writer& w, const ImageAnswer& a);
ImageAnswer take_image_answer(Reader& r);
void put_plugin_info(Writer& w, const hostsim::PluginInfo& p);
hostsim::PluginInfo take_plugin_info(Reader& r);

// ---- What a reply carries besides its results -----------------------------------------------
// The session's state that the front end reads from its own Session record.
struct SessionState {
    int32_t instance = hostsim::NO_INSTANCE;
    int32_t layer_width = 0, layer_height = 0;
    Ratio downsample_x = {1, 1}, downsample_y = {1, 1};
    int32_t time = 0;
    bool finished = false;
    bool dragging = false;
};
void put_state(Writer& w, const SessionState& state);
SessionState take_state(Reader& r);
// The fields a Session and its SessionState share, from one to the other: the child's session
// into the state it sends, the state received into the front end's Session.
template <typename To, typename From>
void copy_shared_state(To& to, const From& from) {
    to.instance = from.instance;
    to.layer_width = from.layer_width;
    to.layer_height = from.layer_height;
    to.downsample_x = from.downsample_x;
    to.downsample_y = from.downsample_y;
    to.time = from.time;
    to.finished = from.finished;
}

// How far each list of the record (the session's log and the host's contract faults) has been
// sent: a reply carries every entry from there, and where it starts, as a list may have been
// cut back (forget_record).
struct LogMarks {
    size_t calls = 0, call_events = 0, actions = 0, warnings = 0, faults = 0;
};
// What was added since `marks`, which then move to the ends.
void put_log_news(Writer& w, const huesift_session::SessionLog& log,
                  const std::vector<std::string>& faults, LogMarks& marks);
// Applies the news to the front end's copies; false (the reader failed) when a list would start
// past the end of the copy.
bool take_log_news(Reader& r, huesift_session::SessionLog& log, std::vector<std::string>& faults);

// How a request ended in the child.
enum ReplyStatus : uint8_t {
    REPLY_OK = 0,
    REPLY_SESSION_ERROR = 1,  // a SessionError, with its kind
    REPLY_OTHER_ERROR = 2,    // another exception: its text
};

}  // namespace huesift_bridge
