#include "host/panel/services.h"

#include <cstddef>
#include <cstring>

namespace qel::host {

PanelServices::PanelServices(Guest& guest, MappedImage image) : guest_(guest), image_(image) {}

PanelServices::State PanelServices::state() const {
    return {tokens_, failures_, looked_up_tokens_, needles_, last_update_moved_, last_plot_, last_root_};
}

void PanelServices::restore(State state) {
    tokens_ = std::move(state.tokens);
    failures_ = std::move(state.failures);
    looked_up_tokens_ = std::move(state.looked_up_tokens);
    needles_ = std::move(state.needles);
    last_update_moved_ = state.last_update_moved;
    last_plot_ = std::move(state.last_plot);
    last_root_ = state.last_root;
    tree_.reset();
}

// The new tree replaces the kept one only after require_sound has passed it, so a failed read
// leaves the former tree and its count as they were.
std::shared_ptr<ElementTree> PanelServices::current_tree(uint32_t root) const {
    if (tree_ && tree_->root_address == root && tree_guest_writes_ == guest_.memory_write_count()) return tree_;
    auto tree = std::make_shared<ElementTree>(read_element_tree(GuestRecordSource(guest_, image_), root));
    require_sound(*tree);
    tree_ = std::move(tree);
    tree_guest_writes_ = guest_.memory_write_count();
    return tree_;
}

// The sizes are compared before the bytes, so memcmp stays inside both tables. The test for empty
// points makes a fresh state build its calibration even if position and rows happen to match. The
// reference returned points into `state`.
const Calibration& PanelServices::calibration_for(const ElementNode& needle, NeedleState& state) const {
    const bool same = state.calibrated_position.x == needle.header.position.x &&
                      state.calibrated_position.y == needle.header.position.y &&
                      state.calibrated_rows.size() == needle.curve.size() &&
                      std::memcmp(state.calibrated_rows.data(), needle.curve.data(),
                                  needle.curve.size() * sizeof(NONLINEARITY)) == 0;
    if (!same || state.calibration.points().empty()) {
        state.calibration = Calibration(needle.header.position, needle.curve);
        state.calibrated_position = needle.header.position;
        state.calibrated_rows = needle.curve;
    }
    return state.calibration;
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
        default: current_tree(first); break;  // query, install, initialize, generate, kill
    }
    // lookup_var is handed a variable's address, not a root. A service that throws does not get
    // here, so the former root stays.
    if (call.position != PANELS_lookup_var) last_root_ = first;
}

// One active failure with the dark action is enough; records with another action have no effect
// here.
bool PanelServices::failed_dark(const ElementNode& node) const {
    for (const FAILURE_RECORD& f : node.failures)
        if (f.failure_action == kFailureActionDark && failure_active(f.failure_key)) return true;
    return false;
}

void PanelServices::refresh_source(uint32_t var_address, uint32_t token) {
    // A kept tree that was current stays so: the caller makes the same change in it.
    const bool kept_current = tree_ && tree_guest_writes_ == guest_.memory_write_count();
    // Whether the tree was current is settled before this write, since a count raised by it would
    // make the tree look stale. A tree that was stale already keeps its old count and is still
    // read anew.
    guest_.write_value<double>(var_address + offsetof(MODULE_VAR, value), token_value(token));
    if (kept_current) tree_guest_writes_ = guest_.memory_write_count();
}

void PanelServices::lookup_var(uint32_t var_address) {
    // The whole MODULE_VAR must lie in the image, not just its first byte, before the token is
    // read or the value written.
    if (!image_.contains(var_address, sizeof(MODULE_VAR)))
        throw ModuleError("lookup_var was handed " + hex32(var_address) +
                          ", which is not a MODULE_VAR inside the module image");
    const uint32_t token = guest_.read<uint32_t>(var_address + offsetof(MODULE_VAR, token));
    looked_up_tokens_.insert(token);
    refresh_source(var_address, token);
    tree_.reset();  // the variable may lie in an element the kept tree holds, unchanged there
}

// Makes no entry in needles_, so a plot that comes first does not stop update from seeing the
// needle as new and starting it at rest.
double PanelServices::needle_direction(const ElementNode& needle) const {
    auto it = needles_.find(needle.address);
    if (it != needles_.end()) return it->second.drawn_direction;
    return Calibration(needle.header.position, needle.curve).rest_direction();
}

void PanelServices::update(uint32_t root) {
    bool moved = false;
    const std::shared_ptr<ElementTree> tree = current_tree(root);
    for (ElementNode& node : tree->nodes) {
        // An icon with token 0 keeps the value its module gave it; a needle's source below is
        // written whatever its token.
        if (node.header.kind == ELEMENT_KIND_ICON && node.icon.source.token != 0) {
            refresh_source(node.address + offsetof(ELEMENT_ICON, source), node.icon.source.token);
            node.icon.source.value = token_value(node.icon.source.token);  // as written
        }
        if (node.header.kind != ELEMENT_KIND_NEEDLE) continue;

        uint32_t source = node.address + offsetof(ELEMENT_NEEDLE, source);
        refresh_source(source, node.needle.source.token);
        // What refresh_source has just written there, kept in the tree as well.
        double shown = token_value(node.needle.source.token);
        node.needle.source.value = shown;
        // References into a std::map stay valid when entries are added, so `state` survives a
        // callback that leads to new needles.
        auto [it, first_update] = needles_.try_emplace(node.address);
        NeedleState& state = it->second;
        const Calibration& calibration = calibration_for(node, state);
        if (first_update) state.drawn_direction = calibration.rest_direction();

        if (uint32_t callback = node.needle.value_callback.address) {
            // The callback gets the guest address of the source just refreshed. Its result
            // replaces the shown value but is not written back to the source here.
            uint32_t arg = source;
            // The routine's name, for errors and the trace, made once per needle and callback.
            if (state.callback_address != callback || state.callback_routine.empty()) {
                state.callback_address = callback;
                state.callback_routine = "value_callback " + hex32(callback) + " of needle " + hex32(node.address);
            }
            ValueCallResult r = guest_.call_value(state.callback_routine, callback, {&arg, 1});
            shown = r.value;
            state.callback_instructions = r.instructions;
        }
        // A failed needle still runs its callback and records the value; only its target changes,
        // so it sinks to rest at its rate limit instead of jumping.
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
    const std::shared_ptr<ElementTree> tree = current_tree(root);
    for (const ElementNode& node : *tree) {
        // Taken before the hidden test, so the list names the root's bitmap even when the root
        // itself is left out.
        if (node.depth == 0) list.root_bitmap_id = node.header.bitmap_id;
        // Relies on a parent coming before its children in the tree: a child left out for its
        // parent joins left_out too, and so the whole branch goes.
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
