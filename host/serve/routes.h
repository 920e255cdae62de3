// routes.h - every route serve answers, in one table: the server dispatches by it and a
// test holds README.md's table of routes to it. Nothing from a request names a file.
// A path is matched decoded; a GET route answers HEAD too.
#ifndef QEL_HOST_SERVE_ROUTES_H
#define QEL_HOST_SERVE_ROUTES_H

#include <array>
#include <string_view>

namespace qel::host::serve {

enum class RouteName { Page, State, Description, Tokens, Failures, Control, Play, Frame, Pictures, Events };

struct Route {
    std::string_view method;
    std::string_view path;
    RouteName name;
};

inline constexpr std::array kRoutes = {
    Route{"GET", "/", RouteName::Page},  // the page's files, embedded in the binary
    Route{"GET", "/page.css", RouteName::Page},
    Route{"GET", "/page.js", RouteName::Page},
    Route{"GET", "/api/state", RouteName::State},
    Route{"GET", "/api/description", RouteName::Description},
    Route{"POST", "/api/tokens", RouteName::Tokens},
    Route{"POST", "/api/failures", RouteName::Failures},
    Route{"POST", "/api/control", RouteName::Control},
    Route{"POST", "/api/play", RouteName::Play},
    Route{"GET", "/frame.png", RouteName::Frame},
    Route{"GET", "/pictures", RouteName::Pictures},  // a WebSocket: each new picture's changed boxes
    Route{"GET", "/events", RouteName::Events},
};

// The route of a method and decoded path; null when none.
constexpr const Route* find_route(std::string_view method, std::string_view path) {
    for (const Route& route : kRoutes)
        if (route.path == path && (route.method == method || (method == "HEAD" && route.method == "GET"))) return &route;
    return nullptr;
}

}  // namespace qel::host::serve

#endif
