// live_server.h - the live panel over HTTP: the page, a JSON interface and an event stream.
//
// One host thread updates the panel 18 times per second of real time on a steady clock (as
// sweep and play count time) and publishes the state; a drawing thread draws each frame
// that clients asked for in the last seconds once per change of the picture. Request
// handlers only validate, set tokens or failures under the panel's lock, or copy what the
// two threads published, so every request's work is bounded and does not grow with the
// number of clients.
// Routes: routes.h; what each answers and refuses: README.md ("The live page"). With a
// live feed (--listen), the state holds "feed" (live_feed.h) and POST /api/tokens refuses a
// token the feed drives (400, nothing changed). The HTTP itself, its deadlines and caps:
// http_server.h, http_limits.h.
// Only the user's own browser: a Host that is not ours is 403; a POST must be JSON (415)
// from no Origin or our own (403); no CORS headers. Every JSON written has invalid UTF-8
// replaced, and the host and drawing threads catch what they may throw and go on.
#ifndef QEL_HOST_SERVE_LIVE_SERVER_H
#define QEL_HOST_SERVE_LIVE_SERVER_H

#include <memory>
#include <string>
#include <vector>

#include "host/serve/live_panel.h"
#include "host/serve/http_message.h"
#include "host/serve/live_feed.h"
#include "host/serve/log_playback.h"

namespace qel::host::serve {

struct ServeOptions {
    std::string bind = "127.0.0.1";
    int port = 8018;  // 0: any free port
    bool watch = false;
    int max_event_streams = 32;
    // The words of a `gauge-host panel` command line that place the gauges as serve does
    // (module files, or --layout and --modules; --background): the page's command line.
    std::vector<std::string> panel_arguments;
    std::vector<std::string> allow_hosts;  // further Host names (behind a proxy), any port
};

// "host:PORT" as a URL writes it, an IPv6 address in brackets ("[::1]:8018"); no port for -1.
std::string address_text(const std::string& host, int port);

class LiveServer {
public:
    // With `play`, the log feeds its tokens into the panel before each update.
    LiveServer(std::unique_ptr<LivePanel> panel, ServeOptions options, std::unique_ptr<LogPlayback> play = nullptr);
    // With a live feed, its rows feed their tokens into the panel before each update, and
    // the page's edits of a fed token are refused (400).
    void set_feed(std::unique_ptr<LiveFeed> feed);
    ~LiveServer();

    // Binds the socket; returns the port (the chosen one for port 0). Throws HostError.
    int bind();
    // Starts the updates and the drawing without serving (run() starts them too); a live
    // feed is read once run() runs the server's loop.
    void start();
    // Serves until stop(); returns when every thread has ended.
    void run();
    // The answer to one request as the server gives it, from any thread.
    HttpAnswer respond(const HttpRequest& request);
    // Safe from any thread, before or while run() runs (a signal may come at any time).
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qel::host::serve

#endif
