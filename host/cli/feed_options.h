// feed_options.h - a running simulator's live feed as play and serve take it: --listen,
// --protocol or --columns, and --record, registered alike and checked whole (the address,
// the columns, that every --map names one of them, that the record is a new file) with the
// socket bound before the gauges start, so that a port in use is refused with the reason.
#ifndef QEL_HOST_CLI_FEED_OPTIONS_H
#define QEL_HOST_CLI_FEED_OPTIONS_H

#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "host/feed/feed_source.h"
#include "host/feed/line_feed.h"

namespace qel::host::cli {

struct FeedArgs {
    std::string listen, protocol, columns, record;
    bool given() const { return !listen.empty(); }
};

// `takes` ends --listen's help: what the feed's rows drive.
void add_feed_options(CLI::App* command, FeedArgs& args, const std::string& takes);
// UsageError for --protocol, --columns or --record without --listen.
void refuse_feed_options_without_listen(const FeedArgs& args);
// The feed of --listen, `feeds` its --map columns; its socket bound, not yet reading. A
// listener beyond loopback is a warning. `page_port`: serve's own TCP port (0: none), which
// a TCP feed may not take.
std::unique_ptr<LineFeed> open_line_feed(const FeedArgs& args, const std::vector<TokenFeed>& feeds, int page_port = 0);

}  // namespace qel::host::cli

#endif
