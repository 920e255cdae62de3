// guest_trace.h - what the guest did: every service call and every write it made.
//
// Writes to the guest stack are left out (they are the routines' own locals); writes
// the host makes through Guest::write are not guest writes and are not recorded either.
// Both lists share one sequence counter, so tests can also check the order of events.
#ifndef QEL_HOST_GUEST_TRACE_H
#define QEL_HOST_GUEST_TRACE_H

#include <cstdint>
#include <string>
#include <vector>

namespace qel::host {

struct TracedServiceCall {
    uint64_t sequence = 0;
    uint32_t position = 0;          // PANELS position
    std::string name;               // e.g. "element_list_update"
    std::vector<uint32_t> args;     // argument words, first argument first
    std::string caller;             // the routine the host had called
};

struct TracedWrite {
    uint64_t sequence = 0;
    uint32_t address = 0;
    uint32_t size = 0;              // bytes: 1, 2, 4, 8 (or 10 for an x87 store)
    uint64_t value = 0;             // low 64 bits of what was written
    std::string routine;            // the innermost routine running
};

struct GuestTrace {
    std::vector<TracedServiceCall> service_calls;
    std::vector<TracedWrite> writes;
    uint64_t next_sequence = 0;

    void clear() {
        service_calls.clear();
        writes.clear();
    }
    // Writes that touch [address, address + size).
    std::vector<TracedWrite> writes_to(uint32_t address, uint32_t size) const {
        std::vector<TracedWrite> out;
        for (const TracedWrite& w : writes)
            if (uint64_t(w.address) < uint64_t(address) + size && uint64_t(address) < uint64_t(w.address) + w.size)
                out.push_back(w);
        return out;
    }
};

}  // namespace qel::host

#endif
