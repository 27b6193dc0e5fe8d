// The HTTP face of `huesift serve`: the page, its pictures and the commands it sends, each a
// thin call into the served session (serve_app.h). Every request passes the guard first
// (http_guard.h: 403); a body that is no JSON object of the fields a command takes, or a value
// out of its range, gets 400 and changes nothing.
#pragma once

#include <httplib.h>

#include "serve/http_guard.h"
#include "serve/serve_app.h"

namespace huesift_serve {

// The largest request body taken, however it is sent: commands are small JSON objects.
constexpr size_t SERVE_MAX_BODY = 64 * 1024;
// A page's live updates are a connection each, held for as long as the page is open; past
// this many the next is refused with 503, so that pages left open cannot take every connection
// the server holds.
constexpr int32_t SERVE_MAX_EVENT_STREAMS = 32;

// Installs the guard, the routes and the error handlers on `server`; `app` and `guard` must
// outlive it.
void install_routes(httplib::Server& server, ServeApp& app, const GuardConfig& guard);

}  // namespace huesift_serve
