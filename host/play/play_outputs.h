// play_outputs.h - what a play writes besides its animation: the frame log (CSV), the lamp
// events, and the chart.
//
// Frame log: one row per frame, columns in this order, so that scripts can rely on them:
//   time_s                       seconds from the log's first row
//   TOKEN ...                    each token fed or set, by its id ("390"), in the host unit
//   GAUGE.needleN.target_deg     per needle: where the last update aimed (degrees
//   GAUGE.needleN.drawn_deg        clockwise from up), where it is drawn, and the value a
//   GAUGE.needleN.reading          pilot reads there: the calibration read backwards
//   GAUGE.lamp                   per lamp: 1 lit, 0 dark
// sweep --log writes the same columns through the same writer, with its times to six places
// and without the readings (FrameLogStyle).
// Events: each lamp change, "00:12:31  Qel_Oil_Warn lamp lit" (or "dark"); the lamps lit
// at the first update are reported then, as changes from dark.
// Chart: one strip per needle with the value the gauge was given to show (the logged value
// as its own conversion turns it into the dial's unit) and the value read off the dial,
// and one band per lamp showing when it was lit, over the play's time. Each pixel column
// keeps the least and the greatest value that fell in it, so a chart of any length takes
// the same memory.
#ifndef QEL_HOST_PLAY_PLAY_OUTPUTS_H
#define QEL_HOST_PLAY_PLAY_OUTPUTS_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/draw/renderer.h"
#include "host/play/panel_probe.h"
#include "host/play/player.h"

typedef struct _cairo cairo_t;  // as cairo.h declares it

namespace qel::host {

// Where the logs that share these columns differ.
struct FrameLogStyle {
    int time_decimals = 4;
    bool readings = true;   // the GAUGE.needleN.reading columns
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

class LampEvents {
public:
    explicit LampEvents(const std::vector<GaugeProbe>& gauges);
    // The changes at this update, one line each ("00:00:12  Qel_Volts_Warn lamp lit\n").
    std::string changes(const PlayMoment& moment);
    int64_t count() const { return count_; }

private:
    const std::vector<GaugeProbe>& gauges_;
    std::vector<std::vector<bool>> lit_;
    int64_t count_ = 0;
};

class PlayChart {
public:
    PlayChart(const std::vector<GaugeProbe>& gauges, double from, double to, int width = 1200);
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
    std::vector<Strip> strips_;
    std::vector<Band> bands_;
};

}  // namespace qel::host

#endif
