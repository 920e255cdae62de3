// panel_layout.h - panel layout files: several gauges placed on one panel, in the INI style
// panel designers use for the simulator's own panels.
//
//   [Window00]
//   size=740,320                       ; optional: panel width, height in pixels
//   background=panel                   ; optional: a colour, as --background takes it
//   gauge00=Qel_Volts_Warn!Qel_Volts_Warn, 10, 110, 32
//   gauge01=Qel_RPM!qel_rpm, 120, 10, 300   // x, y of the top-left corner[, width[, height]]
//
// The file is read with libinih (one [WindowNN] section; keys size, background, gaugeNN;
// comments start with ';' or '//'). MODULE names MODULE.gau in the layout's folder, or in
// the modules folder the caller gives; it is a bare name, never a path. A missing width is
// the background picture's own width; a missing height keeps the picture's proportions
// (rounded as the renderer rounds a scaled picture). Without size the panel is just large
// enough for its gauges. Gauges are drawn in the order of their numbers, later over earlier.
//
// load_panel reads the file (syntax, keys, numbers, duplicates, module files), loads each
// module (not yet started), checks that GAUGE_NAME is the module's gauge_name, works out
// each gauge's box and checks that it lies on the panel. It lists every mistake it finds,
// in the order of their lines, in one LayoutError. read_panel_layout is the first half
// alone, for a caller that wants the file's content without loading anything.
// A module that cannot be read is the module's own error (FormatError, ModuleError ...),
// not a LayoutError. The background colour is kept as written, for the caller to parse as
// it parses --background; a ColourCheck lets its mistakes be listed with the others.
// Not done here: starting the gauges, drawing, compositing (host/draw/panel_picture.h).
#ifndef QEL_HOST_PANEL_LAYOUT_H
#define QEL_HOST_PANEL_LAYOUT_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/host_error.h"
#include "host/panel/gauge_module.h"

namespace qel::host {

// The widest and tallest picture any command draws, a panel or one gauge, in pixels
// (a 16384 x 16384 RGBA picture is 1 GiB).
constexpr int kMaxPictureSide = 16384;

// The panel's own colour, 0xRRGGBB, under the gauges when nothing else is asked for: the
// colour named "panel" wherever a colour is taken.
constexpr uint32_t kPanelColour = 0x3a3f44;

// Every mistake in one layout file, each "FILE: what, line N"; what() is them all, one a line.
class LayoutError : public HostError {
public:
    explicit LayoutError(std::vector<std::string> problems);
    const std::vector<std::string>& problems() const { return problems_; }

private:
    std::vector<std::string> problems_;
};

struct LayoutGauge {
    std::string key;            // "gauge01"
    int line = 0;               // where it stands in the file
    std::string module;         // as written: "Qel_RPM"
    std::string module_path;    // the file it names: "examples/Qel_RPM.gau"
    std::string gauge_name;     // as written: "qel_rpm"
    int x = 0, y = 0;           // top-left corner on the panel
    std::optional<int> width, height;
};

struct PanelLayout {
    std::string path;                       // the layout file, as given
    std::optional<int> width, height;       // size=, when given
    std::optional<std::string> background;  // background=, as written
    int background_line = 0;
    std::vector<LayoutGauge> gauges;        // in the order of their numbers

    // "FILE: what, line N" for a message about this file.
    std::string where(int line, const std::string& what) const;
};

// Throws HostError saying what is wrong with a colour (the command line's colour parser).
using ColourCheck = std::function<void(const std::string& colour)>;

// modules_dir empty: the layout file's own folder. check_colour, when given, checks
// background= with the file's other mistakes.
PanelLayout read_panel_layout(const std::string& path, const std::string& modules_dir = {},
                              const ColourCheck& check_colour = {});
// The same over a layout's bytes; `path` stands for the file in messages and, when
// modules_dir is empty, names the folder of the modules.
PanelLayout read_panel_layout_text(const std::string& path, std::string_view text, const std::string& modules_dir = {},
                                   const ColourCheck& check_colour = {});

struct PanelGauge {
    LayoutGauge entry;
    std::unique_ptr<GaugeModule> module;    // loaded, not yet installed
    int x = 0, y = 0, width = 0, height = 0;  // the box on the panel
};

struct Panel {
    PanelLayout layout;
    int width = 0, height = 0;
    std::vector<PanelGauge> gauges;   // in the layout's order
};

// Reads the layout and loads its modules, listing every mistake of both at once.
Panel load_panel(const std::string& path, const std::string& modules_dir = {}, const ColourCheck& check_colour = {},
                 const LoadOptions& options = {});

// Scales the panel to `width` (height in proportion), and every box with it, each box
// rounded so that it stays on the panel; the gauges are then drawn at their new boxes.
void scale_panel(Panel& panel, int width);

// The size a gauge's background picture takes at `width` (0: its own): the renderer's rounding.
int scaled_height(int picture_width, int picture_height, int width);

}  // namespace qel::host

#endif
