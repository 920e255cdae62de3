// play_outputs.h - what a play writes besides its animation: the frame log (CSV), the lamp
// events, and the chart.
//
// Frame log: one row per frame, columns in this order, so that scripts can rely on them:
//   time_s                       seconds from the log's first row
//   TOKEN ...                    each token fed or set, by its id ("390"), in the host unit
//   GAUGE.needleN.target_deg     per needle: where the last update aimed (degrees
//   GAUGE.needleN.drawn_deg        clockwise from up), where it is drawn, the value a pilot
//   GAUGE.needleN.reading          reads there off the printed scale, in the dial's unit
//                                  (empty where the dial cannot be read), and the
//   GAUGE.needleN.table_reading    calibration table read backwards there, the value it
//   GAUGE.needleN.given            was given in the dial's unit (empty: never set), and
//   GAUGE.needleN.beyond_scale     1 or 0 for beyond its scale and reading apart from the
//   GAUGE.needleN.apart            value given (empty where the dial cannot be read or,
//                                  for apart, nothing was given: panel_probe.h)
//   GAUGE.lamp                   per lamp: 1 lit, 0 dark
//   clock                        a log that keeps clock time: the frame's time of day to the
//                                millisecond ("14:07:10.056"; last, so that no column moves)
// sweep --log writes the same columns through the same writer, with its times to six places
// and without the readings (FrameLogStyle).
// Every time a person reads (events, summary, the chart's axis) is labelled by the play's
// LogClock (log_clock.h): the log's own clock, or the time since its first row.
// Events: each lamp change, "00:12:31  Qel_Oil_Warn lamp lit" (or "dark"); the lamps lit
// at the first update are reported then, as changes from dark. Each needle that goes
// beyond its printed scale (the value given lies outside the scale, or the needle is drawn
// past an end mark by more than a degree) and each that comes back, "00:12:31  Qel_Oil fuel
// pressure, psi beyond its scale: 41.2 psi given; the dial ends at 10"; each that starts to
// read apart and each that reads true again, "... reads apart: reads 61 psi for 50 given,
// 11 psi high" (needle_words.h). A needle that goes beyond is not said to read apart.
// Summary: per needle, on standard error at the end of a play, the range given and read,
// the largest difference between them (value and time), the share of the play where it
// reads apart from the value given by more than its tolerance (named in the line), and
// the share beyond its scale or pinned (the value given beyond its table's ends, or held by
// the gauge's own code).
// Chart: one strip per needle with the value the gauge was given (the logged value in the
// dial's unit, panel_probe.h) and the value read off its printed scale, in the dial's unit
// on the y axis, the spans where it reads apart by more than its tolerance (named beside
// the strip) shaded, and one band per lamp showing when it was lit, over
// the play's time. Each pixel column
// keeps the least and the greatest value that fell in it, so a chart of any length takes
// the same memory.
#ifndef QEL_HOST_PLAY_PLAY_OUTPUTS_H
#define QEL_HOST_PLAY_PLAY_OUTPUTS_H

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/draw/renderer.h"
#include "host/play/log_clock.h"
#include "host/play/panel_probe.h"
#include "host/play/player.h"

typedef struct _cairo cairo_t;  // as cairo.h declares it

namespace qel::host {

// Where the logs that share these columns differ.
struct FrameLogStyle {
    int time_decimals = 4;
    bool readings = true;   // the GAUGE.needleN.reading columns
    LogClock clock;         // of_day(): the clock column
};

class FrameLog {
public:
    // `tokens`: the feeds' tokens, then the constants', as in PlayMoment::token_values.
    FrameLog(const std::vector<GaugeProbe>& gauges, std::vector<uint32_t> tokens, FrameLogStyle style = {});
    const std::string& header() const { return header_; }
    // `token_values` in the order of the constructor's `tokens`.
    std::string row(double time_s, const std::vector<double>& token_values) const;
    std::string row(const PlayMoment& moment) const { return row(moment.time_s, moment.token_values); }

private:
    const std::vector<GaugeProbe>& gauges_;
    std::vector<uint32_t> tokens_;
    FrameLogStyle style_;
    std::string header_;
};

class NeedleSummary {
public:
    explicit NeedleSummary(const std::vector<GaugeProbe>& gauges, LogClock clock = {});
    void add(const PlayMoment& moment);
    // One line per needle, each ending in a newline.
    std::string text() const;

private:
    struct Needle {
        const GaugeProbe* gauge;
        const NeedleProbe* needle;
        int64_t moments = 0, given = 0, apart = 0, beyond = 0, pinned = 0;
        double given_low = INFINITY, given_high = -INFINITY, read_low = INFINITY, read_high = -INFINITY;
        double largest = 0, largest_at = 0;
        bool any_difference = false;
    };
    std::vector<Needle> needles_;
    LogClock clock_;
};

class LampEvents {
public:
    explicit LampEvents(const std::vector<GaugeProbe>& gauges, LogClock clock = {});
    // The changes at this update, one line each ("00:00:12  Qel_Volts_Warn lamp lit\n").
    std::string changes(const PlayMoment& moment);
    int64_t count() const { return count_; }

private:
    const std::vector<GaugeProbe>& gauges_;
    std::vector<std::vector<bool>> lit_;
    std::vector<std::vector<bool>> beyond_, apart_;
    int64_t count_ = 0;
    LogClock clock_;
};

class PlayChart {
public:
    // The time axis is labelled by `clock`, its ticks on round times of that clock.
    PlayChart(const std::vector<GaugeProbe>& gauges, double from, double to, int width = 1200, LogClock clock = {});
    void add(const PlayMoment& moment);
    Raster draw() const;

private:
    struct Range {
        double first = 0, last = 0, low = 0, high = 0;
        bool seen = false;
        void add(double v);
    };
    struct Strip {
        std::string title;
        const GaugeProbe* gauge;
        const NeedleProbe* needle;
        double low, high;              // the dial's range of values
        std::vector<Range> shown, read;
        std::vector<char> apart;       // read apart somewhere in the column
        std::vector<char> beyond;      // given beyond the scale somewhere in the column
    };
    struct Band {
        std::string title;
        const GaugeProbe* gauge;
        const LampProbe* lamp;
        std::vector<Range> lit;        // 0 or 1
    };
    int column(double t) const;
    // The stages of draw(), each at `top` (pixels) on the chart.
    void draw_strip(cairo_t* cr, const Strip& strip, int top) const;
    void draw_band(cairo_t* cr, const Band& band, int top) const;
    void draw_time_axis(cairo_t* cr, int top) const;

    double from_, to_;
    int width_, plot_left_, plot_width_;
    LogClock clock_;
    std::vector<Strip> strips_;
    std::vector<Band> bands_;
};

}  // namespace qel::host

#endif
