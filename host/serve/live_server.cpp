#include "host/serve/live_server.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "host/base/host_error.h"
#include "host/base/ids.h"
#include "host/base/printable_text.h"
#include "host/draw/pixel_region.h"
#include "host/serve/own_addresses.h"
#include "host/serve/page_assets.h"
#include "host/serve/http_server.h"
#include "host/serve/picture_message.h"
#include "host/serve/routes.h"
#include "host/base/join.h"

namespace qel::host::serve {
namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr auto kFrameInterest = std::chrono::seconds(5);  // a frame nobody asked for since is no longer drawn
constexpr int kMaxStepsPerRequest = 1000;

// Every JSON the server writes goes through here: bytes that are not UTF-8 (a module's
// name, a path or parameter from a request) come out as U+FFFD instead of throwing.
std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

void send_error(HttpAnswer& res, int status, const std::string& message) { res = error_answer(status, message); }

void set_content(HttpAnswer& res, std::string body, const char* type) {
    res.status = 200;
    res.content_type = type;
    res.body = std::make_shared<const std::string>(std::move(body));
}

// A request's parameter, as the routes test for one and read it.
bool has_param(const HttpRequest& req, std::string_view name) { return req.param(name) != nullptr; }
std::string param_value(const HttpRequest& req, std::string_view name) {
    const std::string* value = req.param(name);
    return value ? *value : std::string();
}

std::string quoted(const std::string& text) { return quoted_excerpt(text); }

// The message of whatever a server thread caught.
std::string what_of(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "an unknown fault";
}

// parse_id's id, or nothing with its reason in `why`: the command line's ids, for the API.
std::optional<uint32_t> parse_id(const std::string& text, const IdKind& kind, std::string& why) {
    try {
        return host::parse_id(text, kind);
    } catch (const std::invalid_argument& e) {
        why = e.what();
        return std::nullopt;
    }
}

int64_t wall_clock_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct FrameKey {
    int scale = 1;
    bool overlay = false;
    auto operator<=>(const FrameKey&) const = default;
};

// What one drawn picture changed against the one drawn before it for the same key.
struct FrameChange {
    uint64_t from = 0, to = 0;
    std::vector<PixelBox> boxes;
};

constexpr size_t kKeptChanges = 32;       // a client further behind gets the whole picture
constexpr int kChangeTile = 32;           // columns compared at a time
constexpr double kWholeFrameShare = 0.5;  // a patch over more of the picture than this is sent whole
constexpr size_t kMaxPatchBoxes = 256;
constexpr auto kWholeAgain = std::chrono::seconds(1);  // whole pictures asked this often are encoded with the drawing

// A page on the picture stream of one scale and overlay, and the picture it was last sent
// (none yet: the whole picture next). Only the drawing thread changes `shown` once listed.
struct PictureFollower {
    std::shared_ptr<PushStream> stream;
    PictureCoding coding = PictureCoding::Raw;
    std::optional<uint64_t> shown;
};
using Followers = std::vector<std::shared_ptr<PictureFollower>>;

// A picture's whole PNG, encoded by the first request that wants it while the others wait.
struct WholePng {
    std::once_flag encoded;
    std::shared_ptr<const std::string> png;
};

struct CachedFrame {
    uint64_t version = 0;         // the panel's picture version it shows
    int64_t update_time_ms = 0;   // when the update that made that picture ran
    std::shared_ptr<const Raster> raster;    // null when it could not be drawn
    std::string error;                       // why not
    std::shared_ptr<WholePng> whole;         // encoded when first asked for
    // The last two requests for the whole picture: a client that keeps asking for it gets it
    // encoded with the drawing, once for all, as a page that takes changed boxes does not.
    Clock::time_point whole_wanted[2];
    std::deque<FrameChange> changes;         // oldest first, each one's `from` the one before's `to`
    Clock::time_point wanted;     // the last request for it
};

// Where two pictures of one size differ, looked for within `candidates` (the boxes the
// drawing may have changed): each row compared in tiles of kChangeTile columns, the changed
// tiles gathered in a region's bands (a few boxes, a little larger than the pixels that
// changed, never smaller).
std::vector<PixelBox> changed_boxes(const Raster& before, const Raster& after, const std::vector<PixelBox>& candidates) {
    PixelRegion region;
    region.reset(after.width, after.height);
    for (PixelBox box : candidates) {
        box = box.intersect({0, 0, after.width, after.height});
        if (box.empty()) continue;
        const size_t span = size_t(box.width()) * 4;
        for (int y = box.top; y < box.bottom; ++y) {
            const uint8_t* a = before.at(box.left, y);
            const uint8_t* b = after.at(box.left, y);
            if (std::memcmp(a, b, span) == 0) continue;
            int run = -1;
            for (int x = box.left; x < box.right; x += kChangeTile) {
                const size_t n = size_t(std::min(kChangeTile, box.right - x)) * 4;
                const bool differs = std::memcmp(before.at(x, y), after.at(x, y), n) != 0;
                if (differs && run < 0) run = x;
                if (!differs && run >= 0) {
                    region.add({run, y, x, y + 1});
                    run = -1;
                }
            }
            if (run >= 0) region.add({run, y, box.right, y + 1});
        }
    }
    return region.boxes();
}

// The boxes to send a client that shows picture `since` so that it shows the frame's
// picture; none when the frame's changes do not reach back to it (the whole picture then).
std::optional<std::vector<PixelBox>> patch_since(const CachedFrame& frame, uint64_t since) {
    if (since == frame.version) return std::vector<PixelBox>{};
    auto first = std::find_if(frame.changes.begin(), frame.changes.end(),
                              [&](const FrameChange& c) { return c.from == since; });
    if (first == frame.changes.end()) return std::nullopt;
    PixelRegion region;
    region.reset(frame.raster->width, frame.raster->height);
    for (auto it = first; it != frame.changes.end(); ++it)
        for (const PixelBox& box : it->boxes) region.add(box);
    std::vector<PixelBox> boxes = region.boxes();
    int64_t area = 0;
    for (const PixelBox& box : boxes) area += int64_t(box.width()) * box.height();
    if (boxes.size() > kMaxPatchBoxes ||
        double(area) > kWholeFrameShare * double(frame.raster->width) * frame.raster->height)
        return std::nullopt;
    return boxes;
}

// The boxes' pixels stacked top to bottom in one picture, as wide as the widest.
Raster patch_raster(const Raster& picture, const std::vector<PixelBox>& boxes) {
    Raster patch;
    for (const PixelBox& box : boxes) {
        patch.width = std::max(patch.width, box.width());
        patch.height += box.height();
    }
    patch.rgba.assign(size_t(patch.width) * patch.height * 4, 0);
    int row = 0;
    for (const PixelBox& box : boxes)
        for (int y = box.top; y < box.bottom; ++y, ++row)
            std::memcpy(&patch.rgba[size_t(row) * patch.width * 4], picture.at(box.left, y), size_t(box.width()) * 4);
    return patch;
}

std::string boxes_header(const std::vector<PixelBox>& boxes) {
    std::string text;
    for (const PixelBox& box : boxes) {
        if (!text.empty()) text += ';';
        for (int value : {box.left, box.top, box.width(), box.height()}) text += std::to_string(value) + ',';
        text.pop_back();
    }
    return text;
}

}  // namespace

struct LiveServer::Impl {
    ServeOptions options;
    int bound_port = 0;
    std::set<std::string> own_addresses;  // bound to every address: the machine's, which it answers as its own
    std::unique_ptr<LivePanel> panel;
    std::unique_ptr<LogPlayback> play;  // with --play
    std::unique_ptr<LiveFeed> feed;     // with --listen
    std::vector<double> source_values;  // the host loop's, from the one of them
    std::unique_ptr<HttpServer> http;

    std::mutex panel_mutex;  // the panel and the play controls
    bool paused = false;
    int steps_wanted = 0;

    std::mutex published_mutex;  // what handlers read
    std::condition_variable published;
    uint64_t event_number = 0;
    std::string state_json, description_json;
    uint64_t description_version = 0;
    std::map<FrameKey, CachedFrame> frames;
    std::array<std::optional<std::string>, kMaxFrameScale + 1> over_budget;  // by scale, as last described
    uint64_t picture_version = 0;  // the panel's, as last published
    int64_t picture_time_ms = 0;
    std::map<FrameKey, Followers> followers;  // the picture streams, by the frame they follow
    std::condition_variable frames_wanted;  // wakes the drawing thread
    bool stopping = false;

    std::thread host_thread, drawing_thread;
    std::mutex fault_mutex;
    std::string last_fault;

    void tell_fault(const char* where, std::exception_ptr error);
    bool own_host(const std::string& host) const;
    bool gate(const HttpRequest& req, HttpAnswer& res) const;
    HttpAnswer respond(const HttpRequest& req);

    void publish_state_locked_panel();
    Json describe_panel() const;
    std::optional<std::string> refuse_fed_token(uint32_t token) const;
    void host_loop();
    void drawing_loop();
    void post_tokens(const HttpRequest& req, HttpAnswer& res);
    void post_failures(const HttpRequest& req, HttpAnswer& res);
    void post_control(const HttpRequest& req, HttpAnswer& res);
    void post_play(const HttpRequest& req, HttpAnswer& res);
    void get_frame(const HttpRequest& req, HttpAnswer& res);
    void get_events(const HttpRequest& req, HttpAnswer& res);
    void get_pictures(const HttpRequest& req, HttpAnswer& res);
    void follow(FrameKey key, const std::shared_ptr<PictureFollower>& follower);
    void send_pictures(FrameKey key, const Raster& raster, PictureStamp stamp, const std::optional<FrameChange>& change);
};

// The panel's description, with what the page needs to write the state as a command line.
Json LiveServer::Impl::describe_panel() const {
    Json description = panel->description();
    description["panel_arguments"] = options.panel_arguments;
    if (feed) description["feed"] = feed->description();
    return description;
}

// A token the log feeds would be overwritten at the next update: refused, with the reason.
std::optional<std::string> LiveServer::Impl::refuse_fed_token(uint32_t token) const {
    if (feed && feed->fed_tokens().count(token))
        return "token " + std::to_string(token) + " is fed by " + feed->line_feed().address().text() + " (column " +
               feed->column_of(token) + "); it cannot be set by hand";
    if (!play) return std::nullopt;
    for (const TokenFeed& feed : play->feeds())
        if (feed.token == token)
            return "token " + std::to_string(token) + " is fed by the log (--map " + std::to_string(token) + "=" +
                   feed.column + "); it cannot be set by hand";
    return std::nullopt;
}

// With the panel lock held: publishes the state, and wakes the drawing thread when the
// picture changed.
void LiveServer::Impl::publish_state_locked_panel() {
    const int64_t now_ms = wall_clock_ms();
    Json state = panel->state();
    state["paused"] = paused;
    if (play) state["play"] = play->state();
    if (feed) state["feed"] = feed->state();
    state["description"] = panel->description_version();
    state["time_ms"] = now_ms;
    std::string text = json_text(state);
    const std::string text_for_streams = text;
    std::string description;
    std::array<std::optional<std::string>, kMaxFrameScale + 1> budget;
    if (panel->description_version() != description_version) {
        description = json_text(describe_panel());
        for (int scale = 1; scale <= kMaxFrameScale; ++scale) budget[scale] = panel->frame_over_budget(scale);
    }
    {
        std::lock_guard lock(published_mutex);
        state_json = std::move(text);
        if (!description.empty()) {
            over_budget = std::move(budget);
            description_json = std::move(description);
            description_version = panel->description_version();
        }
        if (picture_version != panel->picture_version()) {
            picture_version = panel->picture_version();
            picture_time_ms = now_ms;
        }
        ++event_number;
    }
    if (http) http->publish("data: " + text_for_streams + "\n\n");
    published.notify_all();
    frames_wanted.notify_one();
}

void LiveServer::Impl::host_loop() {
    const auto period = std::chrono::nanoseconds(1'000'000'000 / kUpdatesPerSecond);
    auto next = Clock::now();
    uint64_t tick = 0;
    for (;;) {
        {
            std::unique_lock lock(published_mutex);
            if (published.wait_until(lock, next, [&] { return stopping; })) return;
        }
        next += period;
        if (Clock::now() - next > std::chrono::seconds(1)) next = Clock::now();  // after a stall: no catching up
        // A gauge's own fault stops that gauge and a log that can no longer be read stops
        // the play (each says why in the state); anything else is told and the updates go on.
        try {
            std::lock_guard lock(panel_mutex);
            if (!paused || steps_wanted > 0) {
                // The source's values at the play's time (a live feed's: its latest row, held
                // until the next; one that stopped leaves its last values), as play asks its own.
                if (play) play->tick();
                FeedSource* source = play ? static_cast<FeedSource*>(play.get()) : feed ? &feed->source() : nullptr;
                if (source && source->ready()) {
                    source_values.resize(source->feeds().size());
                    if (source->values_at(play ? play->time_s() : 0, source_values))
                        panel->set_tokens(token_values(source->feeds(), source_values));
                }
                panel->step();
                if (steps_wanted > 0) --steps_wanted;
            }
            if (options.watch && ++tick % (kUpdatesPerSecond / 4) == 0) panel->reload_changed();
            publish_state_locked_panel();
        } catch (...) {
            tell_fault("the update", std::current_exception());
        }
    }
}

// Once per different message, so that a fault that recurs every update does not flood.
void LiveServer::Impl::tell_fault(const char* where, std::exception_ptr error) {
    const std::string message = what_of(error);
    std::lock_guard lock(fault_mutex);
    if (message == last_fault) return;
    last_fault = message;
    std::fprintf(stderr, "gauge-host: serve: %s failed (the server goes on): %s\n", where, printable_text(message).c_str());
}

// Draws each frame that a client asked for lately, once per picture, away from the host
// thread: a large frame may take longer than an update, and the updates keep real time.
// Under load a large scale simply shows fewer pictures.
void LiveServer::Impl::drawing_loop() {
    for (;;) {
        std::optional<FrameKey> next;
        {
            std::unique_lock lock(published_mutex);
            frames_wanted.wait(lock, [&] {
                if (stopping) return true;
                const auto now = Clock::now();
                for (auto it = frames.begin(); it != frames.end();) {
                    auto followed = followers.find(it->first);
                    if (followed != followers.end()) {
                        std::erase_if(followed->second, [](const auto& f) { return !f->stream->open(); });
                        if (followed->second.empty()) followers.erase(followed);
                        else it->second.wanted = now;
                    }
                    if (now - it->second.wanted > kFrameInterest) {
                        it = frames.erase(it);
                        continue;
                    }
                    // The stalest first, so that a large scale is not starved by a small one.
                    if (it->second.version != picture_version && (!next || it->second.version < frames[*next].version))
                        next = it->first;
                    ++it;
                }
                return next.has_value();
            });
            if (stopping) return;
        }
        // A frame that cannot be drawn (LivePanel::frame marks a gauge that cannot be drawn
        // failed and goes on) is answered with its reason, and the thread goes on.
        uint64_t version = 0;
        int64_t time_ms = 0;
        std::shared_ptr<const Raster> raster;
        std::string error;
        std::optional<FrameChange> change;
        std::vector<PixelBox> drawn_boxes;  // where the drawing may have changed the picture
        auto whole = std::make_shared<WholePng>();
        bool eager = false;
        try {
            {
                std::lock_guard lock(panel_mutex);
                version = panel->picture_version();  // an error is kept until the picture changes
                raster = panel->frame(next->scale, next->overlay, &drawn_boxes);
                version = panel->picture_version();
                std::lock_guard published_lock(published_mutex);
                time_ms = version == picture_version ? picture_time_ms : wall_clock_ms();
            }
            // Only this thread replaces a frame's picture, so the one before stays as read here.
            std::shared_ptr<const Raster> before;
            uint64_t before_version = 0;
            {
                std::lock_guard lock(published_mutex);
                before = frames[*next].raster;
                before_version = frames[*next].version;
                eager = Clock::now() - frames[*next].whole_wanted[0] < kWholeAgain;
            }
            if (before && before->width == raster->width && before->height == raster->height)
                change = FrameChange{before_version, version, changed_boxes(*before, *raster, drawn_boxes)};
            if (eager)
                std::call_once(whole->encoded, [&] {
                    std::vector<uint8_t> bytes = encode_png(*raster, kFastPngEncoding);
                    whole->png = std::make_shared<const std::string>(bytes.begin(), bytes.end());
                });
        } catch (...) {
            raster.reset();
            error = what_of(std::current_exception());
            tell_fault("drawing a frame", std::current_exception());
        }
        const std::shared_ptr<const Raster> raster_sent = raster;
        {
            std::lock_guard lock(published_mutex);
            CachedFrame& frame = frames[*next];
            frame.version = version;
            frame.update_time_ms = time_ms;
            frame.raster = std::move(raster);
            frame.error = std::move(error);
            frame.whole = std::move(whole);
            if (!change) frame.changes.clear();
            else frame.changes.push_back(*change);
            while (frame.changes.size() > kKeptChanges) frame.changes.pop_front();
        }
        published.notify_all();
        if (raster_sent) send_pictures(*next, *raster_sent, {uint32_t(version), time_ms}, change);
    }
}

void LiveServer::Impl::post_tokens(const HttpRequest& req, HttpAnswer& res) {
    const Json body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return send_error(res, 400, "the body must be a JSON object such as {\"390\": 2300}");
    // Only the tokens the gauges read: any other would only grow the state every client is sent.
    std::lock_guard lock(panel_mutex);
    std::set<uint32_t> read;
    for (const TokenControl& control : panel->token_controls()) read.insert(control.kind.token);
    std::map<uint32_t, double> values;
    for (const auto& [key, value] : body.items()) {
        std::string why;
        auto token = parse_id(key, kTokenIds, why);
        if (!token) return send_error(res, 400, why);
        if (!read.count(*token))
            return send_error(res, 400, "token " + key + " is not one the gauges read (" +
                                            (read.empty() ? "none" : join(read, ", ")) + ")");
        if (!value.is_number() || !std::isfinite(value.get<double>()))
            return send_error(res, 400, "the value of token " + key + " must be a finite number, got " + json_text(value));
        if (auto refusal = refuse_fed_token(*token)) return send_error(res, 400, *refusal);
        values[*token] = value.get<double>();
    }
    panel->set_tokens(values);
    res.status = 204;
}

void LiveServer::Impl::post_failures(const HttpRequest& req, HttpAnswer& res) {
    const Json body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return send_error(res, 400, "the body must be a JSON object such as {\"20\": true}");
    std::lock_guard lock(panel_mutex);
    const std::set<uint32_t> known = panel->failure_keys();
    std::map<uint32_t, bool> states;
    for (const auto& [key, value] : body.items()) {
        std::string why;
        auto id = parse_id(key, kFailureKeys, why);
        if (!id || !known.count(*id)) {
            const std::string list = join(known, ", ");
            return send_error(res, 400, "failure " + quoted(key) + " is not one the gauges list (" +
                                            (list.empty() ? "none" : list) + ")" + (why.empty() ? "" : ": " + why));
        }
        if (!value.is_boolean()) return send_error(res, 400, "failure " + key + " must be true or false, got " + json_text(value));
        states[*id] = value.get<bool>();
    }
    panel->set_failures(states);
    res.status = 204;
}

void LiveServer::Impl::post_control(const HttpRequest& req, HttpAnswer& res) {
    const Json body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
        return send_error(res, 400, "the body must be a JSON object such as {\"paused\": true} or {\"step\": 1}");
    std::optional<bool> pause;
    int steps = 0;
    for (const auto& [key, value] : body.items()) {
        if (key == "paused" && value.is_boolean()) {
            pause = value.get<bool>();
        } else if (key == "step" && value.is_number_integer() && value.get<int64_t>() >= 1 &&
                   value.get<int64_t>() <= kMaxStepsPerRequest) {
            steps = value.get<int>();
        } else {
            return send_error(res, 400, "unknown control " + quoted(key) + ": " + json_text(value) +
                                            " (give \"paused\": true or false, \"step\": 1 to " +
                                            std::to_string(kMaxStepsPerRequest) + ")");
        }
    }
    std::lock_guard lock(panel_mutex);
    if (pause) paused = *pause;
    if (steps > 0 && paused) steps_wanted = std::min(kMaxStepsPerRequest, steps_wanted + steps);
    res.status = 204;
}

void LiveServer::Impl::post_play(const HttpRequest& req, HttpAnswer& res) {
    if (!play) return send_error(res, 400, "no log is playing: start serve with --play LOG.csv --map ...");
    {
        std::lock_guard lock(panel_mutex);
        if (!play->error().empty()) return send_error(res, 409, play->error());
    }
    const Json body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
        return send_error(res, 400, "the body must be a JSON object such as {\"playing\": false} or {\"time_s\": 60}");
    std::optional<bool> playing;
    std::optional<double> time_s;
    for (const auto& [key, value] : body.items()) {
        if (key == "playing" && value.is_boolean()) {
            playing = value.get<bool>();
        } else if ((key == "time_s" || key == "clock") && value.is_string()) {
            // The time as the page shows it: the log's clock, or the time since its first row.
            time_s = play->time_named(value.get<std::string>());
            if (!time_s)
                return send_error(res, 400, key + " " + json_text(value) +
                                                " is no time: give seconds of the log, or a time as the page shows it "
                                                "(hh:mm:ss)");
            if (*time_s < play->from_s() || *time_s > play->to_s())
                return send_error(res, 400, key + " " + json_text(value) + " is outside the play, which runs from " +
                                                json_text(play->from_s()) + " to " + json_text(play->to_s()) +
                                                " s of the log");
        } else if (key == "time_s" && value.is_number() && std::isfinite(value.get<double>())) {
            time_s = value.get<double>();
            if (*time_s < play->from_s() || *time_s > play->to_s())
                return send_error(res, 400, "time_s " + json_text(value) + " is outside the play, which runs from " +
                                                json_text(play->from_s()) + " to " + json_text(play->to_s()) +
                                                " s of the log");
        } else {
            return send_error(res, 400, "unknown play control " + quoted(key) + ": " + json_text(value) +
                                            " (give \"playing\": true or false, \"time_s\": seconds of the log or its time as the page "
                                            "shows it)");
        }
    }
    // The log is read up to the new place before the lock is taken: a long log's frames and
    // requests do not wait for it. Playing may start over from the start of the play.
    std::optional<LogPlayback::Seek> ready;
    try {
        if (time_s || playing == true) ready = play->prepare_seek(time_s.value_or(play->from_s()));
    } catch (const std::exception& e) {
        return send_error(res, 409, std::string("the log can no longer be read: ") + e.what());
    }
    std::lock_guard lock(panel_mutex);
    if (time_s) {
        play->seek(std::move(*ready));
        ready.reset();
    }
    if (playing) play->set_playing(*playing, std::move(ready));
    // The tokens go to the log's values now, paused or not; the needles follow at their rate.
    panel->set_tokens(play->tokens());
    res.status = 204;
}

// The frame a request names by ?scale and ?overlay; none, with the 400 in `res`, for a
// wrong one.
std::optional<FrameKey> frame_key_of(const HttpRequest& req, HttpAnswer& res) {
    FrameKey key;
    if (has_param(req, "scale")) {
        const std::string scale = param_value(req, "scale");
        if (scale != "1" && scale != "2" && scale != "4") {
            send_error(res, 400, "scale must be 1, 2 or 4, got " + quoted(scale));
            return std::nullopt;
        }
        key.scale = scale[0] - '0';
    }
    if (has_param(req, "overlay")) {
        const std::string overlay = param_value(req, "overlay");
        if (overlay != "0" && overlay != "1") {
            send_error(res, 400, "overlay must be 0 or 1, got " + quoted(overlay));
            return std::nullopt;
        }
        key.overlay = overlay == "1";
    }
    return key;
}

void LiveServer::Impl::get_frame(const HttpRequest& req, HttpAnswer& res) {
    const std::optional<FrameKey> asked = frame_key_of(req, res);
    if (!asked) return;
    const FrameKey key = *asked;
    // ?v=N: the picture version the client has seen in the state; wait for a frame of it.
    uint64_t version = 0;
    constexpr IdKind kPictureNumbers{"picture number", 0, UINT32_MAX};
    std::string why;
    if (has_param(req, "v")) {
        const std::optional<uint32_t> v = parse_id(param_value(req, "v"), kPictureNumbers, why);
        if (!v) return send_error(res, 400, "v must be a picture number from the state, got " + quoted(param_value(req, "v")));
        version = *v;
    }
    // ?since=P: the picture the client shows at this scale and overlay; then only the boxes
    // that changed since come, when this server still knows what changed.
    std::optional<uint64_t> since;
    if (has_param(req, "since")) {
        const std::optional<uint32_t> p = parse_id(param_value(req, "since"), kPictureNumbers, why);
        if (!p) return send_error(res, 400, "since must be a picture number, got " + quoted(param_value(req, "since")));
        since = *p;
    }
    {
        std::lock_guard lock(published_mutex);  // not the panel's lock, which a drawing frame holds
        if (const std::optional<std::string>& why = over_budget[key.scale]) return send_error(res, 400, *why);
    }
    std::unique_lock lock(published_mutex);
    version = std::min(version, picture_version);
    frames[key].wanted = Clock::now();
    frames_wanted.notify_one();
    const bool drawn = published.wait_for(lock, std::chrono::seconds(3), [&] {
        auto it = frames.find(key);
        return stopping ||
               (it != frames.end() && (it->second.raster || !it->second.error.empty()) && it->second.version >= version);
    });
    auto it = frames.find(key);
    if (!stopping && it != frames.end() && !it->second.error.empty())
        return send_error(res, 500, "the frame could not be drawn: " + it->second.error);
    if (stopping || it == frames.end() || !it->second.raster) return send_error(res, 503, "the frame was not drawn in time");
    (void)drawn;  // after the wait, an older picture is better than none
    const uint64_t frame_version = it->second.version;
    const std::shared_ptr<const Raster> raster = it->second.raster;
    const std::shared_ptr<WholePng> whole = it->second.whole;
    std::optional<std::vector<PixelBox>> patch;
    if (since) patch = patch_since(it->second, *since);
    res.headers.emplace_back("Cache-Control", "no-store");
    res.headers.emplace_back("X-Picture", std::to_string(frame_version));
    res.headers.emplace_back("X-Update-Time", std::to_string(it->second.update_time_ms));
    lock.unlock();
    if (patch) {
        // X-Patch: "x,y,w,h;..." in the picture's pixels; the body holds the boxes stacked
        // in that order. Nothing changed: 204.
        res.headers.emplace_back("X-Patch-Since", std::to_string(*since));
        res.headers.emplace_back("X-Patch", boxes_header(*patch));
        if (patch->empty()) {
            res.status = 204;
            return;
        }
        std::vector<uint8_t> bytes = encode_png(patch_raster(*raster, *patch), kFastPngEncoding);
        set_content(res, std::string(bytes.begin(), bytes.end()), "image/png");
        return;
    }
    {
        std::lock_guard relock(published_mutex);
        auto again = frames.find(key);
        if (again != frames.end()) {
            again->second.whole_wanted[0] = again->second.whole_wanted[1];
            again->second.whole_wanted[1] = Clock::now();
        }
    }
    std::call_once(whole->encoded, [&] {
        std::vector<uint8_t> bytes = encode_png(*raster, kFastPngEncoding);
        whole->png = std::make_shared<const std::string>(bytes.begin(), bytes.end());
    });
    // Sent straight from the shared frame: no copy of a large picture per request.
    res.content_type = "image/png";
    res.body = whole->png;
}

// The picture stream of one scale and overlay (?coding=zlib for compressed pixels): the
// whole picture first, then each new picture's changed boxes as the drawing makes them.
void LiveServer::Impl::get_pictures(const HttpRequest& req, HttpAnswer& res) {
    const std::optional<FrameKey> key = frame_key_of(req, res);
    if (!key) return;
    auto follower = std::make_shared<PictureFollower>();
    if (has_param(req, "coding")) {
        const std::string coding = param_value(req, "coding");
        if (coding != "raw" && coding != "zlib") return send_error(res, 400, "coding must be raw or zlib, got " + quoted(coding));
        follower->coding = coding == "zlib" ? PictureCoding::Zlib : PictureCoding::Raw;
    }
    {
        std::lock_guard lock(published_mutex);
        if (const std::optional<std::string>& why = over_budget[key->scale]) return send_error(res, 400, *why);
    }
    res.status = 101;
    res.push_stream = [this, key = *key, follower](std::shared_ptr<PushStream> stream) {
        follower->stream = std::move(stream);
        follow(key, follower);
    };
}

// A new follower gets the picture drawn last, if any, and then is listed: the drawing
// thread sends it the boxes that change from there (or, had it drawn one in between, the
// whole picture again).
void LiveServer::Impl::follow(FrameKey key, const std::shared_ptr<PictureFollower>& follower) {
    for (;;) {
        std::shared_ptr<const Raster> raster;
        PictureStamp stamp;
        {
            std::lock_guard lock(published_mutex);
            CachedFrame& frame = frames[key];
            frame.wanted = Clock::now();
            raster = frame.raster;
            stamp = {uint32_t(frame.version), frame.update_time_ms};
        }
        frames_wanted.notify_one();
        if (raster) {
            follower->stream->send(
                std::make_shared<const std::string>(whole_picture_message(*raster, stamp, follower->coding)));
            follower->shown = stamp.number;
        }
        std::lock_guard lock(published_mutex);
        const auto it = frames.find(key);
        // A picture drawn since the look above went to the followers listed then: this one
        // gets it too, whole.
        const bool drawn = it != frames.end() && it->second.raster;
        if (drawn != bool(raster) || (drawn && it->second.version != stamp.number)) continue;
        followers[key].push_back(follower);
        return;
    }
}

// On the drawing thread, for each follower of the frame just drawn: its changed boxes, or
// the whole picture to one that does not show the picture before (or when most of it
// changed). One message per kind and coding, shared by all.
void LiveServer::Impl::send_pictures(FrameKey key, const Raster& raster, PictureStamp stamp,
                                     const std::optional<FrameChange>& change) {
    Followers listed;
    {
        std::lock_guard lock(published_mutex);
        auto it = followers.find(key);
        if (it == followers.end()) return;
        listed = it->second;
    }
    bool patch_fits = false;
    if (change) {
        int64_t area = 0;
        for (const PixelBox& box : change->boxes) area += int64_t(box.width()) * box.height();
        patch_fits = change->boxes.size() <= kMaxPatchBoxes &&
                     double(area) <= kWholeFrameShare * double(raster.width) * raster.height;
    }
    std::shared_ptr<const std::string> made[2][2];  // [whole][coding]
    for (const std::shared_ptr<PictureFollower>& follower : listed) {
        if (follower->shown == stamp.number) continue;
        const bool whole = !(patch_fits && follower->shown == change->from);
        follower->shown = stamp.number;  // no boxes at all when the pixels stayed: the page counts the picture
        auto& message = made[whole][size_t(follower->coding)];
        if (!message)
            message = std::make_shared<const std::string>(
                whole ? whole_picture_message(raster, stamp, follower->coding)
                      : changed_boxes_message(raster, change->boxes, stamp, follower->coding));
        follower->stream->send(message);
    }
}

// The stream of states, one "data:" line per update; the server holds the stream and its
// cap. Only as spelled: the route table matches decoded paths, and a stream is no place for
// a second spelling of one.
void LiveServer::Impl::get_events(const HttpRequest& req, HttpAnswer& res) {
    if (req.target.substr(0, req.target.find('?')) != "/events")
        return send_error(res, 400, "the event stream is served at /events, spelled so");
    res.status = 200;
    res.content_type = "text/event-stream";
    res.headers.emplace_back("Cache-Control", "no-store");
    res.event_stream = true;
}

// The Host a request names, as "name" and "port" ("[::1]:8018" -> "::1", "8018"); the
// port is empty when none is given.
std::pair<std::string, std::string> host_and_port(const std::string& host) {
    std::string name = host, port;
    if (!name.empty() && name.front() == '[') {
        const size_t close = name.find(']');
        if (close == std::string::npos) return {"", ""};
        if (close + 1 < name.size()) {
            if (name[close + 1] != ':') return {"", ""};
            port = name.substr(close + 2);
        }
        name = name.substr(1, close - 1);
    } else if (const size_t colon = name.rfind(':'); colon != std::string::npos) {
        port = name.substr(colon + 1);
        name = name.substr(0, colon);
    }
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    return {name, port};
}

// Only the user's own browser drives the panel: a page from elsewhere that reaches the port
// (DNS rebinding: its own name on our address) names another Host; one that posts across
// origins names its own Origin, or cannot send application/json without asking first.
bool LiveServer::Impl::own_host(const std::string& host) const {
    const auto [name, port] = host_and_port(host);
    if (name.empty()) return false;
    for (const std::string& allowed : options.allow_hosts)
        if (name == host_and_port(allowed).first) return true;  // behind a proxy: any port
    const bool ours = port.empty() ? bound_port == 80 : port == std::to_string(bound_port);
    if (!ours) return false;
    return name == "127.0.0.1" || name == "localhost" || name == "::1" || name == host_and_port(options.bind).first ||
           name == options.bind || own_addresses.count(name) > 0;
}

// True when the gate answered the request itself (403, 415).
bool LiveServer::Impl::gate(const HttpRequest& req, HttpAnswer& res) const {
    const std::string* host_header = req.header("Host");
    const std::string host = host_header ? *host_header : "";
    if (!own_host(host)) {
        send_error(res, 403, "the Host " + quoted(host) + " is not this server's (127.0.0.1, localhost or [::1] with port " +
                                 std::to_string(bound_port) + (own_addresses.empty() ? "" : ", this machine's addresses") +
                                 ", or a name given to --allow-host)");
        return true;
    }
    // A browser's WebSocket may be opened from any page, and says which by its Origin.
    const bool upgrade = req.header("Upgrade") != nullptr;
    if ((req.method == "GET" || req.method == "HEAD") && !upgrade) return false;
    if (const std::string* origin = req.header("Origin")) {
        if (origin->rfind("http://", 0) != 0 || !own_host(origin->substr(7))) {
            send_error(res, 403, "a request from the page at " + quoted(*origin) + " may not change this panel");
            return true;
        }
    }
    if (upgrade) return false;
    // Media types compare case-insensitively, without their parameters.
    const std::string* type_header = req.header("Content-Type");
    const std::string type = type_header ? *type_header : "";
    std::string_view media = std::string_view(type).substr(0, type.find(';'));
    while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
    if (!same_nocase(media, "application/json")) {
        send_error(res, 415, "the body must be sent as application/json, not " + quoted(type.empty() ? "no type" : type));
        return true;
    }
    return false;
}

HttpAnswer LiveServer::Impl::respond(const HttpRequest& req) {
    HttpAnswer res;
    try {
        if (gate(req, res)) return res;
        const Route* route = find_route(req.method, req.path);
        if (!route) {
            send_error(res, 404, "no such route: " + quoted(req.method + " " + req.path));
            return res;
        }
        switch (route->name) {
        case RouteName::Page:
            for (const PageAsset& asset : kPageAssets)
                if (asset.route == req.path) {
                    set_content(res, std::string(asset.body), asset.content_type);
                    res.headers.emplace_back("Cache-Control", "no-store");
                    return res;
                }
            send_error(res, 404, "no such route: " + quoted(req.method + " " + req.path));
            return res;
        case RouteName::State: {
            std::lock_guard lock(published_mutex);
            set_content(res, state_json, "application/json");
            return res;
        }
        case RouteName::Description: {
            std::lock_guard lock(published_mutex);
            set_content(res, description_json, "application/json");
            return res;
        }
        case RouteName::Tokens: post_tokens(req, res); return res;
        case RouteName::Failures: post_failures(req, res); return res;
        case RouteName::Control: post_control(req, res); return res;
        case RouteName::Play: post_play(req, res); return res;
        case RouteName::Frame: get_frame(req, res); return res;
        case RouteName::Events: get_events(req, res); return res;
        case RouteName::Pictures: get_pictures(req, res); return res;
        }
    } catch (...) {
        tell_fault("a request", std::current_exception());
        send_error(res, 500, what_of(std::current_exception()));
    }
    return res;
}

LiveServer::LiveServer(std::unique_ptr<LivePanel> panel, ServeOptions options, std::unique_ptr<LogPlayback> play)
    : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    impl_->panel = std::move(panel);
    impl_->play = std::move(play);
    if (impl_->play) impl_->panel->set_tokens(impl_->play->tokens());
    HttpLimits limits;
    limits.max_event_streams = impl_->options.max_event_streams;
    impl_->http = std::make_unique<HttpServer>(limits, [impl = impl_.get()](const HttpRequest& req) { return impl->respond(req); });
    std::lock_guard lock(impl_->panel_mutex);
    impl_->publish_state_locked_panel();
}

LiveServer::~LiveServer() {
    stop();
    if (impl_->host_thread.joinable()) impl_->host_thread.join();
    if (impl_->drawing_thread.joinable()) impl_->drawing_thread.join();
    if (impl_->feed) impl_->feed->stop();  // its sockets are the loop's: closed before the loop goes
}

void LiveServer::set_feed(std::unique_ptr<LiveFeed> feed) {
    std::lock_guard lock(impl_->panel_mutex);
    impl_->feed = std::move(feed);
    {
        std::lock_guard published(impl_->published_mutex);
        impl_->description_version = 0;  // described again, now with the feed's columns
    }
    impl_->publish_state_locked_panel();
}

// "host:port" as a URL writes it: an IPv6 address in brackets.
std::string address_text(const std::string& host, int port) {
    const std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return port < 0 ? h : h + ":" + std::to_string(port);
}

int LiveServer::bind() {
    impl_->bound_port = impl_->http->bind(impl_->options.bind, impl_->options.port);
    if (is_every_address(impl_->options.bind)) impl_->own_addresses = machine_addresses();
    return impl_->bound_port;
}

HttpAnswer LiveServer::respond(const HttpRequest& request) { return impl_->respond(request); }

void LiveServer::start() {
    if (impl_->host_thread.joinable()) return;
    if (impl_->feed) impl_->feed->start(impl_->http->context());  // read once run() runs the loop
    impl_->host_thread = std::thread([this] { impl_->host_loop(); });
    impl_->drawing_thread = std::thread([this] { impl_->drawing_loop(); });
}

void LiveServer::run() {
    uint64_t constructed = 0;
    {
        std::lock_guard lock(impl_->published_mutex);
        constructed = impl_->event_number;
    }
    start();
    {
        // The first state a client reads is of an update, not the one made before any ran
        // (a lamp then shows as the module starts it, whatever the tokens).
        std::unique_lock lock(impl_->published_mutex);
        impl_->published.wait(lock, [&] { return impl_->stopping || impl_->event_number > constructed; });
    }
    impl_->http->run();  // until stop(): every connection closed at once, the routes' waits ended
    impl_->host_thread.join();
    impl_->drawing_thread.join();
    if (impl_->feed) impl_->feed->stop();  // the record ends on a whole line
}

void LiveServer::stop() {
    {
        std::lock_guard lock(impl_->published_mutex);
        impl_->stopping = true;
    }
    impl_->published.notify_all();
    impl_->frames_wanted.notify_all();
    impl_->http->stop();
}

}  // namespace qel::host::serve
