#include "png/chunk_type.h"

#include <algorithm>
#include <iterator>

#include "io/byte_order.h"

namespace chunkmend {

bool chunk_type_valid(std::uint32_t type) {
  // Fold case except in the third byte, which must be upper case.
  std::uint32_t t = type & 0xDFDFFFDFU;
  bool letters_block = (t & 0xE0E0E0E0U) == 0x40404040U; // every byte 0x40..0x5F
  // Within that block no byte borrows from its neighbour below, so the top
  // bit of each byte says: at least 0x41, and at most 0x5A.
  std::uint32_t low = (t | 0x80808080U) - 0x41414141U;
  std::uint32_t high = 0xDADADADAU - t;
  return letters_block & ((low & high & 0x80808080U) == 0x80808080U);
}

bool chunk_header_plausible(std::uint32_t length, std::uint32_t type) {
  return length < 0x7FFFFFFFU && chunk_type_valid(type);
}

namespace {

constexpr std::uint32_t word(const char (&name)[5]) { return be32(name); }

// Sorted, for a binary search.
constexpr std::uint32_t kRegistered[] = {
    word("IDAT"), word("IEND"), word("IHDR"), word("PLTE"), word("acTL"), word("bKGD"), word("cHRM"),
    word("cICP"), word("cLLI"), word("dSIG"), word("eXIf"), word("fRAc"), word("fcTL"), word("fdAT"),
    word("gAMA"), word("gIFg"), word("gIFt"), word("gIFx"), word("hIST"), word("iCCP"), word("iTXt"),
    word("mDCV"), word("oFFs"), word("pCAL"), word("pHYs"), word("sBIT"), word("sCAL"), word("sPLT"),
    word("sRGB"), word("sTER"), word("tEXt"), word("tIME"), word("tRNS"), word("zTXt"),
};

constexpr bool sorted_strictly() {
  for (std::size_t i = 1; i < std::size(kRegistered); ++i)
    if (kRegistered[i - 1] >= kRegistered[i]) return false;
  return true;
}
static_assert(sorted_strictly(), "kRegistered must stay sorted for the search");

} // namespace

bool chunk_type_registered(std::uint32_t type) {
  return std::binary_search(std::begin(kRegistered), std::end(kRegistered), type);
}

} // namespace chunkmend
