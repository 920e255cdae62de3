#include "host/serve/live_feed.h"


namespace qel::host::serve {

LiveFeed::LiveFeed(std::unique_ptr<LineFeed> feed, std::vector<TokenFeed> feeds) : source_(std::move(feed), std::move(feeds)) {
    for (const TokenFeed& f : source_.feeds()) fed_.insert(f.token);
}

nlohmann::json LiveFeed::state() const {
    const FeedStats s = source_.line_feed().stats();
    // Before its first row a feed is waiting, not stale: no value has been frozen yet. A
    // stale feed sends no rows, whatever came in the second before it went quiet.
    const bool waiting = !s.age_s, stale = s.stale && !waiting;
    nlohmann::json tokens = nlohmann::json::object();
    for (const TokenFeed& f : source_.feeds()) tokens[std::to_string(f.token)] = f.column;
    return {{"source", s.source},
            {"rows", s.rows},
            {"bad_lines", s.bad_lines},
            {"cut_lines", s.cut_lines},
            {"rows_per_s", stale ? 0.0 : s.rows_per_s},
            {"age_s", s.age_s ? nlohmann::json(*s.age_s) : nlohmann::json()},
            {"stale", stale},
            {"waiting", waiting},
            {"tokens", tokens},
            {"header_matched", s.header_matched},
            {"stopped_columns", s.stopped_columns},
            {"last_bad", s.last_bad},
            {"connected", s.connected}};
}

nlohmann::json LiveFeed::description() const {
    const LineFeed& feed = source_.line_feed();
    return {{"source", feed.address().text()}, {"columns", feed.protocol().columns}};
}

}  // namespace qel::host::serve
