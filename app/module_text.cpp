/*
 * Builds two plain-text reports about a plug-in module and returns them as strings, printing
 * nothing itself. The longer report opens a session on the module and reads its property list,
 * about message and parameter definitions in turn; cells collected as rows of strings go through
 * one table formatter that aligns them by terminal columns, not bytes. The shorter report loads
 * the module without a session and puts load problems into its text, where the longer one throws.
 */
#include "app/module_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "app/errors.h"
#include "app/still_run.h"
#include "hostsim/hostsim.h"

namespace huesift_app {
namespace {

// Columns a UTF-8 text takes on a terminal: East Asian wide characters take two.
size_t display_width(const std::string& text) {
    size_t width = 0;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = text[i];
        uint32_t cp = c;
        // The lead byte's high bits give the sequence length: 0xE4 >> 4 is 14, so three bytes. A
        // stray continuation byte matches no pattern and counts as one.
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        if (len > 1 && i + len <= text.size()) {
            // The mask keeps the lead byte's payload bits, and each following byte adds six. For
            // E4 B8 AD: 0xE4 & 0x0f is 4, then 0x138, then 0x4E2D, which falls in a wide range and
            // takes two columns.
            cp = c & (0x7f >> len);
            for (int k = 1; k < len; ++k) cp = cp << 6 | (text[i + k] & 0x3f);
        } else {
            // A sequence cut off by the end of the text is stepped over one byte at a time, so
            // nothing past the end is read and the loop still advances.
            len = 1;
        }
        bool wide = (cp >= 0x1100 && cp <= 0x115f) || (cp >= 0x2e80 && cp <= 0xa4cf) ||
                    (cp >= 0xac00 && cp <= 0xd7a3) || (cp >= 0xf900 && cp <= 0xfaff) ||
                    (cp >= 0xfe30 && cp <= 0xfe4f) || (cp >= 0xff00 && cp <= 0xff60) ||
                    (cp >= 0xffe0 && cp <= 0xffe6);
        width += wide ? 2 : 1;
        i += len;
    }
    return width;
}

// Rows of cells printed as aligned columns, two spaces apart.
std::string table(const std::vector<std::vector<std::string>>& rows, const std::string& indent) {
    std::vector<size_t> widths;
    for (const auto& row : rows)
        for (size_t c = 0; c < row.size(); ++c) {
            // Rows may differ in length; c grows by one from 0, so a single push is enough to
            // reach it.
            if (widths.size() <= c) widths.push_back(0);
            widths[c] = std::max(widths[c], display_width(row[c]));
        }
    std::string out;
    for (const auto& row : rows) {
        std::string line = indent;
        for (size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            // The subtraction is unsigned but cannot wrap, since widths[c] is the maximum over
            // this same column. A 5-column cell in an 8-column column gets 3 + 2 spaces; a row's
            // last cell gets none.
            if (c + 1 < row.size()) line.append(widths[c] - display_width(row[c]) + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
    }
    return out;
}

std::string hex(int32_t v) {
    char text[16];
    // The cast shows a negative value as its 32-bit pattern: -1 gives 0xffffffff, ten characters
    // that fit the buffer.
    std::snprintf(text, sizeof text, "0x%x", static_cast<uint32_t>(v));
    return text;
}

std::string language_label(uint16_t language) {
    return hostsim::language_code(language) + " (" + std::to_string(language) + ")";
}

const char* kind_name(int32_t kind) {
    switch (kind) {
        case PARAM_KIND_LAYER:
            return "layer";
        case PARAM_KIND_SLIDER:
            return "slider";
        case PARAM_KIND_POPUP:
            return "popup";
        case PARAM_KIND_CONTROL:
            return "control";
        default:
            return "unknown";
    }
}

// The n-th (from 1) of the popup's choices, or "".
std::string choice(const std::string& choices, int32_t n) {
    std::istringstream in(choices);
    std::string item;
    // For "A|B|C", n = 2 gives "B"; 0 or 4 matches no item and falls through to the empty string.
    for (int32_t i = 1; std::getline(in, item, '|'); ++i)
        if (i == n) return item;
    return "";
}

}  // namespace

// The text is gathered in one string and returned only after the session has finished, so a
// failure on the way leaves the caller with an exception, not a partial report.
std::string info_text(const std::string& module_path, uint16_t language) {
    std::unique_ptr<huesift_session::Session> session;
    try {
        session = huesift_session::open_session({module_path, language});
    } catch (const huesift_session::SessionError& e) {
        throw_as_app_error(e);
    }
    // Borrowed from the session, which must stay alive while this pointer is used.
    const hostsim::Module* module = session->module.get();
    std::string out;
    out += "module     " + module->path + "\n";
    out += "resources  " + module->resource_origin + "\n";

    out += "\nProperty list, " + std::to_string(module->plugin_infos.size()) + " languages\n";
    std::vector<std::vector<std::string>> rows = {{"language", "name", "category", "match name",
                                                   "version", "entry point", "kind", "global flags",
                                                   "flags"}};
    for (const hostsim::PluginInfo& p : module->plugin_infos)
        rows.push_back({language_label(p.language), p.name, p.category, p.match_name,
                        p.version_text + " (" + std::to_string(p.version) + ")", p.entry_point,
                        p.kind, hex(p.global_flags), hex(p.extra_flags)});
    out += table(rows, "  ");

    hostsim::CallOutcome about = huesift_session::about(*session);
    if (about.result != 0)
        throw AppError("the module failed the about box: " + describe_call(about));
    out += "\nAbout, " + language_label(language) + "\n";
    std::istringstream lines(about.message);
    for (std::string line; std::getline(lines, line);) {
        // getline splits at the line feed only, so text with CR LF endings would keep a carriage
        // return on each line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out += "  " + line + "\n";
    }

    out += "\nParameters as the host received them, " + language_label(language) + "\n";
    // The vector is reused, dropping the property rows. The row built below must keep these nine
    // cells in the same order: three first, then six inserted.
    rows = {{"#", "name", "kind", "accepted", "slider", "default", "choices", "ui", "flags"}};
    int32_t index = 1;
    for (const hostsim::ParamDefinition& d : huesift_session::param_definitions(*session)) {
        const ParamRecord& r = d.record;
        // The name's length is bounded by its array, so a name that fills it without a terminator
        // is still read correctly.
        std::vector<std::string> row = {std::to_string(index++),
                                        std::string(r.name, strnlen(r.name, sizeof r.name)),
                                        kind_name(r.kind)};
        std::string accepted, slider, def, choices;
        // The kind decides which member of u is read; other kinds read neither and leave their
        // cells empty.
        if (r.kind == PARAM_KIND_SLIDER) {
            accepted = std::to_string(r.u.slider.accept_min) + ".." +
                       std::to_string(r.u.slider.accept_max);
            slider = std::to_string(r.u.slider.slider_min) + ".." +
                     std::to_string(r.u.slider.slider_max);
            def = std::to_string(r.u.slider.default_value);
        } else if (r.kind == PARAM_KIND_POPUP) {
            // Popup choices count from 1, so three choices show as 1..3.
            accepted = "1.." + std::to_string(r.u.popup.choice_count);
            def = std::to_string(r.u.popup.default_choice) + " (" +
                  choice(d.choices, r.u.popup.default_choice) + ")";
            choices = d.choices;
        }
        std::string ui = "-";
        if (r.ui_flags & PARAM_UI_OWNER_DRAWN)
            ui = "own " + std::to_string(r.ui_width) + " x " + std::to_string(r.ui_height);
        // A dash keeps an empty cell visible, so that a reader can tell which column the next
        // value belongs to.
        for (std::string* cell : {&accepted, &slider, &def, &choices})
            if (cell->empty()) *cell = "-";
        row.insert(row.end(), {accepted, slider, def, choices, ui, hex(r.flags)});
        rows.push_back(row);
    }
    out += table(rows, "  ");

    try {
        huesift_session::finish(*session);
    } catch (const huesift_session::SessionError& e) {
        throw_as_app_error(e);
    }
    return out;
}

// A failed load or a missing property entry ends the module line with an explanation and returns
// normally, so the program's own version is still reported.
std::string version_text(const std::string& program_version, const std::string& module_path) {
    std::string text = "huesift " + program_version + "\nmodule  ";
    hostsim::LoadOutcome outcome = hostsim::load_module(module_path);
    if (!outcome.module)
        return text + "cannot be loaded from '" + module_path + "': " +
               (outcome.message.empty() ? hostsim::load_error_name(outcome.error)
                                        : outcome.message);
    const hostsim::PluginInfo* info =
        hostsim::find_plugin_info(*outcome.module, hostsim::LANGUAGE_ENGLISH);
    if (info == nullptr) return text + "'" + module_path + "' declares no version";
    return text + info->name + " " + info->version_text + " (" + std::to_string(info->version) +
           "), " + module_path;
}

}  // namespace huesift_app
