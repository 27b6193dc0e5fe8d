// A small stand-in for the host, enough to drive the panel's functions directly: the input and
// output records, the parameter array, the port and sampling callbacks, the point conversions
// and the four write-back suites.  Every suite call is logged, any one of them can be made to
// fail, and what was handed out is counted so that a test can check it all came back.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "host/host_suites.h"
#include "shell/instance.h"

struct FakeWrite {
    int32_t index;
    double value;
    bool keyframe;  // through set_keyframe_value rather than set_stream_value
};

struct FakeHost {
    FakeHost();
    ~FakeHost();
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    HostInput input = {};
    HostOutput output = {};
    HostUtilities utils = {};
    SuiteService service = {};
    ParamRecord records[huesift::PARAM_COUNT] = {};
    ParamRecord* params[huesift::PARAM_COUNT] = {};

    // Instance state behind the input record's handle.
    huesift::InstanceState state = {};
    char* state_block = nullptr;
    std::vector<uint8_t> source_pixels;
    std::vector<uint8_t> matte_pixels;
    // Gives the state previews of this size (row bytes `extra` pixels wider than needed).
    void make_previews(int32_t width, int32_t height, int32_t extra = 0);
    void set_source_pixel(int32_t x, int32_t y, uint8_t a, uint8_t c1, uint8_t c2, uint8_t c3);
    uint8_t* matte_pixel(int32_t x, int32_t y);
    void set_ranges(int32_t min1, int32_t max1, int32_t min2, int32_t max2, int32_t min3,
                    int32_t max3);
    int32_t value(int index) const { return records[index].u.value; }

    // ---- suites -------------------------------------------------------------------------
    std::vector<std::string> log;  // every suite call, in order
    std::string fail_call;         // the call to fail ("" none) ...
    int fail_occurrence = 1;       // ... on its n-th occurrence
    int32_t fail_code = -33;
    std::map<std::string, int> call_counts;
    std::map<int32_t, int32_t> keyframes;     // keyframe count per parameter index
    std::map<int32_t, double> stream_values;  // the value each stream starts with
    std::vector<FakeWrite> writes;
    int suites_held = 0;
    int effects_held = 0;
    int streams_held = 0;
    int values_held = 0;
    int misuse = 0;  // releases of things not handed out, calls on unknown handles
    int32_t seen_time = 0, seen_scale = 0;
    std::string missing_entry;    // a suite entry served as null ("" none)
    std::string tableless_suite;  // a suite acquired with success but no table ("" none)
    bool balanced() const {
        return suites_held == 0 && effects_held == 0 && streams_held == 0 && values_held == 0 &&
               misuse == 0;
    }
    // Records a call and answers whether it is the one to fail.
    bool fails(const std::string& call);

    // ---- port, mouse and sampling -------------------------------------------------------
    uint32_t device_context = 0x1234;
    int32_t port_query_result = 0;
    std::vector<Point> mouse;  // successive mouse positions; the last one repeats
    size_t mouse_reads = 0;
    int still_down_polls = 0;  // how many times StillDown answers true
    int still_down_calls = 0;
    std::vector<std::pair<int32_t, int32_t>> samples;  // (x, y) in 16.16 of every sample
    int sample_fail_at = 0;                            // fail the n-th sample (0: never)
    const ImageWorld* sampled_source = nullptr;

    // ---- the UI event ------------------------------------------------------------------
    ViewContext view = {};
    ViewContext* view_block = &view;
    UiEventInfo event = {};
    // An event of this kind for this view, with the control's frame at (left, top).
    void set_event(int32_t kind, int32_t view_kind, int16_t left = 20, int16_t top = 10,
                   int32_t panel_area = PANEL_AREA_CONTROL);

    // ---- point conversions --------------------------------------------------------------
    std::vector<std::string> conversions;
    int32_t view_result = 0;
    int32_t comp_result = 0;

    // ---- building the state (shell) -----------------------------------------------------
    int alloc_calls = 0;
};

extern FakeHost* fake_host;

// The parameter records start at the effect's defaults: fuzziness 20, Lab, ranges 127.
inline Point make_point(int16_t h, int16_t v) {
    return Point{v, h};
}
