#include "serve/routes.h"

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>

#include "serve/page_assets.h"

namespace huesift_serve {
namespace {

using nlohmann::json;

// A command's body: a JSON object with exactly the fields it takes.
struct Body {
    json object;

    static Body parse(const std::string& text, const std::set<std::string>& fields) {
        Body body;
        body.object = json::parse(text, nullptr, false);
        if (body.object.is_discarded()) throw RequestError(400, "the body is not JSON");
        if (!body.object.is_object()) throw RequestError(400, "the body is not a JSON object");
        for (const auto& item : body.object.items())
            if (!fields.count(item.key()))
                throw RequestError(400, "unknown field '" + item.key() + "'");
        return body;
    }
    const json& field(const std::string& name) const {
        auto it = object.find(name);
        if (it == object.end()) throw RequestError(400, "missing field '" + name + "'");
        return *it;
    }
    int64_t integer(const std::string& name) const {
        const json& v = field(name);
        if (v.is_number_unsigned()) {
            if (v.get<uint64_t>() > uint64_t(INT64_MAX))
                throw RequestError(400, "'" + name + "' is out of range");
            return int64_t(v.get<uint64_t>());
        }
        if (!v.is_number_integer()) throw RequestError(400, "'" + name + "' is not a whole number");
        return v.get<int64_t>();
    }
    std::string text(const std::string& name) const {
        const json& v = field(name);
        if (!v.is_string()) throw RequestError(400, "'" + name + "' is not a string");
        return v.get<std::string>();
    }
    double number(const std::string& name) const {
        const json& v = field(name);
        if (!v.is_number()) throw RequestError(400, "'" + name + "' is not a number");
        return v.get<double>();
    }
    bool flag(const std::string& name) const {
        const json& v = field(name);
        if (!v.is_boolean()) throw RequestError(400, "'" + name + "' is not true or false");
        return v.get<bool>();
    }
    // A field that may be left out, false then.
    bool optional_flag(const std::string& name) const {
        return object.contains(name) && flag(name);
    }
    // "comp" (the composition viewer) or "layer".
    bool comp_view() const {
        const std::string view = text("view");
        if (view != "comp" && view != "layer")
            throw RequestError(400, "'view' is neither comp nor layer");
        return view == "comp";
    }
};

void send_json(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_content(body, "application/json");
}

void send_error(httplib::Response& res, int status, const std::string& message) {
    send_json(res, status, json_text(json{{"error", message}}));
}

// The connection ends after this answer: what is left of the request on it is never read.
void close_after(httplib::Response& res) {
    res.set_header("Connection", "close");
}

// A refused request whose body (or the rest of it) stays unread.
struct RefusedBody : RequestError {
    using RequestError::RequestError;
};

// A route that takes a body: the body is read as it comes and refused with 413 at the first
// piece past SERVE_MAX_BODY, however it is sent (a length or chunks), so that no more than that
// is ever held; `handler` then runs on the request with its body.
httplib::Server::HandlerWithContentReader with_body(httplib::Server::Handler handler) {
    return [handler](const httplib::Request& req, httplib::Response& res,
                     const httplib::ContentReader& reader) {
        // Form parts are not read at all: no command takes them.
        if (req.is_multipart_form_data()) throw RefusedBody(400, "the body is not JSON");
        std::string body;
        bool too_large = false;
        // A request with neither a length nor chunks has no body: the library would read one
        // until the client closed the connection.
        const bool sent = req.has_header("Content-Length") || req.has_header("Transfer-Encoding");
        const bool whole = !sent || reader([&](const char* data, size_t size) {
            too_large = size > SERVE_MAX_BODY - body.size();
            if (!too_large) body.append(data, size);
            return !too_large;
        });
        if (too_large) throw RefusedBody(413, "the request is too large");
        if (!whole) throw RefusedBody(400, "the body is cut short or its chunks are malformed");
        httplib::Request whole_request = req;
        whole_request.body = std::move(body);
        handler(whole_request, res);
    };
}

void send_picture(httplib::Response& res, const RgbaBytes& picture) {
    res.set_header("X-Width", std::to_string(picture.width));
    res.set_header("X-Height", std::to_string(picture.height));
    res.set_content(picture.bytes, "application/octet-stream");
}

// "RRGGBB" (6 hex digits) into three bytes; false for anything else.
bool parse_colour(const std::string& text, uint8_t rgb[3]) {
    if (text.size() != 6) return false;
    for (int i = 0; i < 3; ++i) {
        unsigned v = 0;
        for (int k = 0; k < 2; ++k) {
            const char c = text[size_t(2 * i + k)];
            const int d = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
            if (d < 0) return false;
            v = v * 16 + unsigned(d);
        }
        rgb[i] = static_cast<uint8_t>(v);
    }
    return true;
}

// The page a request comes from, as it names itself ("" for a client that names none).
std::string page_of(const httplib::Request& req) {
    return req.get_header_value("X-Page");
}

// A change by `req`'s page while another page drags would steer or end that page's drag.
void check_no_drag_of_other(const ServeApp& app, const httplib::Request& req) {
    if (drag_held_by_other(app, page_of(req)))
        throw RequestError(409,
                           "another page is dragging over the preview: try again once it "
                           "lets go");
}

// A command: parses the body with `fields`, runs `step` under the app's lock and answers with
// the new state; `step` may add fields of its own to the answer. Refused while another page
// drags.
template <typename Step>
httplib::Server::HandlerWithContentReader command(ServeApp& app, std::set<std::string> fields,
                                                  Step step) {
    return with_body([&app, fields, step](const httplib::Request& req, httplib::Response& res) {
        const Body body = Body::parse(req.body.empty() ? "{}" : req.body, fields);
        std::lock_guard<std::mutex> lock(app.mutex);
        check_no_drag_of_other(app, req);
        json extra = json::object();
        step(body, extra);
        if (extra.empty()) return send_json(res, 200, state_json(app));
        json answer = json::parse(state_json(app));
        answer.update(extra);
        send_json(res, 200, json_text(answer));
    });
}

// One live-update stream counted while its answer lives, with the page it names. A page's
// stream closing lets its drag go (drag_held_by_other), so every page hears of it.
struct StreamSlot {
    ServeApp& app;
    std::string page;
    StreamSlot(ServeApp& a, std::string p) : app(a), page(std::move(p)) {}
    StreamSlot(const StreamSlot&) = delete;
    StreamSlot& operator=(const StreamSlot&) = delete;
    ~StreamSlot() {
        std::lock_guard<std::mutex> lock(app.mutex);
        --app.event_streams;
        if (page.empty()) return;
        if (--app.page_streams[page] <= 0) app.page_streams.erase(page);
        if (app.dragging && app.drag_owner == page) {
            ++app.version;
            app.changed.notify_all();
        }
    }
};

// The page's files, with the token written into the links the page makes.
void send_asset(httplib::Response& res, const PageAsset& asset, const std::string& token) {
    std::string text(reinterpret_cast<const char*>(asset.bytes), asset.size);
    const std::string mark = "@TOKEN@";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
        text.replace(at, mark.size(), token);
    res.set_content(text, asset.content_type);
}

}  // namespace

void install_routes(httplib::Server& server, ServeApp& app, const GuardConfig& guard) {
    server.set_payload_max_length(SERVE_MAX_BODY);
    // An answer goes out at once, not held back to be joined with more (the page waits on
    // each one: a drag step, a slider's new frame).
    server.set_tcp_nodelay(true);
    // The port is this server's alone: without the library's default SO_REUSEPORT, another
    // program cannot listen on it too and take a share of the page's requests.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server.set_pre_routing_handler([&guard, &app](const httplib::Request& req,
                                                  httplib::Response& res) {
        const GuardVerdict verdict =
            check_request(guard, req.get_header_value("Host"), req.has_header("Origin"),
                          req.get_header_value("Origin"), req.get_param_value("token"));
        // Nothing of the page or its pictures is kept by the browser, nor shown in a frame of
        // another site, nor allowed to reach anything but this server.
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("X-Frame-Options", "DENY");
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_header("Content-Security-Policy",
                       "default-src 'self'; img-src 'self' data: blob:; frame-ancestors 'none'");
        if (app.lost) {
            send_error(res, 503, app.lost_line);
            close_after(res);
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!verdict.allowed) {
            // A connection without the token holds nothing of the server a moment longer.
            send_error(res, 403, verdict.reason);
            close_after(res);
            return httplib::Server::HandlerResponse::Handled;
        }
        // Refused before a byte of the body is read: a length past the limit, and the methods
        // no route takes that may carry a body (the library would read it whole, chunks and
        // all, before finding no route).
        if (req.get_header_value<uint64_t>("Content-Length") > SERVE_MAX_BODY) {
            send_error(res, 413, "the request is too large");
            close_after(res);
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method != "GET" && req.method != "HEAD" && req.method != "POST" &&
            req.method != "OPTIONS") {
            send_error(res, 404, "no such page");
            close_after(res);
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_exception_handler(
        [&app](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const RefusedBody& e) {
                send_error(res, e.status, e.what());
                close_after(res);
            } catch (const RequestError& e) {
                send_error(res, e.status, e.what());
            } catch (const std::exception& e) {
                send_error(res, 500, e.what());
            } catch (...) {
                send_error(res, 500, "unknown failure");
            }
            // A failure because the module's process is gone: no later request can be served,
            // and the server ends saying why (serve_command.cpp).
            std::lock_guard<std::mutex> lock(app.mutex);
            if (app.lost || !app.session || !huesift_session::module_lost(*app.session)) return;
            json said = json::parse(res.body, nullptr, false);
            app.lost_line = said.is_object() && said.contains("error")
                                ? said["error"].get<std::string>()
                                : std::string("the module's process is gone");
            app.lost = true;
            send_error(res, 503, app.lost_line);
            close_after(res);
        });
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return;
        send_error(res, res.status,
                   res.status == 404 ? "no such page"
                   : res.status == 413
                       ? "the request is too large"
                       : "the request was refused (" + std::to_string(res.status) + ")");
    });

    const std::string token = guard.token;
    server.Get("/", [token](const httplib::Request&, httplib::Response& res) {
        send_asset(res, page_html(), token);
    });
    server.Get("/page.js", [token](const httplib::Request&, httplib::Response& res) {
        send_asset(res, page_js(), token);
    });
    server.Get("/page.css", [token](const httplib::Request&, httplib::Response& res) {
        send_asset(res, page_css(), token);
    });
    server.Get("/api/state", [&app](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(app.mutex);
        send_json(res, 200, state_json(app));
    });
    server.Get("/api/image", [&app](const httplib::Request& req, httplib::Response& res) {
        const std::string name = req.get_param_value("view");
        View view;
        if (name == "original")
            view = View::original;
        else if (name == "keyed")
            view = View::keyed;
        else if (name == "checker")
            view = View::checker;
        else if (name == "colour")
            view = View::colour;
        else if (name == "matte")
            view = View::matte;
        else
            throw RequestError(400, "no view '" + name + "'");
        uint8_t rgb[3] = {0, 0, 0};
        if (view == View::colour && !parse_colour(req.get_param_value("background"), rgb))
            throw RequestError(400, "'background' is not a colour RRGGBB");
        int32_t step = 1;
        if (req.has_param("step")) {
            const std::string text = req.get_param_value("step");
            if (text.size() != 1 || text[0] < '1' || text[0] > '0' + SERVE_MAX_VIEW_STEP)
                throw RequestError(400, "'step' is not a whole number from 1 to " +
                                            std::to_string(SERVE_MAX_VIEW_STEP));
            step = text[0] - '0';
        }
        // Another frame than the current one, for a page that plays.
        std::optional<int64_t> frame;
        if (req.has_param("frame")) {
            const std::string text = req.get_param_value("frame");
            if (text.empty() || text.size() > 9 ||
                text.find_first_not_of("0123456789") != std::string::npos)
                throw RequestError(400, "'frame' is not a frame number");
            frame = std::stoll(text);
        }
        std::lock_guard<std::mutex> lock(app.mutex);
        if (!frame || *frame == app.frame)
            return send_picture(res, view_image(app, view, rgb[0], rgb[1], rgb[2], step));
        check_no_drag_of_other(app, req);
        const FrameView shown = frame_view(app, *frame, req.get_param_value("loop") == "1");
        res.set_header("X-Cached", shown.cached ? "1" : "0");
        send_picture(res,
                     view_picture(*shown.layer, *shown.keyed, view, rgb[0], rgb[1], rgb[2], step));
    });
    server.Get("/api/pixel", [&app](const httplib::Request& req, httplib::Response& res) {
        auto coordinate = [&](const std::string& name) {
            const std::string text = req.get_param_value(name);
            if (text.empty() || text.size() > 9 ||
                text.find_first_not_of("0123456789") != std::string::npos)
                throw RequestError(400, "'" + name + "' is not a pixel coordinate");
            return std::stoll(text);
        };
        const int64_t x = coordinate("x"), y = coordinate("y");
        std::lock_guard<std::mutex> lock(app.mutex);
        send_json(res, 200, pixel_json(app, x, y));
    });
    server.Get("/api/histogram", [&app](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(app.mutex);
        send_json(res, 200, histogram_json(app));
    });
    server.Get("/api/cache", [&app](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(app.mutex);
        send_json(res, 200, cache_json(app));
    });
    server.Get("/api/panel", [&app](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(app.mutex);
        send_picture(res, panel_image(app));
    });
    // Live updates: one event with the version after every change, from any page.
    server.Get("/api/events", [&app](const httplib::Request& req, httplib::Response& res) {
        std::shared_ptr<StreamSlot> slot;
        {
            std::lock_guard<std::mutex> lock(app.mutex);
            if (app.event_streams >= SERVE_MAX_EVENT_STREAMS)
                throw RequestError(503, "live updates go to " +
                                            std::to_string(SERVE_MAX_EVENT_STREAMS) +
                                            " pages at most: close one");
            ++app.event_streams;
            // An event source sends no headers of its own: the page names itself in the query.
            const std::string page = req.get_param_value("page");
            if (!page.empty()) ++app.page_streams[page];
            slot = std::make_shared<StreamSlot>(app, page);
        }
        res.set_chunked_content_provider(
            "text/event-stream",
            [&app, slot, seen = uint64_t(-1)](size_t, httplib::DataSink& sink) mutable {
                std::string text;
                {
                    std::unique_lock<std::mutex> lock(app.mutex);
                    app.changed.wait_for(lock, std::chrono::seconds(1),
                                         [&] { return app.stopping || app.version != seen; });
                    if (app.stopping) {
                        lock.unlock();
                        sink.done();
                        return true;
                    }
                    if (app.version == seen) {
                        // A comment now and then finds a page that has gone.
                        text = ":\n\n";
                    } else {
                        seen = app.version;
                        text = "data: {\"version\":" + std::to_string(seen) + "}\n\n";
                    }
                }
                // Written with the lock given back: a page that reads slowly holds up no one.
                return sink.write(text.data(), text.size());
            });
    });

    server.Post(
        "/api/param", command(app, {"name", "value", "continues"}, [&app](const Body& b, json&) {
            set_param(app, b.text("name"), b.integer("value"), b.optional_flag("continues"));
        }));
    server.Post(
        "/api/finish", command(app, {"name", "value", "continues"}, [&app](const Body& b, json&) {
            set_finish(app, b.text("name"), b.number("value"), b.optional_flag("continues"));
        }));
    server.Post("/api/screen", command(app, {"colour"}, [&app](const Body& b, json&) {
                    set_screen(app, b.text("colour"));
                }));
    server.Post("/api/keyframe", command(app, {"name", "on"}, [&app](const Body& b, json&) {
                    set_keyframe(app, b.text("name"), b.flag("on"));
                }));
    // A click or rectangle says whether a tool was armed to pick with ("sampled").
    server.Post("/api/click", command(app, {"view", "x", "y"}, [&app](const Body& b, json& out) {
                    out["sampled"] = view_click(app, b.comp_view(), b.integer("x"), b.integer("y"));
                }));
    server.Post("/api/rect",
                command(app, {"view", "x0", "y0", "x1", "y1"}, [&app](const Body& b, json& out) {
                    out["sampled"] = rect_pick(app, b.comp_view(), b.integer("x0"), b.integer("y0"),
                                               b.integer("x1"), b.integer("y1"));
                }));
    // A press, a drag's steps and its release check whose drag it is themselves.
    const auto press = [&app](const httplib::Request& req, httplib::Response& res) {
        const Body b = Body::parse(req.body.empty() ? "{}" : req.body, {"x", "y"});
        std::lock_guard<std::mutex> lock(app.mutex);
        panel_press(app, b.integer("x"), b.integer("y"), page_of(req));
        send_json(res, 200, state_json(app));
    };
    server.Post("/api/press", with_body(press));
    // A drag step answers with the new panel picture and the values, in one round trip.
    const auto move = [&app](const httplib::Request& req, httplib::Response& res) {
        const Body b = Body::parse(req.body, {"x", "y"});
        std::lock_guard<std::mutex> lock(app.mutex);
        const huesift_session::DragStep step =
            panel_move(app, b.integer("x"), b.integer("y"), page_of(req));
        json values = json::object();
        for (const auto& [name, value] : step.values) values[name] = value;
        res.set_header("X-Step", json_text(json{{"taken", step.taken}, {"values", values}}));
        send_picture(res, panel_image(app));
    };
    server.Post("/api/move", with_body(move));
    const auto release = [&app](const httplib::Request& req, httplib::Response& res) {
        Body::parse(req.body.empty() ? "{}" : req.body, {});
        std::lock_guard<std::mutex> lock(app.mutex);
        panel_release(app, page_of(req));
        send_json(res, 200, state_json(app));
    };
    server.Post("/api/release", with_body(release));
    // A frame change says whether its keyed picture was in the cache ("cached"); "loop": the
    // page plays round.
    server.Post("/api/frame", command(app, {"frame", "loop"}, [&app](const Body& b, json& out) {
                    out["cached"] = go_to_frame(app, b.integer("frame"), b.optional_flag("loop"));
                }));
    server.Post("/api/undo", command(app, {}, [&app](const Body&, json&) { undo(app); }));
    server.Post("/api/redo", command(app, {}, [&app](const Body&, json&) { redo(app); }));
    server.Post("/api/save", command(app, {}, [&app](const Body&, json&) { save_settings(app); }));
    // Last: any other path is refused before its body is read.
    server.Post(".*",
                [](const httplib::Request&, httplib::Response&, const httplib::ContentReader&) {
                    throw RefusedBody(404, "no such page");
                });
}

}  // namespace huesift_serve
