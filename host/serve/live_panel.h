// live_panel.h - the gauges of one panel, driven live: one token table and one set of
// failures for all of them, one host update of every gauge per step(), and the panel's
// picture at any of a few scales.
//
// The panel is the host::Panel that `gauge-host panel` arranges (its modules loaded once,
// by arrange_panel), started here and drawn by the same PanelPicture as `panel` and `play`,
// so a frame served is the picture `panel` draws; the calibration overlay is a pass over
// each needle gauge's straight picture. A guest fault in a gauge's update or draw stops
// that gauge (its last picture stays, its error is in the state); the others go on.
// reload_changed() loads a gauge again when its file changed and swaps the new module into
// its place on the panel, keeping the panel's tokens and failures; a file that no longer
// loads leaves the gauge stopped with its error. Needles and lamps are named and told as
// play's outputs tell them, by the one model of host/play/panel_probe.h.
// Not thread-safe: the server holds one lock around every call.
#ifndef QEL_HOST_SERVE_LIVE_PANEL_H
#define QEL_HOST_SERVE_LIVE_PANEL_H

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/draw/panel_picture.h"
#include "host/draw/renderer.h"
#include "host/panel/panel_layout.h"
#include "host/serve/token_catalogue.h"

namespace qel::host::serve {

// One token as the page offers it.
struct TokenControl {
    TokenKind kind;
    std::string dial_unit;          // the unit a needle shows it in, where a needle converts it
    double min = 0, max = 1, step = 1;
    // The unit a needle shows it in (the host unit where no callback converts; empty unit
    // where no needle reads it).
    UnitConversion dial;
    std::vector<std::string> read_by;  // gauge names
};

constexpr int kMaxFrameScale = 4;
// A frame's size budget: no side past cairo's surface limit, and at most 16 Mpx (64 MiB of
// RGBA) for the panel and for each gauge's box, so that no request asks for gigabytes.
constexpr int64_t kMaxFrameSide = 32767;
constexpr int64_t kMaxFramePixels = int64_t(4096) * 4096;

class LivePanel {
public:
    // Starts every gauge of `panel` (loaded, not yet installed): install(0), initialize, one
    // draw; a gauge that does not start is a HostError naming its file.
    LivePanel(Panel panel, uint32_t background_rgb, std::map<uint32_t, double> tokens = {},
              std::set<uint32_t> failures = {});
    ~LivePanel();

    uint64_t update_number() const { return update_number_; }
    // Bumped whenever the picture may have changed.
    uint64_t picture_version() const { return picture_version_; }
    void step();

    const std::map<uint32_t, double>& tokens() const { return tokens_; }
    const std::set<uint32_t>& active_failures() const { return failures_; }
    void set_tokens(const std::map<uint32_t, double>& values);
    void set_failures(const std::map<uint32_t, bool>& states);
    // The failure keys that any gauge's failure lists name, and the tokens any gauge reads.
    std::set<uint32_t> failure_keys() const;
    std::set<uint32_t> tokens_read() const;
    const std::vector<TokenControl>& token_controls() const { return controls_; }

    // The panel's picture, `scale` (1 to kMaxFrameScale) times its size; with `overlay`
    // each needle gauge's calibration rows over it. A gauge that cannot be drawn is
    // stopped with its error and left out. With `changed`: the boxes in which it may differ
    // from the last frame at this scale and overlay (never fewer than do). The picture is
    // not changed by later frames while it is held.
    std::shared_ptr<const Raster> frame(int scale, bool overlay, std::vector<PixelBox>* changed = nullptr);
    // Why the frame at `scale` passes the size budget (and which scales fit); nullopt when
    // it fits.
    std::optional<std::string> frame_over_budget(int scale) const;
    int width() const { return panel_.width; }
    int height() const { return panel_.height; }

    // Update number, tokens, failures, and per gauge its needles and lamps.
    nlohmann::json state() const;
    // What does not change from update to update: per gauge the inspect report and the
    // check verdicts, the token controls, the failure keys and what each gauge does on each.
    nlohmann::json description() const;
    uint64_t description_version() const { return description_version_; }

    // Loads again each gauge whose file changed since it was loaded; true if any did.
    bool reload_changed();

private:
    struct Gauge;
    void start(PanelGauge& place, Gauge& gauge);
    void describe(size_t index, bool from_file = false);
    void find_controls();
    nlohmann::json failure_effects() const;

    Panel panel_;
    std::map<uint32_t, double> tokens_;
    std::set<uint32_t> failures_;
    std::vector<std::unique_ptr<Gauge>> gauges_;  // beside panel_.gauges
    std::unique_ptr<PanelPicture> picture_;
    std::vector<TokenControl> controls_;
    uint64_t update_number_ = 0;
    uint64_t picture_version_ = 1;
    uint64_t description_version_ = 1;
};

}  // namespace qel::host::serve

#endif
