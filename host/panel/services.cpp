#include "host/panel/services.h"

#include <cstddef>

namespace qel::host {

PanelServices::PanelServices(Guest& guest, MappedImage image) : guest_(guest), image_(image) {}

ElementTree PanelServices::read_tree(uint32_t root) const {
    ElementTree tree = read_element_tree(GuestRecordSource(guest_, image_), root);
    require_sound(tree);
    return tree;
}

double PanelServices::token_value(uint32_t token) const {
    auto it = tokens_.find(token);
    return it == tokens_.end() ? 0.0 : it->second;
}

void PanelServices::set_failure(uint32_t key, bool active) {
    if (active)
        failures_.insert(key);
    else
        failures_.erase(key);
}

void PanelServices::handle(const ServiceCall& call) {
    uint32_t first = call.args.empty() ? 0 : call.args[0];
    switch (call.position) {
        case PANELS_element_list_update: update(first); break;
        case PANELS_element_list_plot: plot(first); break;
        case PANELS_lookup_var: lookup_var(first); break;
        default: read_tree(first); break;  // query, install, initialize, generate, kill
    }
    if (call.position != PANELS_lookup_var) last_root_ = first;
}

bool PanelServices::failed_dark(const ElementNode& node) const {
    for (const FAILURE_RECORD& f : node.failures)
        if (f.failure_action == kFailureActionDark && failure_active(f.failure_key)) return true;
    return false;
}

void PanelServices::refresh_source(uint32_t var_address, uint32_t token) {
    guest_.write_value<double>(var_address + offsetof(MODULE_VAR, value), token_value(token));
}

void PanelServices::lookup_var(uint32_t var_address) {
    if (!image_.contains(var_address, sizeof(MODULE_VAR)))
        throw ModuleError("lookup_var was handed " + hex32(var_address) +
                          ", which is not a MODULE_VAR inside the module image");
    refresh_source(var_address, guest_.read<uint32_t>(var_address + offsetof(MODULE_VAR, token)));
}

double PanelServices::needle_direction(const ElementNode& needle) const {
    auto it = needles_.find(needle.address);
    if (it != needles_.end()) return it->second.drawn_direction;
    return Calibration(needle.header.position, needle.curve).rest_direction();
}

void PanelServices::update(uint32_t root) {
    bool moved = false;
    for (const ElementNode& node : read_tree(root)) {
        if (node.header.kind == ELEMENT_KIND_ICON && node.icon.source.token != 0)
            refresh_source(node.address + offsetof(ELEMENT_ICON, source), node.icon.source.token);
        if (node.header.kind != ELEMENT_KIND_NEEDLE) continue;

        uint32_t source = node.address + offsetof(ELEMENT_NEEDLE, source);
        refresh_source(source, node.needle.source.token);
        Calibration calibration(node.header.position, node.curve);
        auto [it, first_update] = needles_.try_emplace(node.address);
        NeedleState& state = it->second;
        if (first_update) state.drawn_direction = calibration.rest_direction();

        double shown = guest_.read<double>(source + offsetof(MODULE_VAR, value));
        if (uint32_t callback = node.needle.value_callback.address) {
            uint32_t arg = source;
            ValueCallResult r = guest_.call_value("value_callback " + hex32(callback) + " of needle " +
                                                      hex32(node.address),
                                                  callback, {&arg, 1});
            shown = r.value;
            state.callback_instructions = r.instructions;
        }
        state.shown_value = shown;
        state.target_direction =
            failed_dark(node) ? calibration.rest_direction() : calibration.direction_for_value(shown);
        double next = step_toward(state.drawn_direction, state.target_direction, double(node.needle.rate_limit));
        moved = moved || next != state.drawn_direction;
        state.drawn_direction = next;
    }
    last_update_moved_ = moved;
}

void PanelServices::plot(uint32_t root) {
    DrawList list;
    std::set<uint32_t> left_out;
    for (const ElementNode& node : read_tree(root)) {
        if (node.depth == 0) list.root_bitmap_id = node.header.bitmap_id;
        bool hidden = (node.header.draw_flags & DRAW_HIDDEN) != 0 || left_out.count(node.parent) != 0;
        bool dark_icon = node.header.kind == ELEMENT_KIND_ICON && failed_dark(node);
        if (hidden || dark_icon) {
            left_out.insert(node.address);
            continue;
        }
        DrawItem item;
        item.element = node.address;
        item.kind = node.header.kind;
        item.bitmap_id = node.header.bitmap_id;
        item.position = node.header.position;
        item.anchor = node.header.anchor;
        if (node.header.kind == ELEMENT_KIND_NEEDLE) {
            item.rotated = true;
            item.direction = needle_direction(node);
        }
        list.items.push_back(item);
    }
    last_plot_ = std::move(list);
}

}  // namespace qel::host
