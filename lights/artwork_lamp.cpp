// artwork_lamp.cpp - the lit lamp: a glowing ellipse on black that darkens at its rim.
//
// Its span comes from the light's LampSpan, which the background's unlit lens is painted
// inside (lens_geometry.h), so the lit lamp hides every pixel of that lens when drawn.
#include "lights/artwork.h"

#include <cmath>

namespace qel::lights {
namespace {

// The body colour at a quarter of its brightness: the rim the glow fades to.
art::Rgb rim_of(art::Rgb body) {
    return {uint8_t(body.r / 4 + 1), uint8_t(body.g / 4 + 1), uint8_t(body.b / 4 + 1)};
}

}  // namespace

void paint_light_lamp(cairo_t* cr, const LightArtwork& light) {
    const LampSpan span = light.lamp_span;
    cairo_save(cr);
    cairo_translate(cr, lamp_centre_x(span), lamp_centre_y(span));
    cairo_scale(cr, lamp_radius_x(span), lamp_radius_y(span));
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    // In unit-circle coordinates: hot centre slightly above the middle, then the body, then
    // a quick fall to the dark rim.
    cairo_pattern_t* glow = cairo_pattern_create_radial(0, -0.08, 0.0, 0, 0, 1.0);
    const art::ColourStop glow_shade[] = {
        {0.0, light.lamp_centre},
        {0.45, light.lamp_body},
        {0.78, light.lamp_body},
        {1.0, rim_of(light.lamp_body)},
    };
    art::add_colour_stops(glow, glow_shade);
    cairo_set_source(cr, glow);
    cairo_fill(cr);
    cairo_pattern_destroy(glow);
    cairo_restore(cr);
}

}  // namespace qel::lights
