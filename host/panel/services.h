// services.h - the eight PANELS services the host offers a gauge module.
//
// PanelServices is the ServiceHandler of a Guest. It owns the host side of a gauge:
//  - the token table (token id -> value) that the caller sets; a token not in the
//    table reads as 0.0;
//  - the active failure keys that the caller sets;
//  - per needle (keyed by element address): the drawn direction and the last target.
// Services:
//  query/install/initialize/generate/kill (24, 25, 26, 28, 31): read the tree
//    (gauge_records.h) and stop at its first problem; nothing else.
//  element_list_update (27): for every needle: source.value <- token; the value callback
//    (if any) runs in the guest; the calibration gives the target; the drawn direction
//    moves towards it by at most rate_limit degrees (one update = 1/18 s). A needle with
//    an active failure of action 2 aims at its rest direction (its table's lowest value).
//    Icons with a token get their source refreshed the same way.
//  element_list_plot (29): builds the DrawList: root first, then children; an element
//    with DRAW_HIDDEN is left out with its children; an icon with an active failure of
//    action 2 is left out (a failed lamp is dark).
//  lookup_var (40): MODULE_VAR.value <- token; the token is noted in looked_up_tokens().
// The host's own writes into guest memory are not guest writes and are not traced.
#ifndef QEL_HOST_SERVICES_H
#define QEL_HOST_SERVICES_H

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/panel/draw_list.h"
#include "host/records/gauge_records.h"
#include "host/guest/guest.h"
#include "host/guest/image_mapping.h"
#include "host/records/needle_calibration.h"

namespace qel::host {

constexpr int kUpdatesPerSecond = 18;
constexpr uint32_t kFailureActionDark = 2;

struct NeedleState {
    double drawn_direction = 0;   // where the picture points now
    double target_direction = 0;  // where the last update aimed
    double shown_value = 0;       // the value the last update showed (after the callback)
    uint64_t callback_instructions = 0;  // of the last value-callback call
    uint32_t callback_address = 0;       // the value callback the name below is for
    std::string callback_routine;
    // The calibration, made once from the needle's rows and position and made anew
    // only when the module changes them.
    Calibration calibration;
    qel::PIXPOINT calibrated_position{};
    std::vector<qel::NONLINEARITY> calibrated_rows;
};

class PanelServices {
public:
    PanelServices(Guest& guest, MappedImage image);

    void set_token(uint32_t token, double value) { tokens_[token] = value; }
    void clear_tokens() { tokens_.clear(); }
    double token_value(uint32_t token) const;
    // Whether the caller ever set it: a token never set reads as 0.0 but was given nothing.
    bool token_set(uint32_t token) const { return tokens_.count(token) != 0; }
    void set_failure(uint32_t key, bool active);
    bool failure_active(uint32_t key) const { return failures_.count(key) != 0; }

    void handle(const ServiceCall& call);

    const std::map<uint32_t, NeedleState>& needles() const { return needles_; }
    bool last_update_moved() const { return last_update_moved_; }
    void clear_moved() { last_update_moved_ = false; }
    const DrawList& last_plot() const { return last_plot_; }
    uint32_t last_root() const { return last_root_; }
    // Every token the module's code has handed to lookup_var so far (the trace may be
    // cleared; this is kept).
    const std::set<uint32_t>& looked_up_tokens() const { return looked_up_tokens_; }
    // Needle direction as it would be drawn now (rest direction before any update).
    double needle_direction(const ElementNode& needle) const;

    // The tree in guest memory; a ModuleError names its first problem.
    ElementTree read_tree(uint32_t root) const { return *current_tree(root); }

    // The host side of the gauge at one moment (tokens, failures, needles, the last plot),
    // kept beside a Guest's saved state so that the two can be put back together.
    struct State {
        std::map<uint32_t, double> tokens;
        std::set<uint32_t> failures, looked_up_tokens;
        std::map<uint32_t, NeedleState> needles;
        bool last_update_moved = false;
        DrawList last_plot;
        uint32_t last_root = 0;
    };
    State state() const;
    void restore(State state);

private:
    // The tree is read from guest memory once and kept while nothing has written to guest
    // memory since (update's own writes of a source's value are made in the kept tree
    // too), so update and plot in one frame read it once. A
    // service that runs guest code holds the tree it iterates, which a nested read may
    // replace.
    std::shared_ptr<ElementTree> current_tree(uint32_t root) const;
    const Calibration& calibration_for(const ElementNode& needle, NeedleState& state) const;

    void update(uint32_t root);
    void plot(uint32_t root);
    void lookup_var(uint32_t var_address);
    void refresh_source(uint32_t var_address, uint32_t token);
    bool failed_dark(const ElementNode& node) const;

    Guest& guest_;
    MappedImage image_;
    std::map<uint32_t, double> tokens_;
    std::set<uint32_t> failures_;
    std::set<uint32_t> looked_up_tokens_;
    std::map<uint32_t, NeedleState> needles_;
    bool last_update_moved_ = false;
    DrawList last_plot_;
    uint32_t last_root_ = 0;
    mutable std::shared_ptr<ElementTree> tree_;
    mutable uint64_t tree_guest_writes_ = 0;  // Guest::memory_write_count() it is current for
};

}  // namespace qel::host

#endif
