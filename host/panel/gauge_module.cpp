#include "host/panel/gauge_module.h"

#include <algorithm>

namespace qel::host {

std::unique_ptr<GaugeModule> GaugeModule::load(const std::string& path, const LoadOptions& options) {
    return load(read(path, options), path, options);
}

PeImage GaugeModule::read(const std::string& path, const LoadOptions& options) {
    PeImage image = PeImage::read_file(path);
    if (options.on_read) options.on_read(image);
    return image;
}

std::unique_ptr<GaugeModule> GaugeModule::load(PeImage image, const std::string& path, const LoadOptions& options) {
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

std::unique_ptr<GaugeModule> GaugeModule::checked(PeImage image) {
    std::unique_ptr<GaugeModule> m(new GaugeModule());
    m->image_ = std::move(image);
    require_no_imports(m->image_);
    m->exports_ = read_exports(m->image_);
    if (std::vector<std::string> problems = gauge_export_problems(m->exports_); !problems.empty())
        throw ModuleError(problems.front());
    m->resources_ = read_resources(m->image_);
    return m;
}

void GaugeModule::lay_out_in(Guest& guest, uint32_t base) {
    guest_ = &guest;
    mapping_ = map_image(guest, image_, base);
    services_ = std::make_unique<PanelServices>(guest, mapping_);
    PanelServices* services = services_.get();
    guest.set_service_handler([services](const ServiceCall& call) { services->handle(call); });
    link();
}

std::unique_ptr<GaugeModule> GaugeModule::load_image(PeImage image, const LoadOptions& options) {
    std::unique_ptr<GaugeModule> m = checked(std::move(image));
    m->own_guest_ = std::make_unique<Guest>();
    m->own_guest_->set_instruction_budget(options.instruction_budget);
    m->lay_out_in(*m->own_guest_, options.base.value_or(m->image_.image_base));
    m->loaded_ = m->kept();
    return m;
}

std::unique_ptr<GaugeModule> GaugeModule::load_beside(GaugeModule& owner, uint32_t base) {
    std::unique_ptr<GaugeModule> m = checked(owner.image_);
    const MappedImage& theirs = owner.mapping_;
    if (uint64_t(base) < uint64_t(theirs.base) + theirs.size && uint64_t(theirs.base) < uint64_t(base) + m->image_.size_of_image)
        throw ModuleError("load base " + hex32(base) + " overlaps the module already loaded at " + hex32(theirs.base));
    m->lender_handler_ = owner.guest_->service_handler();
    m->guest_ = owner.guest_;
    m->mapping_ = {base, m->image_.size_of_image, 0};  // what the destructor unmaps, should the layout stop half-way
    m->lay_out_in(*owner.guest_, base);
    return m;
}

GaugeModule::~GaugeModule() {
    if (own_guest_ || guest_ == nullptr) return;
    try {
        guest_->unmap_region(mapping_.base, mapping_.size);
    } catch (const HostError&) {
        // Left mapped, it only makes the owner's next restore refuse, saying so.
    }
    guest_->set_service_handler(std::move(lender_handler_));
}

void GaugeModule::put_back(const Kept& state) {
    guest_->restore_state(state.guest);
    services_->restore(state.services);
}

void GaugeModule::run_from_load(const std::function<void()>& work) {
    const Kept now = kept();
    put_back(loaded_);
    try {
        work();
    } catch (...) {
        put_back(now);
        throw;
    }
    put_back(now);
}

// DllMain runs before the tables are read, so the header is taken from memory as the module's
// start-up code left it. Each failure throws, and load_image then drops the half-built module.
void GaugeModule::link() {
    uint32_t base = mapping_.base;
    CallResult entry = dll_main(DLL_PROCESS_ATTACH);
    if (entry.eax != 1)
        throw ModuleError("DllMain returned " + std::to_string(entry.eax) + " for DLL_PROCESS_ATTACH, expected 1");

    // Exports are offsets from the image base: with a base of 0x10000000 and an ImportTable export
    // of 0x3000, the table is at 0x10003000.
    import_table_ = base + exports_.named.at("ImportTable");
    linkage_ = base + exports_.named.at("Linkage");
    const GuestRecordSource source(*guest_, mapping_);
    const ModuleRecords records = read_module_header(source, import_table_, linkage_);
    if (!records.problems.empty()) throw ModuleError(records.problems.front().message());
    const auto& requests = records.import_requests;
    auto panels = std::find_if(requests.begin(), requests.end(),
                               [](const IMPORT_ENTRY& entry) { return entry.service_id == PANELS_SERVICE_ID; });
    if (panels == requests.end())
        throw ModuleError("ImportTable at " + hex32(import_table_) + " has no entry with service_id " +
                          std::to_string(PANELS_SERVICE_ID) + " (PANELS)");
    // The position in import_requests serves as the index into the guest's table, so the records
    // must keep table order from the first entry. A match at index 2 gives import_table_ plus two
    // entry sizes, and only its service_table field is overwritten.
    const uint32_t panels_entry = import_table_ + uint32_t(panels - requests.begin()) * uint32_t(sizeof(IMPORT_ENTRY));
    guest_->write_value<uint32_t>(panels_entry + offsetof(IMPORT_ENTRY, service_table), kPanelsAddress);
    gauge_header_ = records.gauge_header_address;
}

MODULE_LINKAGE GaugeModule::linkage() const { return guest_->read<MODULE_LINKAGE>(linkage_); }
GAUGEHDR GaugeModule::gauge_header() const { return guest_->read<GAUGEHDR>(gauge_header_); }
std::string GaugeModule::gauge_name() const { return read_gauge_name(GuestRecordSource(*guest_, mapping_), gauge_header()); }

// Follows two steps: element_list holds the address of a variable, and that variable holds the
// root element's address. The variable's four bytes are checked against the mapping before the
// read; the value found there is returned unchecked.
uint32_t GaugeModule::root_element() const {
    uint32_t variable = gauge_header().element_list.address;
    if (!mapping_.contains(variable, 4))
        throw ModuleError("GAUGEHDR element_list: 4 bytes at " + hex32(variable) + " lie outside the module image " +
                          hex32(mapping_.base) + ".." + hex32(uint64_t(mapping_.base) + mapping_.size));
    return guest_->read<uint32_t>(variable);
}

CallResult GaugeModule::dll_main(uint32_t reason, uint32_t reserved) {
    uint32_t args[] = {mapping_.base, reason, reserved};
    return guest_->call("DllMain", mapping_.base + image_.entry_point_rva, args);
}

// The address comes out of guest memory, so it is checked at each call. Null gets its own message,
// and name serves both the error text and the guest call.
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
    // The span points at the parameter itself, which lives until the guest call returns.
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

// The flag is cleared before each update, so last_update_moved tells of that update alone. If
// updates 1 to 3 move a needle and the fourth does not, the result is 4: the quiet update counts
// too. With max_updates of 0 nothing runs and it throws.
int GaugeModule::update_until_settled(int max_updates) {
    for (int n = 1; n <= max_updates; ++n) {
        services_->clear_moved();  // a light's own update never reaches element_list_update
        update();
        if (!services_->last_update_moved()) return n;
    }
    throw GuestError("needles still moving after " + std::to_string(max_updates) + " updates");
}

// The returned reference stays good while the module lives, because std::map does not move its
// nodes and the code here removes none. An entry is added only after decoding succeeds, so a
// failed bitmap is tried again at the next call.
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
