// pictures.cpp - every picture the modules carry, by the file name their resource scripts use.
#include "picture.h"

#include "engine_gauge/dial_artwork.h"
#include "engine_gauge/short_needle_artwork.h"
#include "lights/artwork.h"
#include "long_needle.h"
#include "tachometer/dial_artwork.h"

namespace qel::art {

// The width and height size the surface that paint_to_surface creates, so each pair must match
// what its paint routine draws: anything beyond is clipped, and an area left unpainted turns
// transparent. The entry with a null file_name ends the list, so new pictures go above it.
const Picture all_pictures[] = {
    {"volts_warn_background.bmp", lights::plate_width, lights::plate_height,
     lights::paint_volts_warn_background},
    {"volts_warn_lamp.bmp", lights::lamp_picture_size, lights::lamp_picture_size,
     lights::paint_volts_warn_lamp},
    {"oil_warn_background.bmp", lights::plate_width, lights::plate_height,
     lights::paint_oil_warn_background},
    {"oil_warn_lamp.bmp", lights::lamp_picture_size, lights::lamp_picture_size,
     lights::paint_oil_warn_lamp},
    {"long_needle.bmp", long_needle_width, needle_picture_height, paint_long_needle},
    {"short_needle.bmp", short_needle_width, needle_picture_height, paint_short_needle},
    {"tachometer_dial.bmp", 302, 302, paint_tachometer_dial},
    {"engine_dial.bmp", 302, 302, paint_engine_dial},
    {nullptr, 0, 0, nullptr},
};

}  // namespace qel::art
