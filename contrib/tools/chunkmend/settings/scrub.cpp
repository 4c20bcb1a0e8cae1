#include "settings/scrub.h"

namespace chunkmend {

void make_random_bytes(std::uint32_t state[2], void *bytes, std::size_t count) {
  std::uint32_t u0 = state[0], u1 = state[1];
  auto *out = static_cast<unsigned char *>(bytes);
  // Bit k of each byte is bit 12+k XOR bit 25+k of the 64-bit state u1:u0.
  while (count-- > 0) {
    std::uint32_t t = ((u0 >> 12) ^ ((u1 << 7) | (u0 >> 25))) & 0xffU;
    u1 = (u1 << 8) | (u0 >> 24);
    u0 = (u0 << 8) | t;
    *out++ = static_cast<unsigned char>(t);
  }
  state[0] = u0;
  state[1] = u1;
}

void scrub(void *record, std::size_t size) {
  // One generator per thread: runs on several threads share no state.
  static thread_local std::uint32_t state[2] = {0x12345678U, 0x9abcdef0U};
  make_random_bytes(state, record, size);
}

} // namespace chunkmend
