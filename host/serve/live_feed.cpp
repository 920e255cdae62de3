#include "host/serve/live_feed.h"

#include "host/base/host_error.h"
#include "host/base/printable_text.h"

namespace qel::host::serve {

LiveFeed::LiveFeed(std::unique_ptr<LineFeed> feed, std::vector<TokenFeed> feeds)
    : feed_(std::move(feed)), feeds_(std::move(feeds)) {
    for (const TokenFeed& f : feeds_) {
        const int index = column_index(feed_->protocol(), f.column);
        if (index < 0) throw HostError("the feed has no column " + quoted_excerpt(f.column));
        index_.push_back(index);
        fed_.insert(f.token);
    }
}

LiveFeed::~LiveFeed() { feed_->stop(); }

std::optional<std::map<uint32_t, double>> LiveFeed::new_tokens() {
    const std::optional<LineFeed::Row> row = feed_->latest_since(serial_);
    if (!row) return std::nullopt;
    std::map<uint32_t, double> tokens;
    for (size_t i = 0; i < feeds_.size(); ++i) tokens[feeds_[i].token] = feeds_[i].conversion(row->values[size_t(index_[i])]);
    return tokens;
}

std::string LiveFeed::column_of(uint32_t token) const {
    for (const TokenFeed& f : feeds_)
        if (f.token == token) return f.column;
    return "";
}

nlohmann::json LiveFeed::state() const {
    const FeedStats s = feed_->stats();
    nlohmann::json tokens = nlohmann::json::object();
    for (const TokenFeed& f : feeds_) tokens[std::to_string(f.token)] = f.column;
    return {{"source", s.source},
            {"rows", s.rows},
            {"bad_lines", s.bad_lines},
            {"rows_per_s", s.rows_per_s},
            {"age_s", s.age_s ? nlohmann::json(*s.age_s) : nlohmann::json()},
            {"stale", s.stale},
            {"tokens", tokens},
            {"header_matched", s.header_matched},
            {"last_bad", s.last_bad},
            {"connected", s.connected}};
}

nlohmann::json LiveFeed::description() const {
    return {{"source", feed_->address().text()}, {"columns", feed_->protocol().columns}};
}

}  // namespace qel::host::serve
