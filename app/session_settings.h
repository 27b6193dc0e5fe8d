// Settings files (settings_file.h) in and out of a host session: what `huesift key --settings`
// and --save-settings do, and what any front end over the session does with the same files.
#pragma once

#include <string>

#include "app/frame_time.h"
#include "app/settings_file.h"
#include "session/session.h"

namespace huesift_app {

// Sets every parameter of the record: a plain value (checked against the range the module
// declared), or its keyframes on the shot's clock. Throws a bad-argument AppError naming
// `source_name` and the parameter for a value out of range or not whole, and the session's
// error when the host refuses a keyframe.
void apply_settings(huesift_session::Session& session, const SettingsRecord& record,
                    const ShotClock& clock, const std::string& source_name);

// The session's values and keyframes as a settings record on the shot's clock (keyframes in
// frames from its first frame, the rate the clock runs at), with the module's name and
// version from its property list, and the space the layer is keyed in.
SettingsRecord settings_of(const huesift_session::Session& session, const ShotClock& clock,
                           const std::string& key_space);

// The note a run gives when the record's keyframes were set at another rate than `clock`'s:
// they keep their frames, so their times in seconds move. "" when there is nothing to say.
std::string settings_rate_note(const SettingsRecord& record, const ShotClock& clock,
                               const std::string& source_name);

}  // namespace huesift_app
