#include "host/feed/feed_recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/base/csv_cell.h"
#include "host/base/host_error.h"
#include "host/feed/line_feed.h"  // kFeedStaleSeconds

namespace qel::host {
namespace {

constexpr size_t kMaxPendingBytes = 64 * 1024;

}  // namespace

FeedRecorder::FeedRecorder(std::string path, const std::vector<std::string>& columns) : path_(std::move(path)) {
    for (const std::string& c : columns) {
        if (c == kTimeColumn)
            throw HostError(path_ + ": a column is named " + kTimeColumn + ", the name the record gives its own time");
        if (c == kFeedColumn)
            throw HostError(path_ + ": a column is named " + kFeedColumn +
                            ", the name the record gives its column of where the feed went stale");
    }
    // O_EXCL: the file is made here or not at all, so no file there before is ever replaced.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        if (errno == EEXIST)
            throw HostError(path_ + ": the file exists; --record writes a new file and never replaces one");
        throw HostError(path_ + ": cannot create the record: " + std::strerror(errno));
    }
    // Quoted where a name needs it (oil,temp; say "hi"), so the header reads back as these columns.
    pending_ = kTimeColumn;
    for (const std::string& c : columns) pending_ += "," + csv_cell(c);
    pending_ += std::string(",") + kFeedColumn + "\n";
    flush();
}

FeedRecorder::~FeedRecorder() {
    try {
        close();
    } catch (const HostError&) {
    }
}

int64_t FeedRecorder::row_time(Clock::time_point received) {
    if (!first_) first_ = received;
    const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(received - *first_).count();
    return std::max(us, last_us_ + 1);
}

void FeedRecorder::append(int64_t us, const std::vector<std::string>& fields, const char* feed) {
    last_us_ = us;
    char time[32];
    std::snprintf(time, sizeof time, "%lld.%06lld", static_cast<long long>(us / 1000000),
                  static_cast<long long>(us % 1000000));
    pending_ += time;
    for (const std::string& f : fields) pending_ += "," + f;
    pending_ += std::string(",") + feed + "\n";
}

void FeedRecorder::write(Clock::time_point received, const std::vector<std::string>& fields) {
    if (fd_ < 0) return;
    const int64_t us = row_time(received);
    constexpr int64_t kStaleUs = int64_t(kFeedStaleSeconds * 1000000);
    const bool back = rows_ > 0 && us - last_us_ > kStaleUs;
    if (back) {  // the silence held at the last row's values, as the live panel held them
        const int64_t went_stale = last_us_ + kStaleUs;
        append(went_stale, last_fields_, "stale");
        if (us - 1 > went_stale) append(us - 1, last_fields_, "stale");
    }
    append(us, fields, back ? "back" : "");
    last_fields_ = fields;
    ++rows_;
    if (pending_.size() >= kMaxPendingBytes) flush();
    flush_if_due(received);
}

void FeedRecorder::flush_if_due(Clock::time_point now) {
    if (!pending_.empty() && now - flushed_ >= std::chrono::seconds(1)) flush();
}

// Only whole lines are ever handed to the file, so it ends on a whole line whenever the
// process stops.
void FeedRecorder::flush() {
    size_t done = 0;
    while (fd_ >= 0 && done < pending_.size()) {
        const ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw HostError(path_ + ": cannot write the record: " + std::strerror(n < 0 ? errno : ENOSPC));
        done += size_t(n);
    }
    pending_.clear();
    flushed_ = Clock::now();
}

void FeedRecorder::close() {
    if (fd_ < 0) return;
    flush();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw HostError(path_ + ": cannot write the record: " + std::strerror(errno));
}

}  // namespace qel::host
