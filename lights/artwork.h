// artwork.h - the pictures of the two warning lights: a plate with an arched top carrying
// the unlit lens and a two-line legend, and the lit lamp laid over that lens.
//
// Both lights share one build and differ in colours, legend and lamp span; each is given
// by a LightArtwork. Painting code only; the modules themselves never see this.
#ifndef QEL_LIGHTS_ARTWORK_H
#define QEL_LIGHTS_ARTWORK_H

#include "art/colour.h"
#include "art/picture.h"
#include "lights/lens_geometry.h"

namespace qel::lights {

inline constexpr int plate_width = 63;
inline constexpr int plate_height = 107;
// The arch is half an ellipse across the full width; the sides are straight from this row.
inline constexpr int plate_sides_top = 16;
inline constexpr art::Rgb plate_face_colour{33, 33, 33};

// The unlit lens round the glass, the same on both lights: a dark rim, a little lighter at
// its outer edge; a grey crescent highlight down the glass's left edge, brightest a little
// above the middle; and a faint grey glint arcing across the top of the glass.
inline constexpr art::ColourStop lens_rim_shade[] = {{0, {16, 16, 16}}, {1, {24, 24, 24}}};
inline constexpr art::ColourStop lens_crescent_shade[] = {
    {0.0, {140, 140, 140}}, {0.45, {181, 181, 181}}, {1.0, {140, 140, 140}}};
inline constexpr art::Rgb lens_glint_colour{160, 160, 160};
inline constexpr double lens_glint_alpha = 0.35;

struct Legend {
    const char* text;
    art::Box box;  // inclusive ink bounds
};

struct LightArtwork {
    art::Rgb outline;          // the arch and sides, and the middle row of the bottom band
    art::Rgb band_top;         // bottom band, top row
    art::Rgb band_bottom;      // bottom band, bottom row
    art::Rgb glass_bright;     // unlit glass, at its brightest
    art::Rgb glass_dark;       // unlit glass, at its edge
    Legend legend[2];
    art::Rgb legend_colour;
    LampSpan lamp_span;        // lit part of the lamp picture
    art::Rgb lamp_centre;      // paler centre of the lit lamp
    art::Rgb lamp_body;        // the lit lamp's main colour
};

inline constexpr LightArtwork volts_warn_artwork{
    .outline = {231, 231, 0},
    .band_top = {206, 206, 66},
    .band_bottom = {181, 181, 99},
    .glass_bright = {140, 99, 24},
    .glass_dark = {49, 41, 24},
    .legend = {{"VOLTS", {4, 69, 58, 83}}, {"LOW", {13, 88, 51, 102}}},
    .legend_colour = {247, 247, 247},
    .lamp_span = {2, 2, 44, 46},
    .lamp_centre = {243, 181, 58},
    .lamp_body = {244, 153, 9},
};

inline constexpr LightArtwork oil_warn_artwork{
    .outline = {231, 231, 8},
    .band_top = {206, 206, 66},
    .band_bottom = {181, 181, 99},
    .glass_bright = {123, 33, 24},
    .glass_dark = {41, 24, 24},
    .legend = {{"OIL", {18, 69, 44, 83}}, {"PRESS", {5, 88, 58, 102}}},
    .legend_colour = {231, 231, 239},
    .lamp_span = {4, 3, 43, 44},
    .lamp_centre = {234, 81, 66},
    .lamp_body = {250, 10, 4},
};

static_assert(lens_within_lamp(volts_warn_artwork.lamp_span));
static_assert(lens_within_lamp(oil_warn_artwork.lamp_span));


void paint_light_background(cairo_t* cr, const LightArtwork& light);
void paint_light_lamp(cairo_t* cr, const LightArtwork& light);

void paint_volts_warn_background(cairo_t* cr);
void paint_volts_warn_lamp(cairo_t* cr);
void paint_oil_warn_background(cairo_t* cr);
void paint_oil_warn_lamp(cairo_t* cr);

}  // namespace qel::lights

#endif
