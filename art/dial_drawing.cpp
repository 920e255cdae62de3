/*
 * Fills the shapes a round dial is built from: bars, ring parts, discs, screw heads and numerals.
 * Each routine builds a cairo path and fills it at once, which also clears it, so no path is left
 * for the next call. The plain shapes use whatever source the caller has set, while screw heads
 * and numerals set their own colours and leave the source changed. Routines that move or turn the
 * axes do so between a save and a restore.
 */
#include "art/dial_drawing.h"

#include <cstring>

namespace qel::art {

void fill_radial_bar(cairo_t* cr, double cx, double cy, double clock_degrees, double r0, double r1,
                     double width) {
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_rotate(cr, clock_degrees * degrees_to_radians);
    // The bar is laid out pointing up, towards negative y. With y pointing down, cairo's positive
    // rotation runs clockwise, so the clock angle is used unchanged.
    cairo_rectangle(cr, -width / 2, -r1, width, r1 - r0);
    cairo_fill(cr);
    cairo_restore(cr);
}

void fill_ring_sector(cairo_t* cr, double cx, double cy, double r0, double r1, double from_degrees,
                      double to_degrees) {
    // Cairo counts angles from 3 o'clock, so 12 o'clock is -90 degrees.
    double a0 = (from_degrees - 90) * degrees_to_radians;
    double a1 = (to_degrees - 90) * degrees_to_radians;
    cairo_new_path(cr);
    // Out along the outer arc and back along the inner one. Cairo adds full turns to an end angle
    // below its start, so 300 to 60 degrees sweeps 120 degrees through 12 o'clock.
    cairo_arc(cr, cx, cy, r1, a0, a1);
    cairo_arc_negative(cr, cx, cy, r0, a1, a0);
    cairo_close_path(cr);
    cairo_fill(cr);
}

void fill_ring(cairo_t* cr, double cx, double cy, double r0, double r1) {
    cairo_save(cr);
    // Both circles run the same way round, so the default winding rule would fill the hole as
    // well.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_new_path(cr);
    cairo_arc(cr, cx, cy, r1, 0, 2 * M_PI);
    // Without a new sub-path, cairo would join the two circles with a line.
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, cy, r0, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_restore(cr);
}

void fill_disc(cairo_t* cr, double cx, double cy, double radius) {
    cairo_new_path(cr);
    cairo_arc(cr, cx, cy, radius, 0, 2 * M_PI);
    cairo_fill(cr);
}

void paint_screw_head(cairo_t* cr, double cx, double cy, const ScrewHead& head,
                      double slot_turn_degrees) {
    const double r = head.radius;
    set_colour(cr, head.rim);
    fill_disc(cr, cx, cy, r);
    cairo_pattern_t* face =
        cairo_pattern_create_radial(cx - 0.35 * r, cy - 0.4 * r, 0.5, cx, cy, r - head.face_inset);
    add_colour_stops(face, head.face);
    cairo_set_source(cr, face);
    fill_disc(cr, cx, cy, r - head.face_inset);
    cairo_pattern_destroy(face);

    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_rotate(cr, slot_turn_degrees * degrees_to_radians);
    const double arm = r - head.slot_inset, half = head.slot_half_width;
    if (head.lip) {
        // The lips first, a little lower, then the slots over them.
        set_colour(cr, *head.lip);
        cairo_rectangle(cr, -arm, -half + 0.8, 2 * arm, 2 * half);
        cairo_rectangle(cr, -half + 0.8, -arm, 2 * half, 2 * arm);
        cairo_fill(cr);
    }
    set_colour(cr, head.slot);
    // Both bars run the same way round, so the winding rule fills their crossing solid.
    cairo_rectangle(cr, -arm, -half, 2 * arm, 2 * half);
    cairo_rectangle(cr, -half, -arm, 2 * half, 2 * arm);
    cairo_fill(cr);
    cairo_restore(cr);
}

namespace {

double glyph_width_in_heights(char c) {
    switch (c) {
        case '1': return 0.2;
        case 'X': return 0.85;
        case ' ': return 0.2;
        default: return 0.68;  // the other digits
    }
}

}  // namespace

void fill_numeral(cairo_t* cr, Typeface face, const char* text, Box box, Rgb colour) {
    // Text without a one, the empty string included, goes out whole. Past this test count is at
    // least 1, so count - 1 cannot wrap.
    if (std::strchr(text, '1') == nullptr) {
        fill_text_box(cr, face, text, box, colour);
        return;
    }
    constexpr double gap_in_heights = 0.14;
    size_t count = std::strlen(text);
    // For "10" this comes to 0.2 + 0.14 + 0.68 = 1.02. In a box 51 pixels wide the unit is 50: the
    // bar takes 10 pixels, the gap 7 and the zero 34.
    double natural = gap_in_heights * double(count - 1);
    for (size_t i = 0; i < count; ++i) natural += glyph_width_in_heights(text[i]);
    double height = box.y1 - box.y0 + 1;
    double unit = (box.x1 - box.x0 + 1) / natural;  // pixels per ink height
    double x = box.x0;
    for (size_t i = 0; i < count; ++i) {
        double w = glyph_width_in_heights(text[i]) * unit;
        if (text[i] == '1') {
            set_colour(cr, colour);
            cairo_rectangle(cr, x, box.y0, w, height);
            cairo_fill(cr);
        } else if (text[i] != ' ') {
            char glyph[2] = {text[i], 0};
            // Box bounds are inclusive, hence the 1 taken off the right edge.
            Box sub{int(std::lround(x)), box.y0, int(std::lround(x + w)) - 1, box.y1};
            fill_text_box(cr, face, glyph, sub, colour);
        }
        x += w + gap_in_heights * unit;
    }
}

}  // namespace qel::art
