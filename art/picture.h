// picture.h - what a gauge picture is to the painter.
//
// A picture is painted in full colour onto a cairo RGB24 surface of its own size that
// starts exact black (0, 0, 0); exact black is the transparent colour. The painter then
// reduces the surface to an 8-bit bitmap whose palette entry 0 is black and is used only
// where the painting left exact black (see palette.h). Each gauge folder paints its own
// pictures; paint/pictures.cpp lists them all.
#ifndef QEL_ART_PICTURE_H
#define QEL_ART_PICTURE_H

#include <cairo.h>
#include <cstdint>

namespace qel::art {

struct Rgb {
    uint8_t r, g, b;
};

// Inclusive pixel bounds, as the artwork lists give them ("x 88-100, y 187-205").
struct Box {
    int x0, y0, x1, y1;
};

struct Picture {
    const char* file_name;  // written as file_name into the output folder (a .bmp)
    int width;
    int height;
    void (*paint)(cairo_t* cr);
};

}  // namespace qel::art

#endif
