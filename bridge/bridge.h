// The bridge: a session of a module that cannot be loaded into this process (the Windows
// module, a PE file), run in a child program built for Windows from the same host and session
// sources (huesift_bridge_child.exe, beside the module) under wine. The front end's session
// hands each of its calls to the child (session/remote_session.h) and gets back what a session
// here would have given; pixels cross through a shared region (bridge/shared_region.h).
//
// The child is found beside the module (make win32 puts it there), else beside this program;
// wine is the Windows build's runner beside the child's folder (its own prefix), else `wine` on
// PATH, else what HUESIFT_WINE names. A call the child does not answer within
// HUESIFT_BRIDGE_TIMEOUT seconds (default 60; while a render reports rows it is not idle) ends
// it; so does a crash (its last words name the exception), a message that is not the protocol's
// and a child that ends: each is one SessionError line, and the session is over.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "session/session.h"

namespace huesift_bridge {

// A Windows module: the file starts with the "MZ" of a DOS and PE executable.
bool is_windows_module(const std::string& path);

// The session in a child: options.child_program when given (run directly unless it is a
// Windows program), else the Windows child beside the module under wine. Throws a SessionError
// when the child cannot start, is not ours, or the module cannot be opened in it (the child
// then ended).
std::unique_ptr<huesift_session::Session> open_bridged_session(
    const huesift_session::SessionOptions& options);

// For the benchmarks: the microseconds the child spent inside the session's own functions (the
// module's work and its host's) in the calls so far, to hold against their wall time. 0 for a
// session in this process.
int64_t child_session_microseconds(const huesift_session::Session& session);

}  // namespace huesift_bridge
