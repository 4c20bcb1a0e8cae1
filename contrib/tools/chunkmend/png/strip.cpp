/*
 * Decides whether a chunk is dropped, from its 32-bit type and the run's strip level. A type
 * listed in the table carries the lowest level that removes it; an unlisted one is judged by the
 * safe-to-copy bit in the type itself. Levels are compared as plain numbers, so the order of the
 * STRIP_ values matters.
 */
#include "png/strip.h"

#include "io/byte_order.h"
#include "run/global.h"
#include "png/chunk.h"

namespace chunkmend {

namespace {

// A chunk type from its name.
constexpr std::uint32_t tag(const char (&name)[5]) { return be32(name); }

constexpr unsigned NEVER = 7; // above every level

struct known_chunk {
  std::uint32_t type;
  unsigned removed_from;
};

const known_chunk known[] = {
    {tag("sBIT"), NEVER},           {tag("tRNS"), NEVER},
    {tag("gAMA"), STRIP_ALL},       {tag("sRGB"), STRIP_ALL},
    {tag("cHRM"), STRIP_COLOR},     {tag("iCCP"), STRIP_COLOR},
    {tag("bKGD"), STRIP_TRANSFORM},
    {tag("fRAc"), STRIP_UNUSED},    {tag("gIFg"), STRIP_UNUSED}, {tag("gIFt"), STRIP_UNUSED},
    {tag("gIFx"), STRIP_UNUSED},    {tag("hIST"), STRIP_UNUSED}, {tag("iTXt"), STRIP_UNUSED},
    {tag("oFFs"), STRIP_UNUSED},    {tag("pCAL"), STRIP_UNUSED}, {tag("pHYs"), STRIP_UNUSED},
    {tag("sCAL"), STRIP_UNUSED},    {tag("sPLT"), STRIP_UNUSED}, {tag("sTER"), STRIP_UNUSED},
    {tag("tEXt"), STRIP_UNUSED},    {tag("tIME"), STRIP_UNUSED}, {tag("zTXt"), STRIP_UNUSED},
};

} // namespace

bool skip_chunk_type(const struct global *global, std::uint32_t type) {
  // Tested before the table, so a critical type is kept whatever the table or the level says.
  if ((type & ANCILLARY_BIT) == 0) return false;
  const unsigned level = global->settings.strip;
  for (const known_chunk &k : known)
    if (k.type == type) return level >= k.removed_from;
  return level >= ((type & SAFE_TO_COPY_BIT) ? STRIP_UNUSED : STRIP_UNSAFE);
}

} // namespace chunkmend
