// text.h - short lines of text the host writes onto its own pictures: the time stamp of a
// played animation, a chart's labels and axes. Not the gauges' legends (art/ paints those).
//
// Faces are DejaVu fonts opened by file path (fonts-dejavu-core), never looked up through
// fontconfig, and drawn unhinted, so the same text gives the same pixels on every machine.
// Faces are kept for the life of the process; use from one thread at a time.
// The painter's art/text.cpp opens its faces the same way, but is not shared: art/ is the
// painter's library, and the host's layers link nothing outside host/ (the fuzz build
// compiles host/ alone); the common part is twenty lines of FreeType, and the host's
// failure names the Debian package to install where the painter's does not.
#ifndef QEL_HOST_TEXT_H
#define QEL_HOST_TEXT_H

#include <cairo.h>

#include <string>

namespace qel::host {

enum class HostFont { sans, sans_bold, mono };

// Sets `font` at `size` pixels (em) as the context's face.
void use_host_font(cairo_t* cr, HostFont font, double size);

// Fills `text` with its baseline starting at (x, y) in the current source.
void show_text_at(cairo_t* cr, double x, double y, const std::string& text);

// Advance width of `text` in the context's current face.
double text_width(cairo_t* cr, const std::string& text);

}  // namespace qel::host

#endif
