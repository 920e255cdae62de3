#include "host/panel/gauge_module.h"

namespace qel::host {
namespace {

constexpr uint32_t kMaxImportEntries = 64;

}  // namespace

std::unique_ptr<GaugeModule> GaugeModule::load(const std::string& path, const LoadOptions& options) {
    PeImage image = PeImage::read_file(path);
    try {
        return load_image(std::move(image), options);
    } catch (const FormatError& e) {
        throw FormatError(path + ": " + e.what());
    } catch (const ModuleError& e) {
        throw ModuleError(path + ": " + e.what());
    } catch (const GuestError& e) {
        throw GuestError(path + ": " + e.what());
    }
}

std::unique_ptr<GaugeModule> GaugeModule::load_image(PeImage image, const LoadOptions& options) {
    std::unique_ptr<GaugeModule> m(new GaugeModule());
    m->image_ = std::move(image);
    require_no_imports(m->image_);
    m->exports_ = read_exports(m->image_);
    for (const char* needed : {"ImportTable", "Linkage"})
        if (!m->exports_.named.count(needed))
            throw ModuleError(std::string("module does not export '") + needed +
                              "'; a gauge module exports ImportTable and Linkage");
    for (const auto& [name, rva] : m->exports_.named)
        if (name != "ImportTable" && name != "Linkage")
            throw ModuleError("module exports '" + name + "' (RVA " + hex32(rva) +
                              "); a gauge module exports only ImportTable and Linkage");
    m->resources_ = read_resources(m->image_);

    m->guest_ = std::make_unique<Guest>();
    m->guest_->set_instruction_budget(options.instruction_budget);
    m->mapping_ = map_image(*m->guest_, m->image_, options.base.value_or(m->image_.image_base));
    m->services_ = std::make_unique<PanelServices>(*m->guest_, m->mapping_);
    PanelServices* services = m->services_.get();
    m->guest_->set_service_handler([services](const ServiceCall& call) { services->handle(call); });
    m->link();
    return m;
}

void GaugeModule::link() {
    uint32_t base = mapping_.base;
    CallResult entry = dll_main(DLL_PROCESS_ATTACH);
    if (entry.eax != 1)
        throw ModuleError("DllMain returned " + std::to_string(entry.eax) + " for DLL_PROCESS_ATTACH, expected 1");

    import_table_ = base + exports_.named.at("ImportTable");
    linkage_ = base + exports_.named.at("Linkage");
    bool filled = false;
    for (uint32_t i = 0; i < kMaxImportEntries && !filled; ++i) {
        uint32_t at = import_table_ + 8 * i;
        if (!mapping_.contains(at, 8))
            throw ModuleError("ImportTable entry " + std::to_string(i) + " at " + hex32(at) + " lies outside the image");
        auto entry_record = guest_->read<IMPORT_ENTRY>(at);
        if (entry_record.service_id == 0) break;
        if (entry_record.service_id == PANELS_SERVICE_ID) {
            guest_->write_value<uint32_t>(at + offsetof(IMPORT_ENTRY, service_table), kPanelsAddress);
            filled = true;
        }
    }
    if (!filled)
        throw ModuleError("ImportTable at " + hex32(import_table_) + " has no entry with service_id 15 (PANELS)");

    if (!mapping_.contains(linkage_, sizeof(MODULE_LINKAGE)))
        throw ModuleError("Linkage at " + hex32(linkage_) + " runs past the image");
    gauge_header_ = linkage().gauge_headers[0].address;
    if (!mapping_.contains(gauge_header_, sizeof(GAUGEHDR)))
        throw ModuleError("Linkage gauge_headers[0] is " + hex32(gauge_header_) +
                          ", not a GAUGEHDR inside the module image");
}

MODULE_LINKAGE GaugeModule::linkage() const { return guest_->read<MODULE_LINKAGE>(linkage_); }
GAUGEHDR GaugeModule::gauge_header() const { return guest_->read<GAUGEHDR>(gauge_header_); }
std::string GaugeModule::gauge_name() const {
    uint32_t name = gauge_header().gauge_name.address;
    if (!mapping_.contains(name, 1))
        throw ModuleError("GAUGEHDR gauge_name is " + hex32(name) + ", not a string inside the module image");
    return guest_->read_string(name);
}

uint32_t GaugeModule::root_element() const {
    uint32_t variable = gauge_header().element_list.address;
    if (!mapping_.contains(variable, 4))
        throw ModuleError("GAUGEHDR element_list is " + hex32(variable) + ", not a variable inside the module image");
    return guest_->read<uint32_t>(variable);
}

CallResult GaugeModule::dll_main(uint32_t reason, uint32_t reserved) {
    uint32_t args[] = {mapping_.base, reason, reserved};
    return guest_->call("DllMain", mapping_.base + image_.entry_point_rva, args);
}

CallResult GaugeModule::call_header_routine(const char* name, uint32_t address, std::span<const uint32_t> args) {
    if (address == 0) throw ModuleError(std::string("the module's ") + name + " is null");
    if (!mapping_.contains(address))
        throw ModuleError(std::string("the module's ") + name + " is " + hex32(address) + ", outside the image");
    return guest_->call(name, address, args);
}

CallResult GaugeModule::module_init() { return call_header_routine("module_init", linkage().module_init.address, {}); }
CallResult GaugeModule::module_deinit() {
    return call_header_routine("module_deinit", linkage().module_deinit.address, {});
}
CallResult GaugeModule::query() { return call_header_routine("query_routine", gauge_header().query_routine.address, {}); }
CallResult GaugeModule::install(uint32_t arg) {
    return call_header_routine("install_routine", gauge_header().install_routine.address, {&arg, 1});
}
CallResult GaugeModule::initialize() {
    return call_header_routine("initialize_routine", gauge_header().initialize_routine.address, {});
}
CallResult GaugeModule::update() {
    return call_header_routine("update_routine", gauge_header().update_routine.address, {});
}
CallResult GaugeModule::generate(uint32_t phase) {
    return call_header_routine("generate_routine", gauge_header().generate_routine.address, {&phase, 1});
}
CallResult GaugeModule::draw() { return call_header_routine("draw_routine", gauge_header().draw_routine.address, {}); }
CallResult GaugeModule::kill() { return call_header_routine("kill_routine", gauge_header().kill_routine.address, {}); }

int GaugeModule::update_until_settled(int max_updates) {
    for (int n = 1; n <= max_updates; ++n) {
        services_->clear_moved();  // a light's own update never reaches element_list_update
        update();
        if (!services_->last_update_moved()) return n;
    }
    throw GuestError("needles still moving after " + std::to_string(max_updates) + " updates");
}

const DecodedBitmap& GaugeModule::bitmap(uint32_t id) {
    auto it = bitmaps_.find(id);
    if (it != bitmaps_.end()) return it->second;
    const ResourceEntry* entry = resources_.find(RT_BITMAP, id, LANG_EN_US);
    if (entry == nullptr)
        throw ModuleError("module has no RT_BITMAP resource " + std::to_string(id) + " in language 1033");
    DecodedBitmap bmp;
    try {
        bmp = decode_dib(ResourceTable::data(image_, *entry));
    } catch (const FormatError& e) {
        throw FormatError("bitmap " + std::to_string(id) + ": " + e.what());
    }
    return bitmaps_.emplace(id, std::move(bmp)).first->second;
}

}  // namespace qel::host
