// Record scrubbing: every record is filled with a fixed pseudo-random byte
// sequence when it is set up and when it is ended, so that nothing relies on
// a field it never set and an ended record keeps none of its contents.
#ifndef CHUNKMEND_RUN_SCRUB_H
#define CHUNKMEND_RUN_SCRUB_H

#include <cstddef>
#include <cstdint>

namespace chunkmend {

// Writes `count` generator bytes, advancing `state` (two 32-bit words).
void make_random_bytes(std::uint32_t state[2], void *bytes, std::size_t count);
// Overwrites `size` bytes of `record` from the calling thread's generator,
// which starts at 0x12345678, 0x9abcdef0 on every thread and is never reset.
void scrub(void *record, std::size_t size);

// A record's `life`: RECORD_LIVE from its _init, RECORD_ENDED written by its
// _end after the scrub. An _end given a record that is not live does
// nothing, so ending twice, or a record scrubbed after its end, never
// follows a scrubbed pointer.
constexpr std::uint32_t RECORD_LIVE = 0x4c697665U;
constexpr std::uint32_t RECORD_ENDED = 0x456e6465U;

} // namespace chunkmend

#endif
