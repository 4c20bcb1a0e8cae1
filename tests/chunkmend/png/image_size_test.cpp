/*
 * Checks calc_image_size, which turns the IHDR fields into the byte count of the filtered image
 * data, kept as 16-bit digits with the least significant first. Each case goes into a Probe, a
 * file record filled by hand, and checked_calc turns a longjmp out of the function into a return
 * value. Valid headers are compared with listed sizes and with png_rule_size, a separate 128-bit
 * calculation. Invalid headers must print one ERR line and leave the digit count unwritten, so
 * those tests capture standard output around the call.
 */
#include "png/image_size.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bignum/uarb.h"
#include "run/global.h"
#include "report/report.h"
#include "io/file.h"

namespace {

using namespace chunkmend;

// The largest size, a square of 2^31-1 at 64 bits per pixel, is just under 2^65, so 64-bit
// arithmetic would wrap. __extension__ keeps pedantic builds from warning about the non-standard
// type.
__extension__ typedef unsigned __int128 u128;

constexpr std::uint32_t MAX_DIM = 0x7fffffff;
constexpr udigit GARBAGE = 0xa5a5;
// No real digit count is negative, so finding this value afterwards proves that image_digits was
// not written.
constexpr std::int32_t UNSET_DIGITS = -7;

// The cases fill this by position, so the member order matters: {1, 1, 3, 16} is a 1x1 palette
// image at depth 16. The last three members default to 0, which is valid for each of them.
struct Header {
  std::uint32_t width;
  std::uint32_t height;
  std::uint8_t colour_type;
  std::uint8_t bit_depth;
  std::uint8_t interlace = 0;
  std::uint8_t compression = 0;
  std::uint8_t filter = 0;
};

std::string describe(const Header &h) {
  std::ostringstream s;
  s << h.width << "x" << h.height << " colour " << unsigned{h.colour_type} << " depth "
    << unsigned{h.bit_depth} << " interlace " << unsigned{h.interlace} << " compression "
    << unsigned{h.compression} << " filter " << unsigned{h.filter};
  return s.str();
}

// Streams have no operator for the 128-bit type, so digits are taken from the low end and put in
// front. The do-while makes 0 print as 0x0 and not as a bare 0x.
std::string hex128(u128 v) {
  std::string s;
  do {
    s.insert(s.begin(), "0123456789abcdef"[static_cast<unsigned>(v & 0xf)]);
    v >>= 4;
  } while (v != 0);
  return "0x" + s;
}

// The file record as the chunk reader leaves it just before calc_image_size;
// the size fields hold scrub-like garbage so that a write shows.
struct Probe {
  // The constructor points file.global at this member, so a Probe must stay where it was built:
  // the file in a copy would still refer to the first object.
  struct global global;
  struct file file;
  explicit Probe(const Header &h) {
    std::memset(&global, 0, sizeof global);
    std::memset(&file, 0, sizeof file);
    file.global = &global;
    // The report line ends with this name, and the test of invalid fields matches it.
    file.file_name = "ihdr.png";
    file.ihdr.width = h.width;
    file.ihdr.height = h.height;
    file.ihdr.colour_type = h.colour_type;
    file.ihdr.bit_depth = h.bit_depth;
    file.ihdr.interlace_method = h.interlace;
    file.ihdr.compression_method = h.compression;
    file.ihdr.filter_method = h.filter;
    std::fill(std::begin(file.image_bytes), std::end(file.image_bytes), GARBAGE);
    file.image_digits = UNSET_DIGITS;
  }
  // Joins the digits from the most significant down: {0x0000, 0x0002} gives 0x20000. While the
  // count is still UNSET_DIGITS the loop does not run and the result is 0.
  u128 size() const {
    u128 v = 0;
    for (int i = file.image_digits - 1; i >= 0; --i)
      v = (v << 16) | file.image_bytes[i];
    return v;
  }
};

// 0 when calc_image_size returned, else the kind stop jumped back with. Kept
// in its own frame with nothing that has a destructor, since stop longjmps.
int checked_calc(struct file *file) {
  // The first return is 0 and leads to the call; a longjmp then returns here again with a non-zero
  // kind. The jump buffer is valid only while this function is active, so the call has to be made
  // from inside it.
  switch (setjmp(file->jmpbuf)) {
  case 0:
    calc_image_size(file);
    return 0;
  case KIND_INVALID:
    return KIND_INVALID;
  default:
    return -1;
  }
}

// Counts 16-bit digits without leading zeros: 0x1ffff needs 2 and 0 needs none. Comparing
// image_digits with this also rejects a right value stored with a zero digit on top.
int normal_count(u128 v) {
  int n = 0;
  for (; v != 0; v >>= 16)
    ++n;
  return n;
}

// The PNG rule for the filtered image data, with the Adam7 passes as the PNG
// standard tabulates them: every row of every non-empty (sub-)image is one
// filter byte and its pixels rounded up to whole bytes.
u128 png_rule_size(const Header &h) {
  unsigned channels = 0;
  switch (h.colour_type) {
  case 0: channels = 1; break;
  case 2: channels = 3; break;
  case 3: channels = 1; break;
  case 4: channels = 2; break;
  case 6: channels = 4; break;
  default: ADD_FAILURE() << "no such colour type"; return 0;
  }
  const u128 bits = channels * unsigned{h.bit_depth};
  // An empty sub-image has no rows and so no filter bytes, hence the early 0. Otherwise one pixel
  // of 1 bit takes 1 + (1 + 7) / 8 = 2 bytes, and a row of 100 RGBA pixels at depth 8 takes 401.
  auto filtered = [bits](u128 cols, u128 rows) -> u128 {
    if (cols == 0 || rows == 0)
      return 0;
    return rows * (1 + (cols * bits + 7) / 8);
  };
  if (h.interlace == 0)
    return filtered(h.width, h.height);

  struct Pass {
    unsigned x0, dx, y0, dy;
  };
  static const Pass adam7[7] = {{0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4},
                                {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}};
  // Counts the positions start, start + step and so on below size: 100 columns from 4 in steps of
  // 8 give (96 + 7) / 8 = 12. The comparison has to come first, because size - start is unsigned
  // and would wrap.
  auto samples = [](u128 size, unsigned start, unsigned step) -> u128 {
    return size > start ? (size - start + step - 1) / step : 0;
  };
  u128 total = 0;
  for (const Pass &p : adam7)
    total += filtered(samples(h.width, p.x0, p.dx), samples(h.height, p.y0, p.dy));
  return total;
}

// ---------------------------------------------------------------------------

TEST(ImageSize, ListedSizes) {
  struct Case {
    const char *name;
    Header header;
    u128 want;
  };
  // In the 8x8 case the passes give 2 + 2 + 3 + 6 + 10 + 20 + 36 = 79. For 3x2^19 pass 1 is empty
  // and the others give 1, 1, 2, 3, 4 and 8 times 2^17, hence 19. The interlaced 100x100 image has
  // 188 rows over its passes, so 188 filter bytes on top of 40000 pixel bytes.
  const Case cases[] = {
      {"1x1 grey 1 plain", {1, 1, 0, 1, 0}, 2},
      {"1x1 grey 1 interlaced", {1, 1, 0, 1, 1}, 2},
      {"8x8 grey 8 interlaced", {8, 8, 0, 8, 1}, 79},
      {"2x2 RGB 8 interlaced: passes 1-4 empty", {2, 2, 2, 8, 1}, 15},
      {"100x100 RGBA 8 plain", {100, 100, 6, 8, 0}, 40100},
      {"100x100 RGBA 8 interlaced", {100, 100, 6, 8, 1}, 40188},
      {"1x65536 grey 8: height's low half zero", {1, 65536, 0, 8, 0}, u128{1} << 17},
      {"3x2^19 grey 8 interlaced: 2^16 rows in pass 0", {3, 1U << 19, 0, 8, 1},
       19 * (u128{1} << 17)},
      {"largest plain at 64 bits per pixel", {MAX_DIM, MAX_DIM, 6, 16, 0},
       ((u128{MAX_DIM} * 64 + 7) / 8 + 1) * MAX_DIM},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Probe probe(c.header);
    ASSERT_EQ(checked_calc(&probe.file), 0);
    EXPECT_EQ(probe.file.image_digits, normal_count(c.want));
    EXPECT_TRUE(probe.size() == c.want) << hex128(probe.size()) << " != " << hex128(c.want);
  }
}

// 65536 rows of 2 bytes make 0x20000. Reading the digits one by one pins their order, and the low
// digit, though zero, must have been stored over the garbage.
TEST(ImageSize, ExactProductWhenFactorLowHalfIsZero) {
  Probe probe({1, 65536, 0, 8, 0});
  ASSERT_EQ(checked_calc(&probe.file), 0);
  ASSERT_EQ(probe.file.image_digits, 2);
  EXPECT_EQ(probe.file.image_bytes[0], 0x0000);
  EXPECT_EQ(probe.file.image_bytes[1], 0x0002);
}

TEST(ImageSize, MatchesPngRule) {
  struct Depths {
    std::uint8_t colour_type;
    std::vector<std::uint8_t> depths;
  };
  const Depths allowed[] = {
      {0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};

  std::vector<Header> headers;
  // The extremes go in first, four for each interlace value, so headers[0] and headers[4] are the
  // largest plain and interlaced images that the end of the test refers to.
  for (std::uint8_t interlace = 0; interlace <= 1; ++interlace) {
    headers.push_back({MAX_DIM, MAX_DIM, 6, 16, interlace});
    headers.push_back({MAX_DIM, MAX_DIM, 0, 1, interlace});
    headers.push_back({MAX_DIM, 1, 2, 16, interlace});
    headers.push_back({1, MAX_DIM, 3, 1, interlace});
  }
  std::mt19937_64 gen(0x1bd7'5eedULL);
  auto below = [&gen](std::uint64_t n) {
    return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(gen);
  };
  // Small sizes hit the empty Adam7 passes, powers of two the carries.
  auto dimension = [&below]() -> std::uint32_t {
    switch (below(4)) {
    case 0:
      return static_cast<std::uint32_t>(1 + below(40));
    // Yields 2^k - 1, 2^k or 2^k + 1 for k from 0 to 31. The signed 64-bit type holds both ends
    // until they are clamped: 2^0 - 1 = 0 becomes 1, and 2^31 + 1 becomes MAX_DIM.
    case 1: {
      const std::int64_t v =
          (std::int64_t{1} << below(32)) + static_cast<std::int64_t>(below(3)) - 1;
      return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 1, MAX_DIM));
    }
    case 2:
      return static_cast<std::uint32_t>(MAX_DIM - below(16));
    default:
      return static_cast<std::uint32_t>(1 + below(MAX_DIM));
    }
  };
  for (int i = 0; i < 20000; ++i) {
    // The depth is drawn from the list of the chosen colour type, so each random header is valid
    // and must not stop.
    const Depths &d = allowed[below(std::size(allowed))];
    const std::uint8_t depth = d.depths[below(d.depths.size())];
    headers.push_back({dimension(), dimension(), d.colour_type, depth,
                       static_cast<std::uint8_t>(below(2))});
  }

  for (const Header &h : headers) {
    SCOPED_TRACE(describe(h));
    Probe probe(h);
    ASSERT_EQ(checked_calc(&probe.file), 0);
    const u128 want = png_rule_size(h);
    ASSERT_EQ(probe.file.image_digits, normal_count(want));
    ASSERT_TRUE(probe.size() == want) << hex128(probe.size()) << " != " << hex128(want);
  }
  // The largest header needs all five digits, plain and interlaced.
  EXPECT_EQ(normal_count(png_rule_size(headers[0])), 5);
  EXPECT_EQ(normal_count(png_rule_size(headers[4])), 5);
}

// ---------------------------------------------------------------------------

std::string field(const char *message) {
  // A message takes one field of the report line, so its spaces appear there as underscores:
  // "IHDR: bit depth" becomes IHDR:_bit_depth.
  std::string s = message;
  std::replace(s.begin(), s.end(), ' ', '_');
  return s;
}

TEST(ImageSize, InvalidFieldsStopInCheckOrder) {
  struct Case {
    const char *name;
    Header header;
    const char *message;
  };
  // The rows with several bad fields pin the order: colour type before width, bit depth before
  // height, width before filter, height before compression, then compression, filter, interlace.
  // Reordering those checks changes the message and fails here.
  const Case cases[] = {
      {"colour type 1", {1, 1, 1, 8}, "IHDR: colour type"},
      {"colour type 5", {1, 1, 5, 8}, "IHDR: colour type"},
      {"colour type 7", {1, 1, 7, 8}, "IHDR: colour type"},
      {"colour type 255", {1, 1, 255, 8}, "IHDR: colour type"},
      {"palette at depth 16", {1, 1, 3, 16}, "IHDR: bit depth"},
      {"grey at depth 3", {1, 1, 0, 3}, "IHDR: bit depth"},
      {"RGB at depth 4", {1, 1, 2, 4}, "IHDR: bit depth"},
      {"grey-alpha at depth 1", {1, 1, 4, 1}, "IHDR: bit depth"},
      {"RGBA at depth 0", {1, 1, 6, 0}, "IHDR: bit depth"},
      {"width 0", {0, 1, 0, 8}, "IHDR: width"},
      {"width 2^31", {0x80000000, 1, 0, 8}, "IHDR: width"},
      {"width 2^32-1", {0xffffffff, 1, 0, 8}, "IHDR: width"},
      {"height 0", {1, 0, 0, 8}, "IHDR: height"},
      {"height 2^31", {1, 0x80000000, 0, 8}, "IHDR: height"},
      {"compression 1", {1, 1, 0, 8, 0, 1, 0}, "IHDR: compression method"},
      {"filter 1", {1, 1, 0, 8, 0, 0, 1}, "IHDR: filter method"},
      {"interlace 2", {1, 1, 0, 8, 2}, "IHDR: interlace method"},
      {"interlace 255", {1, 1, 0, 8, 255}, "IHDR: interlace method"},
      // Only the first bad field is reported.
      {"bad width and filter", {0, 1, 0, 8, 0, 0, 1}, "IHDR: width"},
      {"bad colour type and width", {0, 1, 1, 8}, "IHDR: colour type"},
      {"bad depth and height", {1, 0, 3, 16}, "IHDR: bit depth"},
      {"bad height and compression", {1, 0, 0, 8, 0, 1, 0}, "IHDR: height"},
      {"bad compression, filter and interlace", {1, 1, 0, 8, 2, 1, 1}, "IHDR: compression method"},
      {"bad filter and interlace", {1, 1, 0, 8, 2, 0, 1}, "IHDR: filter method"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Probe probe(c.header);
    ::testing::internal::CaptureStdout();
    const int kind = checked_calc(&probe.file);
    const std::string out = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(kind, KIND_INVALID);
    EXPECT_EQ(probe.file.status_code, FILE_ERROR);
    EXPECT_EQ(probe.file.image_digits, UNSET_DIGITS) << "size written for a bad header";
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_NE(out.find(" ERR 00 invalid "), std::string::npos) << out;
    const std::string tail = " " + field(c.message) + " ihdr.png\n";
    // The size comparison guards the subtraction, which would wrap if the output were shorter than
    // the tail.
    EXPECT_TRUE(out.size() >= tail.size() &&
                out.compare(out.size() - tail.size(), tail.size(), tail) == 0)
        << out;
  }
}

// Every colour type against every bit depth: exactly the fifteen PNG pairs
// pass, and a failure names the colour type unless the type itself is valid.
TEST(ImageSize, ColourTypeAndBitDepthPairs) {
  // Restates the PNG table apart from the code under test: 5 depths for grey, 4 for palette and 2
  // each for types 2, 4 and 6, which makes 15.
  auto allowed = [](unsigned ct, unsigned bd) {
    switch (ct) {
    case 0: return bd == 1 || bd == 2 || bd == 4 || bd == 8 || bd == 16;
    case 3: return bd == 1 || bd == 2 || bd == 4 || bd == 8;
    case 2: case 4: case 6: return bd == 8 || bd == 16;
    default: return false;
    }
  };
  std::vector<std::string> want;
  int passed = 0;
  ::testing::internal::CaptureStdout();
  for (unsigned ct = 0; ct < 256; ++ct) {
    for (unsigned bd = 0; bd < 256; ++bd) {
      // The 3x3 size and the defaulted methods are valid, so only the colour type or the bit depth
      // can be refused. A new Probe for each pair keeps the state left by one stop away from the
      // next.
      Probe probe({3, 3, static_cast<std::uint8_t>(ct), static_cast<std::uint8_t>(bd)});
      const int kind = checked_calc(&probe.file);
      if (kind == 0)
        ++passed;
      if (allowed(ct, bd) != (kind == 0))
        ADD_FAILURE() << "colour type " << ct << " bit depth " << bd << " kind " << kind;
      // Expected messages are collected in call order, so entry n belongs to output line n; 65536
      // - 15 = 65521 lines are due.
      if (!allowed(ct, bd))
        want.push_back(ct == 0 || ct == 2 || ct == 3 || ct == 4 || ct == 6 ? "IHDR:_bit_depth"
                                                                           : "IHDR:_colour_type");
    }
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(passed, 15);

  // The message is the seventh field of the ERR line.
  std::istringstream lines(out);
  std::string line;
  std::size_t n = 0;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    // Fields that a short line lacks stay empty, so such a line fails the comparison with f[6].
    std::string f[7];
    for (std::string &x : f)
      fields >> x;
    if (n < want.size() && f[6] != want[n]) {
      ADD_FAILURE() << "line " << n << ": " << line << " (want " << want[n] << ")";
      // One mismatch is enough, as a missing line would shift all later ones. n then stays below
      // want.size(), so the final count fails too.
      break;
    }
    ++n;
  }
  EXPECT_EQ(n, want.size());
}

} // namespace
