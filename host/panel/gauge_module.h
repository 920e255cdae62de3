// gauge_module.h - one gauge module loaded into its own guest, ready to be driven.
//
// GaugeModule::load reads the file and checks that it is a gauge module: no imports,
// exactly the two exports `ImportTable` and `Linkage`. It maps the image (at its
// ImageBase, or at LoadOptions::base with the relocations applied), calls DllMain
// (hinst = base, DLL_PROCESS_ATTACH, 0) and requires 1, stores the PANELS address in the
// ImportTable entry with service_id 15, and follows Linkage -> gauge_headers[0] to the
// GAUGEHDR. Any failure is a FormatError / ModuleError / GuestError.
// The lifecycle routines are then called by name; each returns the CallResult (EAX and
// instructions executed). Services run in services(); the trace is in guest().trace().
//
// One load, many runs: the module keeps its guest and services as they stood just loaded,
// and run_from_load() runs work from there (check's rules, a probe of what a needle's code
// does) and puts back the state it had, so that nothing needs the file read or laid out
// again. load_beside() lays the image out a second time, elsewhere in the same guest, for
// the one run that must see the module loaded at another base.
#ifndef QEL_HOST_GAUGE_MODULE_H
#define QEL_HOST_GAUGE_MODULE_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "host/format/dib.h"
#include "frame/gauge_abi.h"
#include "host/guest/guest.h"
#include "host/guest/image_mapping.h"
#include "host/format/pe_directories.h"
#include "host/format/pe_image.h"
#include "host/format/resources.h"
#include "host/panel/services.h"

namespace qel::host {

enum : uint32_t { DLL_PROCESS_DETACH = 0, DLL_PROCESS_ATTACH = 1, DLL_THREAD_ATTACH = 2, DLL_THREAD_DETACH = 3 };

struct LoadOptions {
    std::optional<uint32_t> base;                  // default: the image's ImageBase
    uint64_t instruction_budget = kDefaultInstructionBudget;  // per call
    // Called by read() with the image as soon as the file is read, before it is laid out in
    // a guest: work on the file alone (the marks audit behind the readings) starts there.
    std::function<void(const PeImage&)> on_read;
};

class GaugeModule {
public:
    static std::unique_ptr<GaugeModule> load(const std::string& path, const LoadOptions& options = {});
    // load() in two steps, for a caller that reads several files before it loads them: the
    // file read (and handed to options.on_read), then laid out, its errors naming `path`.
    static PeImage read(const std::string& path, const LoadOptions& options = {});
    static std::unique_ptr<GaugeModule> load(PeImage image, const std::string& path, const LoadOptions& options = {});
    static std::unique_ptr<GaugeModule> load_image(PeImage image, const LoadOptions& options = {});
    // `owner`'s image laid out again at `base` in owner's guest, with services of its own.
    // While it lives it serves the guest's service calls; destroyed, it unmaps its image and
    // gives the calls back to owner. Owner's memory is its to disturb: make it within
    // owner.run_from_load().
    static std::unique_ptr<GaugeModule> load_beside(GaugeModule& owner, uint32_t base);
    ~GaugeModule();

    const PeImage& image() const { return image_; }
    const ExportDirectory& exports() const { return exports_; }
    const ResourceTable& resources() const { return resources_; }
    const MappedImage& mapping() const { return mapping_; }
    Guest& guest() { return *guest_; }
    PanelServices& services() { return *services_; }

    uint32_t import_table_address() const { return import_table_; }
    uint32_t linkage_address() const { return linkage_; }
    uint32_t gauge_header_address() const { return gauge_header_; }
    qel::MODULE_LINKAGE linkage() const;
    qel::GAUGEHDR gauge_header() const;
    std::string gauge_name() const;
    uint32_t root_element() const;             // read afresh from the root-element variable
    ElementTree element_tree() const { return services_->read_tree(root_element()); }

    CallResult dll_main(uint32_t reason, uint32_t reserved = 0);
    CallResult module_init();
    CallResult module_deinit();
    CallResult query();
    CallResult install(uint32_t arg);
    CallResult initialize();
    CallResult update();
    CallResult generate(uint32_t phase);
    CallResult draw();
    CallResult kill();

    // Updates until no needle moves (at least one update); returns how many ran.
    // Throws GuestError if the needles are still moving after max_updates.
    int update_until_settled(int max_updates = 1000);

    // Runs `work` on the module as it stood just loaded (DllMain called, nothing else run),
    // then puts back its guest (memory, registers, trace) and its services (tokens, failures,
    // needles, plot) as they were before, also when `work` throws.
    void run_from_load(const std::function<void()>& work);

    // The bitmap resource `id` (language 1033), decoded once and cached.
    const DecodedBitmap& bitmap(uint32_t id);

private:
    struct Kept {
        GuestState guest;
        PanelServices::State services;
    };
    GaugeModule() = default;
    static std::unique_ptr<GaugeModule> checked(PeImage image);
    void lay_out_in(Guest& guest, uint32_t base);
    void link();
    Kept kept() const { return {guest_->save_state(), services_->state()}; }
    void put_back(const Kept& state);
    CallResult call_header_routine(const char* name, uint32_t address, std::span<const uint32_t> args);

    PeImage image_;
    ExportDirectory exports_;
    ResourceTable resources_;
    MappedImage mapping_;
    std::unique_ptr<Guest> own_guest_;      // null for a module laid out beside another
    Guest* guest_ = nullptr;
    ServiceHandler lender_handler_;         // the owner's, given back when one laid out beside goes
    std::unique_ptr<PanelServices> services_;
    Kept loaded_;
    uint32_t import_table_ = 0, linkage_ = 0, gauge_header_ = 0;
    std::map<uint32_t, DecodedBitmap> bitmaps_;
};

}  // namespace qel::host

#endif
