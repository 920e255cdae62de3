// inspect_report.h - everything a gauge module holds, as one report document.
//
// inspect_module reads the records from the file (gauge_records.h), so a module whose
// code is broken can still be looked at, and describes: the module name and exports,
// the import requests, Linkage, the gauge header, the element tree with every field the
// host reads (calibration rows with the direction of each row from the needle's position
// through its point), the token variables (those the records name, and those the update
// routine hands to lookup_var when it is run once under the emulator), failure lists,
// the resources (bitmaps decoded) and the version block.
// Parts that cannot be read become an "error" entry in their place, and so does every
// problem the record reader finds (on the element, Linkage or gauge header it belongs to),
// so one broken part does not hide the rest; a file that is not a PE32 DLL at all throws
// FormatError.
#ifndef QEL_HOST_INSPECT_REPORT_H
#define QEL_HOST_INSPECT_REPORT_H

#include <string>
#include <vector>

#include "host/format/pe_image.h"
#include "host/report/report_tree.h"

namespace qel::host {

class GaugeModule;

ReportNode inspect_module(const std::string& path);
// The same of an image read already, `file` as the report names it; with `loaded`, that
// image's module as loaded already (serve's), run from its load where the report runs code.
ReportNode inspect_module(const PeImage& image, const std::string& file, GaugeModule* loaded = nullptr);

// Every "error" entry of a report, in report order.
std::vector<std::string> report_errors(const ReportNode& report);

// The names of the draw_flags bits that are set: "bit0 bit1 bit14 DRAW_HIDDEN", others as "bitN".
std::string draw_flag_names(uint32_t flags);
std::vector<std::string> draw_flag_name_list(uint32_t flags);  // the same names, one each

}  // namespace qel::host

#endif
