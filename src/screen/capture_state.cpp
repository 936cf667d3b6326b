/*
 * Stops the current capture by taking its flag out of the slot and setting it.
 */
#include "screen/capture_state.h"

namespace screen {

void stop_capture(CaptureState& state) {
    state.with_slot([](StopFlag& slot) {
        StopFlag flag = std::move(slot);
        slot.reset();
        if (flag) flag->store(true, std::memory_order_seq_cst);
    });
}

}  // namespace screen
