// pictures.cpp - the eight pictures: each gauge folder's artwork, and the long needle that
// both dials carry, from the painting library.
#include "paint/pictures.h"

#include "art/long_needle.h"
#include "engine_gauge/dial_artwork.h"
#include "engine_gauge/short_needle_artwork.h"
#include "lights/artwork.h"
#include "tachometer/dial_artwork.h"

#include <cstring>

namespace qel::paint {

using art::Picture;

// Each row pairs a file name and a size with the function that paints at that size, so a changed
// dial_size reaches the table by itself. New rows go before the null row, because both the search
// below and the paint program stop there.
const Picture all_pictures[] = {
    {"volts_warn_background.bmp", lights::plate_width, lights::plate_height,
     lights::paint_volts_warn_background},
    {"volts_warn_lamp.bmp", lights::lamp_picture_size, lights::lamp_picture_size,
     lights::paint_volts_warn_lamp},
    {"oil_warn_background.bmp", lights::plate_width, lights::plate_height,
     lights::paint_oil_warn_background},
    {"oil_warn_lamp.bmp", lights::lamp_picture_size, lights::lamp_picture_size,
     lights::paint_oil_warn_lamp},
    {"long_needle.bmp", art::long_needle_width, art::needle_picture_height, art::paint_long_needle},
    {"short_needle.bmp", engine_gauge::short_needle_width, art::needle_picture_height,
     engine_gauge::paint_short_needle},
    {"tachometer_dial.bmp", tachometer::dial_size, tachometer::dial_size, tachometer::paint_dial},
    {"engine_dial.bmp", engine_gauge::dial_size, engine_gauge::dial_size, engine_gauge::paint_dial},
    {nullptr, 0, 0, nullptr},
};

// The match is exact, with case and extension: "engine_dial" finds nothing, "engine_dial.bmp"
// does. The argument must not be null, since strcmp reads it. The result points into the table.
const Picture* find_picture(const char* file_name) {
    for (const Picture* p = all_pictures; p->file_name != nullptr; ++p)
        if (std::strcmp(p->file_name, file_name) == 0) return p;
    return nullptr;
}

}  // namespace qel::paint
