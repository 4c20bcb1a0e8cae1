// lenmend: copies a PNG stream from standard input to standard output and
// repairs the length field of every iTXt chunk declared shorter than its data.
//
// The output is the input, up to the end of the IEND chunk or of the input,
// with at most some iTXt length fields changed, each one only to a greater
// length at which the CRC-32 of type and data equals the four bytes that
// follow the data. That length is found by extending the declared one a byte
// at a time. When no length below the buffer's limit matches before the
// input ends (a bad CRC with a right length is the common case), the chunk
// goes out as read, and the bytes the search read beyond it are parsed as
// the chunks that follow it. Every other chunk, and an iTXt chunk too long
// for the buffer, is streamed through unchecked. Input that ends inside a
// chunk ends the output with exactly the bytes read.
//
// Exit status: 0 when the stream was copied, whatever its damage; 1 when
// standard input could not be read or standard output could not be written
// (a message on standard error); 2 for a usage error or a terminal as
// standard input. --help and --version print on standard output, exit 0.
//
// A write past a file size limit is a write error like any other (SIGXFSZ is
// ignored). The time is linear in the input: every byte is read once and
// every search is a lookup (see "Searching" below).
//
// Memory is fixed, about 17 MB of static storage; nothing is allocated. zlib
// is used only for its CRC table and its version.

#include <unistd.h>
#include <zlib.h>

#include <cassert>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

#ifndef LENMEND_VERSION
#error "LENMEND_VERSION must be defined by the build"
#endif

static_assert(sizeof(off_t) >= 8, "an output past 2 GiB needs 64-bit offsets (_FILE_OFFSET_BITS=64)");

namespace {

constexpr std::uint64_t BUFFER_SIZE = 500000;
// An iTXt chunk, with its length, type and CRC, fits in BUFFER_SIZE bytes:
// only a declared length below this is searched, and the search tries
// lengths below it.
constexpr std::uint64_t LENGTH_LIMIT = BUFFER_SIZE - 12;  // 499988
constexpr std::uint64_t HEADER_SIZE = 8;                  // length field and type
constexpr std::uint64_t SIGNATURE_SIZE = 8;

const char USAGE_LINE[] = "usage: lenmend < in.png > out.png";

const char HELP_TEXT[] =
    "Usage: lenmend < in.png > out.png\n"
    "       lenmend --help | --version\n"
    "\n"
    "Copies a PNG stream from standard input to standard output and repairs the\n"
    "length field of every iTXt chunk declared shorter than its data: the length\n"
    "becomes the first greater one at which the chunk's CRC matches. Nothing else\n"
    "is changed; the output ends with the IEND chunk or with the input.\n"
    "\n"
    "  --help     print this text and exit\n"
    "  --version  print the versions of lenmend and zlib and exit\n"
    "\n"
    "Exit status: 0 when the stream was copied, 1 when standard input could not\n"
    "be read or standard output could not be written, 2 for a usage error or a\n"
    "terminal as standard input.\n";

// Searching without going over the same bytes twice.
//
// The search of the iTXt chunk at stream position a ends at the first
// position e (from a + 8 + declared length on) where the CRC of the bytes
// [a + 4, e) equals the four bytes at e. A failed search is followed by the
// chunks in the bytes it read, and each iTXt among them searches again, up
// to 500000 bytes ahead: tried one by one, a stream of bad-CRC iTXt chunks
// would cost 500000 CRC steps per chunk. Instead every stream position gets
// a key once, and a search is a lookup.
//
// The CRC is linear over the polynomials modulo the CRC's own (zlib's bit
// order: bit 31 is x^0). With P(i) the register after the bytes [o, i) of a
// chain starting at position o from 0, F = 0xFFFFFFFF and V(e) the four
// bytes at e read as the stored CRC, crc32 of [s, e) is
// F + F x^(8(e-s)) + P(e) + P(s) x^(8(e-s)), so it equals V(e) exactly when
//   x^(-8(e-o)) (P(e) + V(e) + F)  ==  x^(-8(s-o)) (P(s) + F):
// the left side is the key of e, the right side the key a search for s
// looks up.
//
// Every byte read goes into the ring and through the chain; a chunk copied
// straight from the input to the output breaks the chain, and the next byte
// read starts a new one (the keys of the old chain lie before every later
// search). Each key goes into a bucket list in position order; searches
// start ever later, so entries before a search's start are dropped for good.

constexpr std::uint64_t RING = std::uint64_t{1} << 19;  // > LENGTH_LIMIT + 12: a chunk and its search
constexpr std::uint64_t RING_MASK = RING - 1;
constexpr std::uint32_t BUCKETS = 1U << 19;
constexpr std::uint32_t NONE = 0xFFFFFFFFU;
constexpr std::uint32_t CRC_POLY = 0xEDB88320U;  // reflected
constexpr std::uint32_t X0 = 0x80000000U;        // the polynomial 1

// a * b modulo the CRC polynomial.
[[nodiscard]] std::uint32_t crc_multiply(std::uint32_t a, std::uint32_t b) {
  std::uint32_t product = 0;
  for (std::uint32_t m = X0; m != 0; m >>= 1) {
    if (a & m) product ^= b;
    b = (b >> 1) ^ (CRC_POLY & (0U - (b & 1U)));
  }
  return product;
}

// a * x^-8: the CRC polynomial's constant term is 1, so x has an inverse;
// each step undoes one multiplication by x.
[[nodiscard]] std::uint32_t crc_divide_x8(std::uint32_t a) {
  for (int i = 0; i < 8; ++i) a = (a & X0) ? (((a ^ CRC_POLY) << 1) | 1U) : (a << 1);
  return a;
}

// x^(-8n).
[[nodiscard]] std::uint32_t crc_inverse_power(std::uint64_t n) {
  std::uint32_t result = X0, square = crc_divide_x8(X0);
  for (; n != 0; n >>= 1) {
    if (n & 1U) result = crc_multiply(result, square);
    square = crc_multiply(square, square);
  }
  return result;
}

struct bucket {
  std::uint32_t epoch;  // the chain it belongs to; another: empty
  std::uint32_t head, tail;  // ring slots, oldest first; NONE: empty
};

// The whole state of the filter. Stream positions count from the first
// input byte; a byte read into the ring lives at slot position & RING_MASK
// until RING bytes later. The bytes of a chunk and of its search are in the
// ring while it is handled: both lie within LENGTH_LIMIT + 12 < RING bytes.
struct filter {
  unsigned char ring[RING];
  std::uint32_t reg_at[RING];  // P(position), for positions of the chain
  std::uint32_t key[RING];     // the key of the position (the CRC 4 bytes at it)
  std::uint32_t next[RING];    // the next slot in its bucket; NONE at the tail
  std::uint64_t where[RING];   // the position a keyed slot holds
  bucket buckets[BUCKETS];
  std::uint64_t read_end;      // the position after the last input byte taken
  std::uint64_t parse;         // the position of the next chunk
  // The chain: positions from `origin` to read_end went through it.
  bool chained;
  std::uint32_t epoch;
  std::uint64_t origin;
  std::uint32_t reg;           // P(read_end)
  std::uint32_t next_power;    // x^(-8(k - origin)), k the next position to key
  // getc has returned EOF; it is not called again, so a terminal or a stream
  // without a sticky end-of-file indicator cannot resume the input.
  bool input_ended;
  int read_errno;   // non-zero: reading standard input failed
  int write_errno;  // non-zero: writing standard output failed; nothing more is written
};

// The next input byte, or -1 once input has ended (or failed).
[[nodiscard]] int read_byte(filter &f) {
  if (f.input_ended) return -1;
  errno = 0;
  int c = std::getc(stdin);
  if (c == EOF) {
    f.input_ended = true;
    if (std::ferror(stdin)) f.read_errno = errno != 0 ? errno : EIO;
    return -1;
  }
  return c;
}

void note_write_error(filter &f) {
  if (f.write_errno == 0) f.write_errno = errno != 0 ? errno : EIO;
}

[[nodiscard]] bool write_byte(filter &f, int c) {
  if (f.write_errno != 0) return false;
  errno = 0;
  if (std::putc(c, stdout) == EOF) {
    note_write_error(f);
    return false;
  }
  return true;
}

// Writes the ring's bytes of positions [from, to); false on a write error.
[[nodiscard]] bool write_ring(filter &f, std::uint64_t from, std::uint64_t to) {
  assert(to <= f.read_end && to - from <= RING);
  while (from < to && f.write_errno == 0) {
    const std::uint64_t slot = from & RING_MASK;
    std::uint64_t n = to - from;
    if (n > RING - slot) n = RING - slot;
    errno = 0;
    if (std::fwrite(f.ring + slot, 1, n, stdout) != n) note_write_error(f);
    from += n;
  }
  return f.write_errno == 0;
}

[[nodiscard]] std::uint32_t bucket_of(std::uint32_t key) {
  return static_cast<std::uint32_t>((key * 0x9E3779B1U) >> 13) & (BUCKETS - 1);
}

// Drops the oldest entry of bucket `b`.
void bucket_pop(filter &f, bucket &b) {
  if (b.head == b.tail) b.head = b.tail = NONE;
  else b.head = f.next[b.head];
}

// Keys position e, whose four bytes have all been read.
void add_key(filter &f, std::uint64_t e) {
  const std::uint32_t slot = static_cast<std::uint32_t>(e & RING_MASK);
  // The slot's last entry, RING positions back, is the oldest of its bucket
  // if it is still there.
  bucket &old = f.buckets[bucket_of(f.key[slot])];
  if (old.epoch == f.epoch && old.head == slot) bucket_pop(f, old);

  std::uint32_t stored = 0;
  for (std::uint64_t i = 0; i < 4; ++i) stored = (stored << 8) | f.ring[(e + i) & RING_MASK];
  const std::uint32_t key = crc_multiply(f.next_power, f.reg_at[slot] ^ stored ^ 0xFFFFFFFFU);
  f.next_power = crc_divide_x8(f.next_power);
  f.key[slot] = key;
  f.where[slot] = e;
  f.next[slot] = NONE;
  bucket &b = f.buckets[bucket_of(key)];
  if (b.epoch != f.epoch) {
    b.epoch = f.epoch;
    b.head = b.tail = NONE;
  }
  if (b.head == NONE) b.head = slot;
  else f.next[b.tail] = slot;
  b.tail = slot;
}

// Takes one input byte into the ring and the chain; false at the end of input.
[[nodiscard]] bool take_byte(filter &f) {
  const int c = read_byte(f);
  if (c < 0) return false;
  const std::uint64_t at = f.read_end;
  if (!f.chained) {
    if (++f.epoch == 0) {
      std::memset(f.buckets, 0, sizeof f.buckets);
      f.epoch = 1;
    }
    f.chained = true;
    f.origin = at;
    f.reg = 0;
    f.next_power = X0;
  }
  const std::uint32_t slot = static_cast<std::uint32_t>(at & RING_MASK);
  f.ring[slot] = static_cast<unsigned char>(c);
  f.reg_at[slot] = f.reg;
  f.reg = (f.reg >> 8) ^ static_cast<std::uint32_t>(get_crc_table()[(f.reg ^ static_cast<unsigned>(c)) & 0xFFU]);
  f.read_end = at + 1;
  if (at >= f.origin + 3) add_key(f, at - 3);
  return true;
}

// Takes input until position `to` has been read; false when input ended first.
[[nodiscard]] bool take_to(filter &f, std::uint64_t to) {
  while (f.read_end < to)
    if (!take_byte(f)) return false;
  return true;
}

// The first keyed position in [from, to] whose key is `key`, or
// UINT64_MAX when there is none. Entries before `from` are dropped: no
// later search starts before it.
[[nodiscard]] std::uint64_t find_key(filter &f, std::uint32_t key, std::uint64_t from, std::uint64_t to) {
  bucket &b = f.buckets[bucket_of(key)];
  if (b.epoch != f.epoch) return UINT64_MAX;
  while (b.head != NONE && f.where[b.head] < from) bucket_pop(f, b);
  for (std::uint32_t slot = b.head; slot != NONE; slot = f.next[slot]) {
    if (f.where[slot] > to) break;
    if (f.key[slot] == key) return f.where[slot];
  }
  return UINT64_MAX;
}

[[nodiscard]] std::uint64_t get_be32(const filter &f, std::uint64_t at) {
  std::uint64_t v = 0;
  for (std::uint64_t i = 0; i < 4; ++i) v = (v << 8) | f.ring[(at + i) & RING_MASK];
  return v;
}

// Exact byte comparison: a type that differs only in letter case is another
// chunk.
[[nodiscard]] bool type_is(const filter &f, std::uint64_t at, const char (&type)[5]) {
  for (std::uint64_t i = 0; i < 4; ++i)
    if (f.ring[(at + 4 + i) & RING_MASK] != static_cast<unsigned char>(type[i])) return false;
  return true;
}

// Repairs and writes the iTXt chunk at f.parse, whose header is in the ring
// and whose declared length is below LENGTH_LIMIT. The search ends at the
// first length whose CRC matches the 4 bytes after the data, which is then
// written into the length field; past LENGTH_LIMIT - 1 or at the end of
// input it ends without a match, the chunk is written as read, and parsing
// goes on at its declared end, among the bytes the search read. False when
// input ended inside the chunk (the bytes read are then written) or on a
// write error.
[[nodiscard]] bool repair_itxt(filter &f, std::uint64_t length) {
  const std::uint64_t a = f.parse;
  const std::uint64_t declared_end = a + length + 12;
  if (!take_to(f, declared_end)) {
    static_cast<void>(write_ring(f, a, f.read_end));
    return false;
  }
  // The chain holds the type: it started at a chunk header, at a or before.
  assert(f.chained && f.origin <= a);
  const std::uint32_t slot = static_cast<std::uint32_t>((a + 4) & RING_MASK);
  const std::uint32_t wanted =
      crc_multiply(crc_inverse_power(a + 4 - f.origin), f.reg_at[slot] ^ 0xFFFFFFFFU);
  const std::uint64_t first = a + 8 + length, last = a + 8 + (LENGTH_LIMIT - 1);
  // Positions keyed so far: up to read_end - 4.
  std::uint64_t match = find_key(f, wanted, first, last);
  while (match == UINT64_MAX && f.read_end - 4 < last && take_byte(f)) {
    const std::uint64_t e = f.read_end - 4;
    if (f.key[e & RING_MASK] == wanted) match = e;
  }
  if (match == UINT64_MAX) {
    f.parse = declared_end;
    return write_ring(f, a, declared_end);
  }
  const std::uint64_t found = match - a - 8;
  for (std::uint64_t i = 0; i < 4; ++i)
    if (!write_byte(f, static_cast<int>((found >> (24 - 8 * i)) & 0xFFU))) return false;
  f.parse = match + 4;
  return write_ring(f, a + 4, match + 4);
}

// Writes the chunk at f.parse, whose header is in the ring, from the ring and
// then straight from the input. True when the whole chunk was copied.
[[nodiscard]] bool copy_chunk(filter &f, std::uint64_t length) {
  const std::uint64_t end = f.parse + 12 + length;
  const std::uint64_t in_ring = end < f.read_end ? end : f.read_end;
  if (!write_ring(f, f.parse, in_ring)) return false;
  f.parse = in_ring;
  if (in_ring == end) return true;
  // These bytes never enter the ring: the chain breaks.
  f.chained = false;
  for (; f.read_end < end; ++f.read_end) {
    const int c = read_byte(f);
    if (c < 0 || !write_byte(f, c)) return false;
  }
  f.parse = end;
  return true;
}

// The filter from the signature to the first of: the end of IEND, the end of
// input, a write error.
void run(filter &f) {
  // The signature is copied without being tested.
  static_cast<void>(take_to(f, SIGNATURE_SIZE));
  if (!write_ring(f, 0, f.read_end) || f.read_end < SIGNATURE_SIZE) return;
  f.parse = SIGNATURE_SIZE;

  for (;;) {
    if (!take_to(f, f.parse + HEADER_SIZE)) {
      static_cast<void>(write_ring(f, f.parse, f.read_end));
      return;
    }
    const std::uint64_t length = get_be32(f, f.parse);

    if (type_is(f, f.parse, "iTXt") && length < LENGTH_LIMIT) {
      if (!repair_itxt(f, length)) return;
    } else {
      const bool iend = type_is(f, f.parse, "IEND");
      if (!copy_chunk(f, length)) return;
      // Whatever follows IEND is not copied.
      if (iend) return;
    }
  }
}

// --help, --version or a usage error; the exit status.
int arguments(int argc, char **argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(HELP_TEXT, stdout);
  } else if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("lenmend %s (zlib %s)\n", LENMEND_VERSION, zlibVersion());
  } else {
    std::fprintf(stderr, "%s (reads standard input only)\n", USAGE_LINE);
    return 2;
  }
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "lenmend: cannot write standard output: %s\n",
                 std::strerror(errno != 0 ? errno : EIO));
    return 1;
  }
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  if (argc > 1) return arguments(argc, argv);
  if (isatty(STDIN_FILENO)) {
    std::fprintf(stderr, "lenmend: standard input is a terminal; %s\n", USAGE_LINE);
    return 2;
  }

  // A write past a file size limit fails with EFBIG, reported below, instead
  // of ending the process without a word.
  std::signal(SIGXFSZ, SIG_IGN);

  // Static storage: the buffers do not belong on the stack. A run may follow
  // another in one process: a new epoch empties every bucket.
  static filter f;
  f.read_end = f.parse = 0;
  f.chained = false;
  f.input_ended = false;
  f.read_errno = 0;
  f.write_errno = 0;

  run(f);

  errno = 0;
  if (f.write_errno == 0 && std::fflush(stdout) != 0) note_write_error(f);
  int status = 0;
  if (f.read_errno != 0) {
    std::fprintf(stderr, "lenmend: cannot read standard input: %s\n", std::strerror(f.read_errno));
    status = 1;
  }
  if (f.write_errno != 0) {
    std::fprintf(stderr, "lenmend: cannot write standard output: %s\n", std::strerror(f.write_errno));
    status = 1;
  }
  return status;
}
