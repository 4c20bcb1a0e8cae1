#include "run/scrub.h"

namespace chunkmend {

void make_random_bytes(std::uint32_t state[2], void *bytes, std::size_t count) {
  // Bit k of each byte is bit 12+k XOR bit 25+k of the 64-bit state u1:u0.
  // No tap is among the newest 12 bits, so two bytes come at once: the
  // first from bits 12.. and 25.., the second from 4.. and 17...
  std::uint64_t s = (std::uint64_t{state[1]} << 32) | state[0];
  auto *out = static_cast<unsigned char *>(bytes);
  for (; count >= 2; count -= 2) {
    const std::uint64_t t = ((s >> 4) ^ (s >> 17)) & 0xffffU;
    s = (s << 16) | t;
    *out++ = static_cast<unsigned char>(t >> 8);
    *out++ = static_cast<unsigned char>(t);
  }
  if (count != 0) {
    const std::uint64_t t = ((s >> 12) ^ (s >> 25)) & 0xffU;
    s = (s << 8) | t;
    *out = static_cast<unsigned char>(t);
  }
  state[0] = static_cast<std::uint32_t>(s);
  state[1] = static_cast<std::uint32_t>(s >> 32);
}

void scrub(void *record, std::size_t size) {
  // One generator per thread: runs on several threads share no state.
  static thread_local std::uint32_t state[2] = {0x12345678U, 0x9abcdef0U};
  make_random_bytes(state, record, size);
}

} // namespace chunkmend
