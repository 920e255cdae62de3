// paint - writes every gauge picture as an 8-bit bitmap file into one folder.
//
//   paint --out-dir DIR [--png] [--png-scale N] [--only NAME]...
//
// Each picture becomes DIR/<file name>; with --png a PNG preview of the reduced picture is
// written beside it (DIR/<name>.png, enlarged N times) so the palette's effect can be seen.
#include "art/bitmap_file.h"
#include "art/render.h"
#include "paint/pictures.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace qel::art;
using qel::paint::all_pictures;
using qel::paint::find_picture;

// Nearest-neighbour enlargement keeps single pixels visible in the preview.
void write_png_preview(const IndexedImage& image, int scale, const std::string& path) {
    // The caller keeps ownership of the indexed image. The surface made from it here, the preview
    // and the context are all released below by hand.
    cairo_surface_t* picture = indexed_to_surface(image);
    cairo_surface_t* preview =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, image.width * scale, image.height * scale);
    cairo_t* cr = cairo_create(preview);
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, picture, 0, 0);
    // The filter belongs to the source pattern, so it has to be set after
    // cairo_set_source_surface, which installs a new pattern with the default smoothing filter.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(picture);
    // The status is kept so that the preview can be destroyed before the throw; otherwise a failed
    // write would leak it.
    const cairo_status_t status = cairo_surface_write_to_png(preview, path.c_str());
    cairo_surface_destroy(preview);
    if (status != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error("cannot write preview " + path + ": " + cairo_status_to_string(status));
}

// An empty list selects the whole table in its own order. Otherwise the order of the request is
// kept, and a name given twice is painted twice. The pointers refer to table entries and need no
// freeing.
std::vector<const Picture*> chosen_pictures(const std::vector<std::string>& only) {
    std::vector<const Picture*> chosen;
    if (only.empty()) {
        for (const Picture* p = all_pictures; p->file_name != nullptr; ++p) chosen.push_back(p);
        return chosen;
    }
    for (const std::string& name : only) {
        const Picture* p = find_picture(name.c_str());
        // The whole list is resolved before main paints anything, so one misspelled name means
        // that no bitmap is written.
        if (p == nullptr) throw std::runtime_error("no picture named " + name);
        chosen.push_back(p);
    }
    return chosen;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Paints the gauge pictures as 8-bit Windows bitmap files."};
    std::string out_dir;
    bool png = false;
    int png_scale = 1;
    std::vector<std::string> only;
    app.add_option("--out-dir", out_dir, "folder to write the bitmaps into (created if missing)")
        ->required();
    app.add_flag("--png", png, "also write a PNG preview beside each bitmap");
    app.add_option("--png-scale", png_scale, "enlarge the PNG previews this many times")
        ->check(CLI::Range(1, 16));
    app.add_option("--only", only, "paint only the picture with this file name (repeatable)");
    // The macro returns from main itself on a bad option or on --help, so the code below runs only
    // with checked values.
    CLI11_PARSE(app, argc, argv);

    try {
        std::error_code error;
        // A folder that already exists is no error here. The error_code form lets the message name
        // the folder.
        std::filesystem::create_directories(out_dir, error);
        if (error)
            throw std::runtime_error("cannot create output folder " + out_dir + ": " + error.message());
        for (const Picture* picture : chosen_pictures(only)) {
            // Bitmap and preview share this one reduced image, so both show the same palette.
            const IndexedImage image = paint_indexed(*picture);
            const std::string path = (std::filesystem::path(out_dir) / picture->file_name).string();
            write_file(path, encode_bitmap_file(image));
            if (png) {
                // replace_extension changes its object in place, hence the copy: long_needle.bmp
                // becomes long_needle.png.
                std::filesystem::path preview = path;
                write_png_preview(image, png_scale, preview.replace_extension(".png").string());
            }
        }
    } catch (const std::exception& e) {
        // The first failure ends the run, but files already written stay in the folder.
        std::fprintf(stderr, "paint: %s\n", e.what());
        return 1;
    }
    return 0;
}
