// live_feed.h - a running simulator's feed as a source of the live panel's tokens: the
// lines of a LineFeed (host/feed/line_feed.h) through the --map feeds, each row's values
// held until the next row and handed to the panel before the next update (never
// interpolated ahead). The fed tokens belong to the feed: the page's edits of them are
// refused, so a control never snaps back behind the user's back.
// Thread-safe: the feed reads on its own thread; the calls here take what it holds.
#ifndef QEL_HOST_SERVE_LIVE_FEED_H
#define QEL_HOST_SERVE_LIVE_FEED_H

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/feed/line_feed_source.h"

namespace qel::host::serve {

class LiveFeed {
public:
    // Every feed's column must be one of the feed's protocol columns (the caller checks).
    LiveFeed(std::unique_ptr<LineFeed> feed, std::vector<TokenFeed> feeds);

    // Read on the server's loop; stopped once that loop no longer runs.
    void start(boost::asio::io_context& loop) { source_.line_feed().start(&loop); }
    void stop() { source_.line_feed().stop(); }
    LineFeed& line_feed() { return source_.line_feed(); }
    FeedSource& source() { return source_; }

    const std::set<uint32_t>& fed_tokens() const { return fed_; }
    // The column that feeds `token` ("" if none does).
    std::string column_of(uint32_t token) const { return source_.column_of(token); }
    // What changes with each row, for every state: {"source", "rows", "bad_lines", "cut_lines",
    // "rows_per_s" (over the last second, 0 once stale), "age_s", "stale" (no row for a
    // second after one came), "waiting" (no row yet), "tokens", "header_matched",
    // "last_bad", "connected"}.
    nlohmann::json state() const;
    // What stays while the feed runs, for the description: {"source", "columns"}. The
    // columns are not in every state: a protocol file may name many.
    nlohmann::json description() const;

private:
    LineFeedSource source_;
    std::set<uint32_t> fed_;
};

}  // namespace qel::host::serve

#endif
