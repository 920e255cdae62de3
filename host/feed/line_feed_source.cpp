#include "host/feed/line_feed_source.h"

#include <cmath>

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
        for (size_t i = 0; i < feeds_.size(); ++i) {
            const double value = row->values[size_t(index_[i])];
            if (!std::isnan(value)) latest_[i] = feeds_[i].conversion(value);  // NaN: a column stopped keeps its last
        }
        have_row_ = true;
    }
    std::copy(latest_.begin(), latest_.end(), values.begin());
    return true;
}

bool LineFeedSource::values_received_by(std::chrono::steady_clock::time_point t, std::vector<double>& values) const {
    const std::optional<LineFeed::Row> row = feed_->latest_received_by(t);
    if (!row) return false;
    for (size_t i = 0; i < feeds_.size(); ++i) {
        const double value = row->values[size_t(index_[i])];
        if (!std::isnan(value)) values[i] = feeds_[i].conversion(value);  // NaN: a column stopped keeps its last
    }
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
        start_ = source_.line_feed().first_row_received();
        if (!start_) std::this_thread::sleep_for(kNap);
    }
    const auto when = due(t);
    for (auto now = steady_clock::now(); now < when; now = steady_clock::now()) {
        if (stop_) return false;
        std::this_thread::sleep_for(std::min<steady_clock::duration>(when - now, kNap));
    }
    return !stop_ && source_.values_received_by(when, values);
}

std::chrono::steady_clock::time_point RealTimeFeed::due(double t) const {
    using namespace std::chrono;
    return *start_ + duration_cast<steady_clock::duration>(duration<double>(t));
}

void RealTimeFeed::wait_for_row_after(double t, double longest) {
    using namespace std::chrono;
    if (!start_) return;
    const auto until = steady_clock::now() + duration_cast<steady_clock::duration>(duration<double>(longest));
    uint64_t serial = 0;
    while (!stop_ && steady_clock::now() < until) {
        const std::optional<LineFeed::Row> row = source_.line_feed().latest_since(serial);
        if (row && row->received > due(t)) return;
        std::this_thread::sleep_for(milliseconds(5));
    }
}

}  // namespace qel::host
