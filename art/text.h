// text.h - legends and numerals fitted to the bounding boxes of the artwork lists.
//
// Fonts come from Debian's font packages and are opened by file path, never looked up
// through fontconfig, so the same font files always give the same pixels.
#ifndef QEL_ART_TEXT_H
#define QEL_ART_TEXT_H

#include "art/picture.h"

namespace qel::art {

enum class Typeface {
    SansBold,           // DejaVu Sans Bold: bold sans-serif numerals and dial legends
    CondensedBold,      // DejaVu Sans Condensed Bold: the lights' bold condensed capitals
    NarrowBold,         // Nimbus Sans Narrow Bold (fonts-urw-base35)
    NarrowSmallCaps,    // Nimbus Sans Narrow Bold with a tall initial capital and small capitals
};

// Lays out `text` in one line and scales its ink (not its advance box) so that it fills
// `box` exactly, inclusive pixel bounds, then fills it in `colour` with anti-aliasing.
void fill_text_box(cairo_t* cr, Typeface face, const char* text, Box box, Rgb colour);

}  // namespace qel::art

#endif
