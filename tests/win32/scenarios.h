// One scenario set, run by our host against a module and written to a results file: renders in
// the three colour spaces and at a lower resolution, the panel as it lands on screen, drags
// with each eyedropper over the preview and picks with each eyedropper in the layer window,
// with the parameter values they leave.  The same program is built for Linux and for Windows;
// the native comparison test runs both and requires identical files.
#pragma once

#include <map>
#include <string>

namespace scenarios {

// Each result under its own key; the values are text (binary results hex-encoded).
typedef std::map<std::string, std::string> Results;

// Loads the module and runs every scenario.  False with `error` when the module cannot be
// loaded or the host cannot serve a scenario; a module's own failures are results.
bool run_all(const std::string& module_path, Results& results, std::string& error);

// The file form: one "key value" line per result, in key order.
std::string to_text(const Results& results);
bool from_text(const std::string& text, Results& results);

}  // namespace scenarios
