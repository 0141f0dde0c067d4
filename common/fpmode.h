#pragma once

namespace smear {

// Switches the floating-point unit to flush-to-zero and denormals-are-zero, on top of
// the default mode. Each tool calls this before anything else, so that every result
// that would be subnormal is zero, exactly as the published outputs were computed.
void set_flush_to_zero();

}  // namespace smear
