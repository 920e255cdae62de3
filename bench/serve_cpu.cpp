#include "bench/serve_cpu.h"

#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace qel::bench {
namespace {

extern "C" char** environ;

constexpr int kPages = 4;
constexpr double kSeconds = 10;

struct ServerProcess {
    pid_t pid = 0;
    int port = 0;
};

// gauge-host serve on a free port; its first line says which.
ServerProcess start_server(const std::string& gauge_host, const std::string& module_dir) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> argv = {gauge_host, "serve"};
    for (const char* name : {"Qel_Volts_Warn", "Qel_Oil_Warn", "Qel_RPM", "Qel_Oil"})
        argv.push_back(module_dir + "/" + name + ".gau");
    argv.insert(argv.end(), {"--port", "0"});
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ServerProcess server;
    const int err = posix_spawn(&server.pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (err) throw std::runtime_error("cannot start gauge-host serve: error " + std::to_string(err));
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    const auto colon = line.rfind(':');
    if (line.rfind("serving http://", 0) != 0 || colon == std::string::npos)
        throw std::runtime_error("gauge-host serve did not start: '" + line + "'");
    server.port = std::stoi(line.substr(colon + 1));
    return server;
}


// Cores the server used over kSeconds with kPages clients watching.
double watched_cores(const ServerProcess& server, bool moving) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    std::atomic<uint64_t> picture{0};
    for (int i = 0; i < kPages; ++i) {
        threads.emplace_back([&] {  // the event stream
            httplib::Client client("127.0.0.1", server.port);
            client.set_read_timeout(5);
            client.Get("/events", [&](const char* data, size_t length) {
                const std::string chunk(data, length);
                const auto at = chunk.find("\"picture\":");
                if (at != std::string::npos) picture = std::strtoull(chunk.c_str() + at + 10, nullptr, 10);
                return !stop;
            });
        });
        threads.emplace_back([&] {  // the frame of each new picture, as the page fetches it
            httplib::Client client("127.0.0.1", server.port);
            uint64_t shown = 0;
            while (!stop) {
                const uint64_t now = picture;
                if (now != shown) {
                    client.Get(("/frame.png?scale=1&v=" + std::to_string(now)).c_str());
                    shown = now;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    httplib::Client control("127.0.0.1", server.port);
    const double cpu_before = cpu_seconds(server.pid);
    const auto start = std::chrono::steady_clock::now();
    int swing = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(kSeconds)) {
        if (moving) {
            const int rpm = (swing++ % 2) ? 0 : 3000;
            control.Post("/api/tokens",
                         "{\"390\": " + std::to_string(rpm) + ", \"418\": " + std::to_string(rpm * 4) + "}",
                         "application/json");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    }
    const double cores =
        (cpu_seconds(server.pid) - cpu_before) /
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    stop = true;
    for (std::thread& t : threads) t.join();
    return cores;
}

}  // namespace

double cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; fields >> field && i <= 15; ++i)
        if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
    return ticks / double(sysconf(_SC_CLK_TCK));
}

ServeFigures measure_serve_cpu(const std::string& gauge_host, const std::string& module_dir) {
    ServerProcess server = start_server(gauge_host, module_dir);
    ServeFigures figures{Table({"gauge-host serve, four gauges, four pages at 1x", "seconds", "cores", "target", "verdict"}),
                         {}};
    try {
        const double still = watched_cores(server, false), moving = watched_cores(server, true);
        figures.table.add({"needles at rest", fixed(kSeconds, 0), fixed(still, 3), "", ""});
        figures.table.add({"needles moving (390 and 418 swing every 1.2 s)", fixed(kSeconds, 0), fixed(moving, 3), "< 1",
                           verdict(moving < 1)});
        figures.targets.push_back({.name = "serve with four pages, needles moving: cores", .ratio = moving, .limit = 1,
                                   .at_least = false});
    } catch (...) {
        kill(server.pid, SIGKILL);
        waitpid(server.pid, nullptr, 0);
        throw;
    }
    kill(server.pid, SIGINT);
    int status = 0;
    waitpid(server.pid, &status, 0);
    return figures;
}

}  // namespace qel::bench
