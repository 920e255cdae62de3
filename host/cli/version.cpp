#include "host/cli/version.h"

#include <CLI/Version.hpp>
#include <cairo.h>
#include <capstone/capstone.h>
#include <csv.h>
#include <expat.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gif_lib.h>
#include <libimagequant.h>
#include <nlohmann/json.hpp>
#include <png.h>
#include <unicorn/unicorn.h>
#include <zlib.h>

#include "version_info.h"  // written by the build: QEL_VERSION, QEL_VERSION_DATE

namespace qel::host::cli {
namespace {

std::string dotted(unsigned major, unsigned minor, unsigned patch) {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

// The running version may be shorter than the built one (Unicorn and Capstone report only
// major and minor): it differs when it is not the built one or its leading part.
std::string library_line(const std::string& name, const std::string& built, const std::string& running = "") {
    std::string line = "  " + name + " " + built;
    const bool same = running.empty() || built == running || built.rfind(running + ".", 0) == 0;
    if (!same) line += " (running " + running + ")";
    return line + "\n";
}

std::string unicorn_running() {
    unsigned major = 0, minor = 0;
    uc_version(&major, &minor);
    return std::to_string(major) + "." + std::to_string(minor);
}

std::string capstone_running() {
    int major = 0, minor = 0;
    cs_version(&major, &minor);
    return std::to_string(major) + "." + std::to_string(minor);
}

std::string png_running() {
    const png_uint_32 v = png_access_version_number();  // 10639 is 1.6.39
    return dotted(v / 10000, v / 100 % 100, v % 100);
}

std::string expat_running() {
    const XML_Expat_Version v = XML_ExpatVersionInfo();
    return dotted(v.major, v.minor, v.micro);
}

}  // namespace

std::string host_version() { return QEL_VERSION; }

std::string version_date() { return QEL_VERSION_DATE; }

std::string version_text() {
    std::string text = "gauge-host " + host_version() + "\nbuilt with:\n";
    text += library_line("Unicorn", dotted(UC_VERSION_MAJOR, UC_VERSION_MINOR, UC_VERSION_PATCH), unicorn_running());
    text += library_line("cairo", CAIRO_VERSION_STRING, cairo_version_string());
    text += library_line("Capstone", std::to_string(CS_API_MAJOR) + "." + std::to_string(CS_API_MINOR),
                         capstone_running());
    text += library_line("FreeType", dotted(FREETYPE_MAJOR, FREETYPE_MINOR, FREETYPE_PATCH));
    text += library_line("libpng", PNG_LIBPNG_VER_STRING, png_running());
    text += library_line("zlib", ZLIB_VERSION, zlibVersion());
    text += library_line("giflib", dotted(GIFLIB_MAJOR, GIFLIB_MINOR, GIFLIB_RELEASE));
    // Not liq_version(): 2.17.0 reports 21600, its LIQ_VERSION left behind.
    text += library_line("libimagequant", LIQ_VERSION_STRING);
    text += library_line("expat", dotted(XML_MAJOR_VERSION, XML_MINOR_VERSION, XML_MICRO_VERSION), expat_running());
    text += library_line("libcsv", dotted(CSV_MAJOR, CSV_MINOR, CSV_RELEASE));
    text += library_line("CLI11", CLI11_VERSION);
    text += library_line("nlohmann-json", dotted(NLOHMANN_JSON_VERSION_MAJOR, NLOHMANN_JSON_VERSION_MINOR,
                                                 NLOHMANN_JSON_VERSION_PATCH));
    text.pop_back();  // CLI11 ends the version text with its own line end
    return text;
}

}  // namespace qel::host::cli
