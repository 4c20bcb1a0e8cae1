// The strip policy: which ancillary chunks a strip level removes. Critical
// chunks always stay; sBIT and tRNS too. Reads only global->settings.strip; changes
// nothing, prints nothing, never stops.
#ifndef CHUNKMEND_PNG_STRIP_H
#define CHUNKMEND_PNG_STRIP_H

#include <cstdint>

namespace chunkmend {

struct global;

// Whether a chunk of `type` is left out at the run's strip level: known
// chunks from the level listed for them, unknown ones from STRIP_UNSAFE
// (unsafe to copy) or STRIP_UNUSED (safe to copy).
[[nodiscard]] bool skip_chunk_type(const struct global *global, std::uint32_t type);

} // namespace chunkmend

#endif
