#include "zcheck/window_scan.h"

#include <zlib.h>

#include <cstring>

#include "zcheck/back_inflate.h"
#include "zcheck/deflate_tables.h"

namespace chunkmend {

namespace {

// A table entry: bits 0-3 the code's length, 4-7 extra bits to read after
// it, 8-10 its kind, 16-31 its value (a literal, a length or distance base,
// a symbol, or a second-level table's offset).
enum : std::uint32_t { K_LIT = 0, K_LEN = 1, K_END = 2, K_BAD = 3, K_LINK = 4 };
constexpr std::uint32_t K_DIST = K_LEN;
constexpr std::uint32_t K_SYM = K_LIT;

constexpr std::uint32_t entry(unsigned length, unsigned extra, std::uint32_t kind, unsigned value) {
  return length | (extra << 4) | (kind << 8) | (value << 16);
}
inline unsigned e_length(std::uint32_t e) { return e & 15U; }
inline unsigned e_extra(std::uint32_t e) { return (e >> 4) & 15U; }
inline std::uint32_t e_kind(std::uint32_t e) { return (e >> 8) & 7U; }
inline unsigned e_value(std::uint32_t e) { return e >> 16; }

constexpr unsigned ROOT_MASK = (1U << SCAN_ROOT_BITS) - 1U;
constexpr std::uint32_t HISTORY = 32768U;
constexpr std::uint32_t SLIDE_AT = SCAN_BUFFER - 258U - 8U;

enum table_kind { CODE_LENGTHS, LITERALS, DISTANCES };

std::uint32_t payload(table_kind kind, unsigned symbol, unsigned length) {
  switch (kind) {
    case CODE_LENGTHS:
      return entry(length, 0, K_SYM, symbol);
    case LITERALS:
      if (symbol < 256) return entry(length, 0, K_LIT, symbol);
      if (symbol == 256) return entry(length, 0, K_END, 0);
      if (symbol < 286)
        return entry(length, deflate_length_extra[symbol - 257], K_LEN, deflate_length_base[symbol - 257]);
      return entry(length, 0, K_BAD, 0);
    case DISTANCES:
      if (symbol < 30) return entry(length, deflate_distance_extra[symbol], K_DIST, deflate_distance_base[symbol]);
      return entry(length, 0, K_BAD, 0);
  }
  return entry(length, 0, K_BAD, 0);
}

// Builds the decoding table of `n` code lengths. A set zlib refuses, or
// accepts only to fail on a code it lacks, is taken only where zlib takes it
// too: a complete set, an empty one (distances), or a single code of one bit
// (literals, distances); the missing codes decode as K_BAD. 0: refused.
int build(std::uint32_t *table, const std::uint8_t *lengths, unsigned n, table_kind kind) {
  unsigned count[16] = {};
  for (unsigned s = 0; s < n; ++s) ++count[lengths[s]];
  int left = 1;
  unsigned codes = 0;
  for (unsigned len = 1; len <= 15; ++len) {
    left <<= 1;
    left -= static_cast<int>(count[len]);
    if (left < 0) return 0;
    codes += count[len];
  }
  if (left > 0) {
    const bool single = codes == 1 && count[1] == 1;
    const bool empty = codes == 0;
    if (kind == CODE_LENGTHS || !(single || (empty && kind == DISTANCES))) return 0;
    for (unsigned i = 0; i <= ROOT_MASK; ++i) table[i] = entry(1, 0, K_BAD, 0);
    if (empty) return 1;
  }
  unsigned next[16];
  unsigned code = 0;
  for (unsigned len = 1; len <= 15; ++len) {
    next[len] = code;
    code = (code + count[len]) << 1;
  }
  std::uint16_t sub_of[1U << SCAN_ROOT_BITS];
  std::memset(sub_of, 0, sizeof sub_of);
  unsigned subs = 0;
  for (unsigned s = 0; s < n; ++s) {
    const unsigned len = lengths[s];
    if (len == 0) continue;
    const unsigned c = next[len]++;
    unsigned rev = 0;
    for (unsigned b = 0; b < len; ++b) rev |= ((c >> b) & 1U) << (len - 1 - b);
    const std::uint32_t e = payload(kind, s, len);
    if (len <= SCAN_ROOT_BITS) {
      for (unsigned i = rev; i <= ROOT_MASK; i += 1U << len) table[i] = e;
      continue;
    }
    const unsigned root = rev & ROOT_MASK;
    if (sub_of[root] == 0) {
      sub_of[root] = static_cast<std::uint16_t>(++subs);
      table[root] = entry(0, 0, K_LINK, (1U << SCAN_ROOT_BITS) + (subs - 1) * 32U);
    }
    std::uint32_t *sub = table + (1U << SCAN_ROOT_BITS) + (sub_of[root] - 1U) * 32U;
    for (unsigned i = rev >> SCAN_ROOT_BITS; i < 32; i += 1U << (len - SCAN_ROOT_BITS)) sub[i] = e;
  }
  return 1;
}

inline std::uint32_t lookup(const std::uint32_t *table, std::uint64_t bits) {
  std::uint32_t e = table[bits & ROOT_MASK];
  if (e_kind(e) == K_LINK) e = table[e_value(e) + ((bits >> SCAN_ROOT_BITS) & 31U)];
  return e;
}

inline std::uint64_t load64(const std::uint8_t *p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
#else
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
#endif
}

// One more byte into the bit buffer; 0 when the data has ended.
bool fetch(struct scan_state *s) {
  if (s->avail == 0) {
    s->avail = s->in->more(s->in->desc, &s->next);
    s->fetched += s->avail;
    if (s->avail == 0) return false;
  }
  s->bits |= std::uint64_t{*s->next++} << s->count;
  s->count += 8;
  --s->avail;
  return true;
}

// Bits are fetched only as they are needed, so that whatever stays in the
// buffer when a new block of input comes in is under one byte.
bool need(struct scan_state *s, unsigned n) {
  while (s->count < n)
    if (!fetch(s)) return false;
  return true;
}

inline unsigned take(struct scan_state *s, unsigned n) {
  const auto v = static_cast<unsigned>(s->bits & ((std::uint64_t{1} << n) - 1U));
  s->bits >>= n;
  s->count -= n;
  return v;
}

// The next symbol the slow way; K_BAD when the data ends inside it.
std::uint32_t symbol(struct scan_state *s, const std::uint32_t *table) {
  for (;;) {
    const std::uint32_t e = lookup(table, s->bits);
    const unsigned len = e_length(e);
    if (len != 0 && len <= s->count) {
      take(s, len);
      return e;
    }
    if (len == 0 || !fetch(s)) return entry(0, 0, K_BAD, 0);
  }
}

void sum(struct scan_state *s) {
  s->adler = static_cast<std::uint32_t>(adler32(s->adler, s->out + s->summed, s->pos - s->summed));
  s->summed = s->pos;
}

// Keeps the last 32 KiB of output and room for as much again.
void slide(struct scan_state *s) {
  sum(s);
  std::memmove(s->out, s->out + s->pos - HISTORY, HISTORY);
  s->produced += s->pos - HISTORY;
  s->pos = s->summed = HISTORY;
}

// A match of `length` at `distance`: 0 when it reaches before the first byte.
inline bool copy(struct scan_state *s, unsigned length, unsigned distance) {
  if (distance > s->produced + s->pos) return false;
  if (distance > s->max_distance) {
    if (distance > s->limit->distance && s->max_distance <= s->limit->distance &&
        !s->limit->go_on(s->in->desc)) {
      s->stopped = 1;
      return false;
    }
    s->max_distance = distance;
  }
  std::uint8_t *to = s->out + s->pos;
  const std::uint8_t *from = to - distance;
  s->pos += length;
  if (distance >= 8) {
    // Eight (four) at a time may write up to seven bytes past the match: the slack.
    for (unsigned i = 0; i < length; i += 8) std::memcpy(to + i, from + i, 8);
  } else if (distance == 1) {
    std::memset(to, *from, length);
  } else if (distance >= 4) {
    for (unsigned i = 0; i < length; i += 4) std::memcpy(to + i, from + i, 4);
  } else {
    for (unsigned i = 0; i < length; ++i) to[i] = from[i];
  }
  return true;
}

bool stored(struct scan_state *s) {
  take(s, s->count & 7U);
  if (!need(s, 32)) return false;
  const unsigned len = take(s, 16);
  const unsigned nlen = take(s, 16);
  if (len != (~nlen & 0xFFFFU)) return false;
  s->stored_len = len;
  unsigned left = len;
  while (left > 0 && s->count > 0) {
    if (s->pos >= SLIDE_AT) slide(s);
    s->out[s->pos++] = static_cast<std::uint8_t>(take(s, 8));
    --left;
  }
  // The fast loop may have left bits of the next input byte above `count`;
  // that byte is copied below, so they must not meet the byte after it.
  if (s->count == 0) s->bits = 0;
  while (left > 0) {
    if (s->pos >= SLIDE_AT) slide(s);
    if (s->avail == 0) {
      s->avail = s->in->more(s->in->desc, &s->next);
      s->fetched += s->avail;
      if (s->avail == 0) return false;
    }
    unsigned n = left;
    if (n > s->avail) n = s->avail;
    if (n > SLIDE_AT - s->pos) n = SLIDE_AT - s->pos;
    std::memcpy(s->out + s->pos, s->next, n);
    s->pos += n;
    s->next += n;
    s->avail -= n;
    left -= n;
  }
  return true;
}

bool dynamic_tables(struct scan_state *s) {
  static const std::uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  if (!need(s, 14)) return false;
  const unsigned nlen = take(s, 5) + 257;
  const unsigned ndist = take(s, 5) + 1;
  const unsigned ncode = take(s, 4) + 4;
  if (nlen > 286 || ndist > 30) return false;
  std::uint8_t lengths[286 + 30];
  std::memset(lengths, 0, 19);
  for (unsigned i = 0; i < ncode; ++i) {
    if (!need(s, 3)) return false;
    lengths[order[i]] = static_cast<std::uint8_t>(take(s, 3));
  }
  // The code-length code's table lives in the distance table until the
  // distance codes are known.
  if (!build(s->dist_table, lengths, 19, CODE_LENGTHS)) return false;
  const unsigned total = nlen + ndist;
  unsigned have = 0;
  while (have < total) {
    const std::uint32_t e = symbol(s, s->dist_table);
    if (e_kind(e) == K_BAD) return false;
    const unsigned sym = e_value(e);
    if (sym < 16) {
      lengths[have++] = static_cast<std::uint8_t>(sym);
      continue;
    }
    unsigned repeat;
    std::uint8_t value = 0;
    if (sym == 16) {
      if (have == 0 || !need(s, 2)) return false;
      value = lengths[have - 1];
      repeat = 3 + take(s, 2);
    } else if (sym == 17) {
      if (!need(s, 3)) return false;
      repeat = 3 + take(s, 3);
    } else {
      if (!need(s, 7)) return false;
      repeat = 11 + take(s, 7);
    }
    if (have + repeat > total) return false;
    while (repeat-- > 0) lengths[have++] = value;
  }
  if (lengths[256] == 0) return false;
  return build(s->len_table, lengths, nlen, LITERALS) && build(s->dist_table, lengths + nlen, ndist, DISTANCES);
}

// The fixed code's tables are the same for every block: built once, on first
// use (the check beside the decoder may build them on its own thread). Its
// codes are at most 9 bits long, so they need only the root entries.
constexpr unsigned FIXED_ROOT_ENTRIES = 1U << SCAN_ROOT_BITS;
static_assert(SCAN_ROOT_BITS >= 9, "the fixed code's longest codes fit the root table");
struct fixed_code_tables {
  std::uint32_t len[SCAN_LEN_ENTRIES];
  std::uint32_t dist[SCAN_DIST_ENTRIES];
};

fixed_code_tables fixed_code_build() {
  fixed_code_tables t{};
  std::uint8_t lengths[288];
  for (unsigned i = 0; i < 288; ++i) lengths[i] = static_cast<std::uint8_t>(fixed_literal_code(i).length);
  (void)build(t.len, lengths, 288, LITERALS);
  std::memset(lengths, FIXED_DISTANCE_BITS, 32);
  (void)build(t.dist, lengths, 32, DISTANCES);
  return t;
}

void fixed_tables(struct scan_state *s) {
  static const fixed_code_tables fixed = fixed_code_build();
  std::memcpy(s->len_table, fixed.len, FIXED_ROOT_ENTRIES * sizeof fixed.len[0]);
  std::memcpy(s->dist_table, fixed.dist, FIXED_ROOT_ENTRIES * sizeof fixed.dist[0]);
}

// How far a step of a Huffman block got.
enum step_end : int { STEP_ON = 0, STEP_BLOCK_END = 1, STEP_DOUBT = -1 };

// The fast steps keep the input and output fields in locals: the output
// bytes written could alias the record's fields.
struct fast_hand {
  const std::uint8_t *next;
  std::uint32_t avail;
  std::uint32_t pos;
  std::uint64_t bits;
  unsigned count;
};

// 56 bits or more in hand, enough for a whole length and distance. Needs 8
// bytes of input.
[[gnu::always_inline]] inline void refill(struct fast_hand *h) {
  h->bits |= load64(h->next) << h->count;
  const unsigned took = (63U - h->count) >> 3;
  h->next += took;
  h->avail -= took;
  h->count |= 56U;
}

[[gnu::always_inline]] inline void drop(struct fast_hand *h, unsigned n) {
  h->bits >>= n;
  h->count -= n;
}

// The next code of `table`, taken from the bits in hand.
[[gnu::always_inline]] inline std::uint32_t fast_code(struct fast_hand *h, const std::uint32_t *table) {
  const std::uint32_t e = lookup(table, h->bits);
  drop(h, e_length(e));
  return e;
}

// A length or distance: the code's base and its extra bits.
[[gnu::always_inline]] inline unsigned fast_value(struct fast_hand *h, std::uint32_t e) {
  const unsigned v = e_value(e) + static_cast<unsigned>(h->bits & ((std::uint64_t{1} << e_extra(e)) - 1U));
  drop(h, e_extra(e));
  return v;
}

// The distance of a match whose length code was `e`, and the copy.
[[gnu::always_inline]] inline int fast_match(struct scan_state *s, struct fast_hand *h, const std::uint32_t *dt,
                                             std::uint32_t e) {
  const unsigned length = fast_value(h, e);
  e = fast_code(h, dt);
  if (e_kind(e) != K_DIST) return STEP_DOUBT;
  const unsigned distance = fast_value(h, e);
  s->pos = h->pos;
  if (!copy(s, length, distance)) return STEP_DOUBT;
  h->pos = s->pos;
  return STEP_ON;
}

// Symbols while 8 bytes of input are left and the output has room.
[[gnu::always_inline]] inline int fast_steps(struct scan_state *s) {
  const std::uint32_t *const lt = s->len_table;
  const std::uint32_t *const dt = s->dist_table;
  struct fast_hand h = {s->next, s->avail, s->pos, s->bits, s->count};
  std::uint8_t *const out = s->out;
  int end = STEP_ON;
  while (h.avail >= 8 && h.pos < SLIDE_AT) {
    refill(&h);
    std::uint32_t e = fast_code(&h, lt);
    const std::uint32_t kind = e_kind(e);
    if (kind == K_LIT) {
      // Written here, not in a helper of its own: so the compiler keeps the
      // hand in registers across the byte stores.
      out[h.pos++] = static_cast<std::uint8_t>(e_value(e));
      // A second literal fits in the bits still in hand.
      e = lookup(lt, h.bits);
      if (e_kind(e) != K_LIT) continue;
      drop(&h, e_length(e));
      out[h.pos++] = static_cast<std::uint8_t>(e_value(e));
      continue;
    }
    if (kind != K_LEN) {
      end = kind == K_END ? STEP_BLOCK_END : STEP_DOUBT;
      break;
    }
    end = fast_match(s, &h, dt, e);
    if (end != STEP_ON) break;
  }
  s->next = h.next;
  s->avail = h.avail;
  s->pos = h.pos;
  s->bits = h.bits;
  s->count = h.count;
  return end;
}

// One symbol the slow way, fetching input byte by byte.
int slow_step(struct scan_state *s) {
  std::uint32_t e = symbol(s, s->len_table);
  const std::uint32_t kind = e_kind(e);
  if (kind == K_LIT) {
    s->out[s->pos++] = static_cast<std::uint8_t>(e_value(e));
    return STEP_ON;
  }
  if (kind != K_LEN) return kind == K_END ? STEP_BLOCK_END : STEP_DOUBT;
  if (!need(s, e_extra(e))) return STEP_DOUBT;
  const unsigned length = e_value(e) + take(s, e_extra(e));
  e = symbol(s, s->dist_table);
  if (e_kind(e) != K_DIST || !need(s, e_extra(e))) return STEP_DOUBT;
  const unsigned distance = e_value(e) + take(s, e_extra(e));
  return copy(s, length, distance) ? STEP_ON : STEP_DOUBT;
}

// The symbols of one Huffman block up to its end code; 0 on any doubt.
bool codes(struct scan_state *s) {
  for (;;) {
    if (s->pos >= SLIDE_AT) slide(s);
    if (s->avail >= 8 && s->pos < SLIDE_AT) {
      const int end = fast_steps(s);
      if (end != STEP_ON) return end == STEP_BLOCK_END;
    }
    // The fast steps stopped for want of room, or of input: a symbol the
    // slow way then, which fetches more.
    if (s->pos >= SLIDE_AT) continue;
    const int end = slow_step(s);
    if (end != STEP_ON) return end == STEP_BLOCK_END;
  }
}

// The bits consumed so far.
std::uint64_t position(const struct scan_state *s) { return (s->fetched - s->avail) * 8U - s->count; }

// The open block's codes begin here.
bool mark_data(struct scan_state *s, int type) {
  s->block_type = type;
  s->data_bit = position(s);
  s->block_produced = s->produced + s->pos;
  return true;
}

} // namespace

namespace {

// A fresh decoding from the input's first byte.
void scan_start(struct scan_state *s, const struct back_input *in, const struct scan_limit *limit) {
  s->in = in;
  s->limit = limit;
  s->stopped = 0;
  s->next = nullptr;
  s->avail = 0;
  s->bits = 0;
  s->count = 0;
  s->pos = s->summed = 0;
  s->produced = 0;
  s->adler = 1;
  s->max_distance = 0;
  s->fetched = 0;
  s->end_bit = UINT64_MAX;
  s->block_type = -1;
  s->block_final = 0;
}

// One block, its header included; 0 on any doubt. *last: it was the final one.
bool block(struct scan_state *s, bool *last) {
  s->block_bit = position(s);
  s->block_type = -1;
  s->stored_len = UINT32_MAX;
  if (!need(s, 3)) return false;
  *last = take(s, 1) != 0;
  s->block_final = *last;
  switch (take(s, 2)) {
    case 0: return mark_data(s, 0) && stored(s);
    case 1:
      fixed_tables(s);
      return mark_data(s, 1) && codes(s);
    case 2: return dynamic_tables(s) && mark_data(s, 2) && codes(s);
    default: return false;
  }
}

// After the last block: the Adler-32 of all the output, from the next whole
// byte on, bytes in hand first.
bool trailer_matches(struct scan_state *s) {
  take(s, s->count & 7U);
  std::uint32_t stored_adler = 0;
  for (int i = 0; i < 4; ++i) {
    if (!need(s, 8)) return false;
    stored_adler = (stored_adler << 8) | take(s, 8);
  }
  return stored_adler == s->adler;
}

} // namespace

int window_scan(struct scan_state *s, const struct back_input *in, const struct scan_limit *limit,
                struct scan_result *result) {
  scan_start(s, in, limit);
  result->sure = 0;
  result->stopped = 0;
  result->max_distance = 0;
  result->produced = 0;
  result->unused = 0;
  for (bool last = false; !last;) {
    if (!block(s, &last)) {
      result->stopped = s->stopped;
      return 0;
    }
  }
  sum(s);
  s->end_bit = position(s);
  if (!trailer_matches(s)) return 0;
  result->sure = 1;
  result->max_distance = s->max_distance;
  result->produced = s->produced + s->pos;
  // Whole bytes still in hand came from the last block of input.
  result->unused = s->avail + s->count / 8;
  return 1;
}

void window_scan_stopped(const struct scan_state *s, struct scan_stop *stop) {
  stop->produced = s->produced + s->pos;
  stop->adler = static_cast<std::uint32_t>(adler32(s->adler, s->out + s->summed, s->pos - s->summed));
  stop->max_distance = s->max_distance;
  stop->final = s->block_final;
  stop->block_bit = s->block_bit;
  stop->stored_left = 0;
  if (s->end_bit != UINT64_MAX) {
    // Only the trailer failed: the last block is whole.
    stop->open = SCAN_OPEN_NONE;
    stop->bit = s->end_bit;
  } else if (s->block_type == 0 && s->stored_len != UINT32_MAX) {
    stop->open = SCAN_OPEN_STORED;
    stop->bit = position(s);
    stop->stored_left = s->stored_len - static_cast<std::uint32_t>(stop->produced - s->block_produced);
  } else if (s->block_type > 0) {
    stop->open = SCAN_OPEN_CODES;
    stop->bit = s->data_bit;
  } else {
    // Between blocks: the block whose header failed is dropped, and the one
    // before it was not the last.
    stop->open = SCAN_OPEN_NONE;
    stop->bit = s->block_bit;
    stop->final = 0;
  }
}

int window_scan_resume(struct scan_state *s, const struct back_input *in, struct scan_stop *stop) {
  s->in = in;
  s->next = nullptr;
  s->avail = 0;
  s->bits = 0;
  s->count = 0;
  s->fetched = s->data_bit >> 3;
  const unsigned skip = static_cast<unsigned>(s->data_bit & 7U);
  if (!need(s, skip)) return 0;
  take(s, skip);
  std::uint64_t produced = s->block_produced;
  while (produced < stop->produced) {
    std::uint32_t e = symbol(s, s->len_table);
    if (e_kind(e) == K_LIT) {
      ++produced;
      continue;
    }
    if (e_kind(e) != K_LEN || !need(s, e_extra(e))) return 0;
    produced += e_value(e) + take(s, e_extra(e));
    e = symbol(s, s->dist_table);
    if (e_kind(e) != K_DIST || !need(s, e_extra(e))) return 0;
    take(s, e_extra(e));
  }
  if (produced != stop->produced) return 0;
  stop->bit = position(s);
  return 1;
}

void window_scan_end_code(const struct scan_state *s, std::uint32_t *code, unsigned *length) {
  const std::uint32_t *t = s->len_table;
  for (unsigned i = 0; i <= ROOT_MASK; ++i) {
    if (e_kind(t[i]) != K_END) continue;
    *length = e_length(t[i]);
    *code = i & ((1U << *length) - 1U);
    return;
  }
  // Longer than the first level: in a second-level table.
  for (unsigned i = 0; i <= ROOT_MASK; ++i) {
    if (e_kind(t[i]) != K_LINK) continue;
    const std::uint32_t *sub = t + e_value(t[i]);
    for (unsigned j = 0; j < 32; ++j) {
      if (e_kind(sub[j]) != K_END) continue;
      *length = e_length(sub[j]);
      *code = i | ((j & ((1U << (*length - SCAN_ROOT_BITS)) - 1U)) << SCAN_ROOT_BITS);
      return;
    }
  }
  *length = 0;
  *code = 0;
}

} // namespace chunkmend
