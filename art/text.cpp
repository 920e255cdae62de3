// text.cpp - fits a line of text to an inclusive pixel box.
//
// The run is laid out at a large nominal size with hinting off, turned into a path, and
// its ink extents measured from that path (not from advance widths, which include side
// bearings). The path is then mapped with separate x and y scales so that its ink covers
// exactly the pixels x0..x1, y0..y1 and filled. Faces are opened from their font files
// by path and kept for the life of the process; painting is single-threaded.
#include "art/text.h"

#include "art/colour.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cctype>
#include <map>
#include <stdexcept>
#include <string>

namespace qel::art {
namespace {

// Large enough that flattening error in the measurement is far below a pixel after scaling.
constexpr double nominal_size = 1000.0;
// Synthesised small capitals: capitals at this fraction of the initial capital's size.
constexpr double small_caps_ratio = 0.75;

const char* font_path(Typeface face) {
    switch (face) {
    case Typeface::SansBold:
        return "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
    case Typeface::CondensedBold:
        return "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-Bold.ttf";
    case Typeface::NarrowBold:
    case Typeface::NarrowSmallCaps:
        return "/usr/share/fonts/opentype/urw-base35/NimbusSansNarrow-Bold.otf";
    }
    throw std::invalid_argument("fill_text_box: unknown typeface " +
                                std::to_string(static_cast<int>(face)));
}

FT_Library freetype() {
    static FT_Library library = [] {
        FT_Library lib = nullptr;
        if (FT_Error err = FT_Init_FreeType(&lib))
            throw std::runtime_error("FreeType initialisation failed, error " + std::to_string(err));
        return lib;
    }();
    return library;
}

// One cairo face per font file; the FreeType face it wraps lives as long as the process.
cairo_font_face_t* cairo_face_for(Typeface face) {
    static std::map<std::string, cairo_font_face_t*> cache;
    const std::string path = font_path(face);
    auto found = cache.find(path);
    if (found != cache.end())
        return found->second;
    FT_Face ft_face = nullptr;
    if (FT_Error err = FT_New_Face(freetype(), path.c_str(), 0, &ft_face))
        throw std::runtime_error("cannot open font file " + path + ": FreeType error " +
                                 std::to_string(err));
    cairo_font_face_t* cairo_face = cairo_ft_font_face_create_for_ft_face(ft_face, 0);
    if (cairo_font_face_status(cairo_face) != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error("cannot make a cairo face from " + path + ": " +
                                 cairo_status_to_string(cairo_font_face_status(cairo_face)));
    cache.emplace(path, cairo_face);
    return cairo_face;
}

void use_face(cairo_t* cr, Typeface face, double size) {
    cairo_set_font_face(cr, cairo_face_for(face));
    cairo_set_font_size(cr, size);
    cairo_font_options_t* options = cairo_font_options_create();
    // Unhinted outlines: the same pixels whatever the size and the fitted scale.
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
}

// Adds `text` to the path at the current point and advances the current point past it.
void add_run(cairo_t* cr, const std::string& text) {
    if (!text.empty())
        cairo_text_path(cr, text.c_str());
}

// Length in bytes of the UTF-8 sequence that starts with `lead`.
size_t utf8_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead >> 5) == 0x6) return 2;
    if ((lead >> 4) == 0xE) return 3;
    return 4;
}

std::string ascii_upper(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x80)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The run's outline at the nominal size, baseline at y 0, in the context's current path.
void build_run_path(cairo_t* cr, Typeface face, const std::string& text) {
    cairo_new_path(cr);
    cairo_move_to(cr, 0, 0);
    if (face != Typeface::NarrowSmallCaps) {
        use_face(cr, face, nominal_size);
        add_run(cr, text);
        return;
    }
    const size_t first = utf8_length(static_cast<unsigned char>(text[0]));
    use_face(cr, face, nominal_size);
    add_run(cr, ascii_upper(text.substr(0, first)));
    use_face(cr, face, nominal_size * small_caps_ratio);
    add_run(cr, ascii_upper(text.substr(first)));
}

}  // namespace

void fill_text_box(cairo_t* cr, Typeface face, const char* text, Box box, Rgb colour) {
    if (text == nullptr || *text == '\0')
        throw std::invalid_argument("fill_text_box: empty text");
    if (box.x1 < box.x0 || box.y1 < box.y0)
        throw std::invalid_argument("fill_text_box: empty box x " + std::to_string(box.x0) + "-" +
                                    std::to_string(box.x1) + ", y " + std::to_string(box.y0) +
                                    "-" + std::to_string(box.y1) + " for \"" + text + "\"");
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_set_tolerance(cr, 0.01);
    build_run_path(cr, face, text);
    double ink_x0, ink_y0, ink_x1, ink_y1;
    cairo_fill_extents(cr, &ink_x0, &ink_y0, &ink_x1, &ink_y1);
    if (!(ink_x1 > ink_x0 && ink_y1 > ink_y0)) {
        cairo_new_path(cr);
        cairo_restore(cr);
        throw std::invalid_argument(std::string("fill_text_box: \"") + text + "\" has no ink");
    }
    cairo_path_t* path = cairo_copy_path(cr);
    cairo_new_path(cr);

    // Pixel x0 covers [x0, x0 + 1): the ink spans [x0, x1 + 1) so that it touches every
    // pixel of the inclusive box and none outside it.
    cairo_translate(cr, box.x0, box.y0);
    cairo_scale(cr, (box.x1 + 1 - box.x0) / (ink_x1 - ink_x0),
                (box.y1 + 1 - box.y0) / (ink_y1 - ink_y0));
    cairo_translate(cr, -ink_x0, -ink_y0);
    cairo_append_path(cr, path);
    cairo_path_destroy(path);
    cairo_identity_matrix(cr);
    cairo_set_tolerance(cr, 0.05);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
    set_colour(cr, colour);
    cairo_fill(cr);
    cairo_restore(cr);
}

}  // namespace qel::art
