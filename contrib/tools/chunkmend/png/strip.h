// Which ancillary chunks a strip level removes. Critical chunks always stay.
#ifndef CHUNKMEND_PNG_STRIP_H
#define CHUNKMEND_PNG_STRIP_H

#include <cstdint>

namespace chunkmend {

struct global;

[[nodiscard]] bool skip_chunk_type(const struct global *global, std::uint32_t type);

} // namespace chunkmend

#endif
