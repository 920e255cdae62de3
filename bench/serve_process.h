// serve_process.h - gauge-host serve as the figures drive it: spawned with the four gauges
// on a free port (its address read off its first lines), asked over HTTP, watched by
// clients that do what the page does, and stopped with SIGINT (killed if a figure threw).
// Also what the figures read of a process from /proc: its processor time and memory.
#ifndef QEL_BENCH_SERVE_PROCESS_H
#define QEL_BENCH_SERVE_PROCESS_H

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace qel::bench {

class ServeProcess {
public:
    // gauge-host serve MODULES... ARGS --port 0; with --listen among ARGS the feed's port is
    // read off the second line.
    ServeProcess(const std::string& gauge_host, const std::string& module_dir, const std::vector<std::string>& args = {});
    ~ServeProcess();  // killed unless stop() ran
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;

    // SIGINT, then waits for the exit; throws when serve did not end cleanly.
    void stop();

    pid_t pid() const { return pid_; }
    int port() const { return port_; }
    int feed_port() const { return feed_port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

    nlohmann::json state() const;  // GET /api/state
    void post(const std::string& route, const nlohmann::json& body) const;  // throws unless 204

private:
    pid_t pid_ = 0;
    int port_ = 0, feed_port_ = 0;
};

// A page's picture socket (/pictures at `scale`): every message read as it comes (and
// dropped), its pings answered, on a thread of its own until the reader is destroyed, which
// shuts the socket so that a read waiting for a picture ends.
class PictureReader {
public:
    PictureReader(int port, int scale);
    ~PictureReader();
    PictureReader(const PictureReader&) = delete;
    PictureReader& operator=(const PictureReader&) = delete;
    int messages() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A page watching a server as its own page does: its event stream, each state handed to
// `on_state` (from the stream's thread), and its pictures at `scale` pushed down /pictures.
class WatchingPage {
public:
    using StateCallback = std::function<void(const nlohmann::json& state)>;
    WatchingPage(int port, int scale, StateCallback on_state = {});
    ~WatchingPage();
    WatchingPage(const WatchingPage&) = delete;
    WatchingPage& operator=(const WatchingPage&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread events_;
    PictureReader pictures_;
};

// A process's processor time so far (user and system), in seconds, and its resident size.
double cpu_seconds(pid_t pid);
double resident_mib(pid_t pid);

}  // namespace qel::bench

#endif
