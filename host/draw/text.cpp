/*
 * Draws and measures short host text through cairo, using FreeType faces opened from font files. A
 * caller runs use_host_font on a context first; show_text_at and text_width then work from the
 * face, size and options it left there. Opened faces sit in a static map shared by all contexts.
 */
#include "host/draw/text.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <map>

#include "host/base/host_error.h"

namespace qel::host {
namespace {

const char* font_file(HostFont font) {
    switch (font) {
        case HostFont::sans: return "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
        case HostFont::sans_bold: return "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
        case HostFont::mono: return "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
    }
    return "";
}

cairo_font_face_t* face_for(HostFont font) {
    // A throw from the initialiser leaves the static unset, so the next call tries to start
    // FreeType again.
    static FT_Library library = [] {
        FT_Library lib = nullptr;
        if (FT_Error err = FT_Init_FreeType(&lib))
            throw HostError("cannot start FreeType: error " + std::to_string(err));
        return lib;
    }();
    static std::map<HostFont, cairo_font_face_t*> faces;
    if (auto it = faces.find(font); it != faces.end()) return it->second;
    FT_Face ft_face = nullptr;
    if (FT_Error err = FT_New_Face(library, font_file(font), 0, &ft_face))
        throw HostError(std::string(font_file(font)) + ": cannot open the font (FreeType error " +
                        std::to_string(err) + "); it comes with fonts-dejavu-core");
    // Cairo does not take ownership of ft_face, which must outlive the cairo face; nothing here
    // closes it.
    cairo_font_face_t* face = cairo_ft_font_face_create_for_ft_face(ft_face, 0);
    if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS)
        throw HostError(std::string(font_file(font)) + ": " + cairo_status_to_string(cairo_font_face_status(face)));
    return faces.emplace(font, face).first->second;
}

}  // namespace

void use_host_font(cairo_t* cr, HostFont font, double size) {
    cairo_set_font_face(cr, face_for(font));
    cairo_set_font_size(cr, size);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    // Unrounded metrics keep advances fractional, so text_width scales smoothly with the size.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
}

void show_text_at(cairo_t* cr, double x, double y, const std::string& text) {
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, text.c_str());
}

double text_width(cairo_t* cr, const std::string& text) {
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    // The advance, unlike the ink width, counts side bearings and trailing spaces.
    return extents.x_advance;
}

}  // namespace qel::host
