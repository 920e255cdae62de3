#include "bench/serve_process.h"

#include "bench/http_client.h"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

extern "C" char** environ;

namespace qel::bench {
namespace {

// Reads byte by byte, so that nothing of the next line is taken from the pipe. End of file also
// ends the line, which is how a child that exits early shows up as an empty or partial line.
std::string read_line(int fd) {
    std::string line;
    char c = 0;
    while (read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

int port_at_end(const std::string& line) { return std::stoi(line.substr(line.rfind(':') + 1)); }

}  // namespace

ServeProcess::ServeProcess(const std::string& gauge_host, const std::string& module_dir,
                           const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> argv = {gauge_host, "serve"};
    for (const char* name : {"Qel_Volts_Warn", "Qel_Oil_Warn", "Qel_RPM", "Qel_Oil"})
        argv.push_back(module_dir + "/" + name + ".gau");
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"--port", "0"});
    // The pointers reach into the strings of argv, so argv must be complete before they are taken.
    std::vector<char*> pointers;
    for (std::string& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    const int err = posix_spawn(&pid_, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this process holds the write end, read_line would never see end of file if the child
    // died.
    close(out[1]);
    if (err) {
        close(out[0]);
        throw std::runtime_error("cannot start " + gauge_host + " serve: error " + std::to_string(err));
    }
    // The second line is read only with --listen; waiting for a line the child does not print
    // would block.
    const bool listens = std::find(args.begin(), args.end(), "--listen") != args.end();
    const std::string serving = read_line(out[0]);
    const std::string listening = listens ? read_line(out[0]) : "";
    close(out[0]);
    const bool started = serving.rfind("serving http://", 0) == 0 &&
                         (!listens || listening.rfind("listening for the feed on ", 0) == 0);
    // The destructor does not run for a constructor that throws, so the child is killed and reaped
    // here.
    if (!started) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = 0;
        throw std::runtime_error("gauge-host serve did not start: '" + serving + "' '" + listening + "'");
    }
    port_ = port_at_end(serving);
    if (listens) feed_port_ = port_at_end(listening);
}

ServeProcess::~ServeProcess() {
    if (!pid_) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

void ServeProcess::stop() {
    if (!pid_) return;
    kill(pid_, SIGINT);
    waitpid(pid_, nullptr, 0);
    // With pid_ cleared, a second stop() or the destructor does not signal a process number that
    // may have been reused.
    pid_ = 0;
}

nlohmann::json ServeProcess::state() const {
    const HttpReply res = HttpClient(port_).get("/api/state");
    if (res.status != 200) throw std::runtime_error("GET /api/state failed");
    return nlohmann::json::parse(res.body);
}

void ServeProcess::post(const std::string& route, const nlohmann::json& body) const {
    const HttpReply res = HttpClient(port_).post(route, body.dump());
    if (res.status != 204) throw std::runtime_error("POST " + route + " failed: " + std::to_string(res.status) + " " + res.body);
}

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

struct PictureReader::Impl {
    asio::io_context io;
    beast::websocket::stream<tcp::socket> socket{io};
    std::atomic<int> messages{0};
    std::thread thread;
};

PictureReader::PictureReader(int port, int scale) : impl_(std::make_unique<Impl>()) {
    auto& socket = impl_->socket;
    socket.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), uint16_t(port)));
    socket.next_layer().set_option(tcp::no_delay(true));
    socket.read_message_max(0);  // the whole picture at 4x is larger than Beast's 16 MB
    socket.handshake("127.0.0.1:" + std::to_string(port), "/pictures?scale=" + std::to_string(scale));
    impl_->thread = std::thread([impl = impl_.get()] {
        beast::flat_buffer buffer;
        beast::error_code error;
        for (;;) {
            impl->socket.read(buffer, error);
            if (error) return;
            ++impl->messages;
            buffer.consume(buffer.size());
        }
    });
}

PictureReader::~PictureReader() {
    ::shutdown(impl_->socket.next_layer().native_handle(), SHUT_RDWR);
    impl_->thread.join();
}

int PictureReader::messages() const { return impl_->messages; }

WatchingPage::WatchingPage(int port, int scale, StateCallback on_state) : pictures_(port, scale) {
    events_ = std::thread([this, port, on_state = std::move(on_state)] {
        HttpClient client(port);
        std::string pending;
        client.stream("/events", [&](const char* data, size_t length) {
            pending.append(data, length);
            for (size_t end; (end = pending.find("\n\n")) != std::string::npos; pending.erase(0, end + 2)) {
                if (pending.rfind("data: ", 0) != 0) continue;
                const auto state = nlohmann::json::parse(pending.substr(6, end - 6), nullptr, false);
                if (state.is_discarded()) continue;
                if (on_state) on_state(state);
            }
            return !stop_;
        });
    });
}

WatchingPage::~WatchingPage() {
    stop_ = true;
    events_.join();
}

double cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The process name in parentheses may itself hold spaces or ')', so fields are counted from
    // the last ')'. The first one after it is field 3.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; fields >> field && i <= 15; ++i)
        if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
    // The kernel counts in clock ticks: 250 ticks at 100 per second are 2.5 s.
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// The line gives kB, and stod ignores the unit after the number: 20480 kB is 20 MiB. Without such
// a line, as when the process is gone, the result is 0.
double resident_mib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
    return 0;
}

}  // namespace qel::bench
