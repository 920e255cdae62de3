#include "host/feed/line_feed_source.h"

#include <algorithm>
#include <thread>

#include "host/base/host_error.h"
#include "host/base/printable_text.h"

namespace qel::host {

LineFeedSource::LineFeedSource(std::unique_ptr<LineFeed> feed, std::vector<TokenFeed> feeds)
    : feed_(std::move(feed)), feeds_(std::move(feeds)) {
    for (const TokenFeed& f : feeds_) {
        const int index = column_index(feed_->protocol(), f.column);
        if (index < 0) throw HostError("the feed has no column " + quoted_excerpt(f.column));
        index_.push_back(index);
    }
    latest_.resize(feeds_.size());
}

LineFeedSource::~LineFeedSource() { feed_->stop(); }

bool LineFeedSource::ready() const {
    if (have_row_) return true;
    uint64_t serial = serial_;
    return feed_->latest_since(serial).has_value();
}

bool LineFeedSource::values_at(double, std::vector<double>& values) {
    if (const std::optional<LineFeed::Row> row = feed_->latest_since(serial_)) {
        for (size_t i = 0; i < feeds_.size(); ++i) latest_[i] = feeds_[i].conversion(row->values[size_t(index_[i])]);
        have_row_ = true;
    }
    std::copy(latest_.begin(), latest_.end(), values.begin());
    return true;
}

std::string LineFeedSource::column_of(uint32_t token) const {
    for (const TokenFeed& f : feeds_)
        if (f.token == token) return f.column;
    return "";
}

bool RealTimeFeed::values_at(double t, std::vector<double>& values) {
    using namespace std::chrono;
    // Short sleeps, so that a stop is seen within a few milliseconds.
    constexpr auto kNap = milliseconds(5);
    while (!start_) {
        if (stop_) return false;
        if (source_.ready()) start_ = steady_clock::now();
        else std::this_thread::sleep_for(kNap);
    }
    const auto due = *start_ + duration_cast<steady_clock::duration>(duration<double>(t));
    for (auto now = steady_clock::now(); now < due; now = steady_clock::now()) {
        if (stop_) return false;
        std::this_thread::sleep_for(std::min<steady_clock::duration>(due - now, kNap));
    }
    return !stop_ && source_.values_at(t, values);
}

}  // namespace qel::host
