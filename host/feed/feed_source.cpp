#include "host/feed/feed_source.h"

#include <algorithm>

namespace qel::host {

void feed_values(const std::vector<TokenFeed>& feeds, const LogRow& before, const LogRow* after, double t,
                 std::vector<double>& values, double hold_gaps) {
    // A switch that changes between the rows changes at the later row, and every other token
    // holds with it until then: between the rows the log showed no state but the two.
    bool switch_changes = false;
    for (size_t i = 0; after && i < feeds.size(); ++i)
        switch_changes = switch_changes || (feeds[i].step && after->values[i] != before.values[i]);
    const double gap = after ? after->time - before.time : 0;
    const double span = after && !switch_changes && !(gap > hold_gaps) ? gap : 0;
    const double f = span > 0 ? std::clamp((t - before.time) / span, 0.0, 1.0) : 0;
    for (size_t i = 0; i < feeds.size(); ++i) {
        const double a = before.values[i], b = after ? after->values[i] : a;
        const double raw = feeds[i].step || f == 0 ? a : a + (b - a) * f;
        values[i] = feeds[i].conversion(raw);
    }
}

std::map<uint32_t, double> token_values(const std::vector<TokenFeed>& feeds, const std::vector<double>& values) {
    std::map<uint32_t, double> tokens;
    for (size_t i = 0; i < feeds.size() && i < values.size(); ++i) tokens[feeds[i].token] = values[i];
    return tokens;
}

}  // namespace qel::host
