// pictures.h - every picture the modules carry, by the file name their resource scripts use.
#ifndef QEL_PAINT_PICTURES_H
#define QEL_PAINT_PICTURES_H

#include "art/picture.h"

namespace qel::paint {

// Ended by an entry whose file_name is null.
extern const art::Picture all_pictures[];

// The picture named `file_name` in all_pictures, or null.
const art::Picture* find_picture(const char* file_name);

}  // namespace qel::paint

#endif
