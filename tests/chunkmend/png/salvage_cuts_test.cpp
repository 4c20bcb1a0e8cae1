// --salvage at every length a small file can be cut to: from the second
// zlib header byte of the image data on, every cut gives a copy that libpng
// and zlib read at full size, with the data zlib finds in the cut file
// exactly kept and the rest zero; before it, the file gets what it gets
// without the option. The program runs in this process, on files in memory.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/program.h"
#include "in_process.h"
#include "support/case_name.h"
#include "support/png_builder.h"
#include "support/run_program.h"

namespace {

using fixture::operator<<;

using fixture::Bytes;

using in_process::Outcome;
using in_process::Runner;

// The IDAT data in the first `cut` bytes of a well-formed file, and where
// the first IDAT chunk's data begins.
Bytes idat_bytes(const Bytes &png, std::size_t cut, std::size_t *first_data) {
  Bytes z;
  *first_data = 0;
  for (const fixture::ChunkView &c : fixture::parse_chunks(png)) {
    if (c.type != "IDAT") continue;
    const std::size_t data = c.offset + 8;
    if (*first_data == 0) *first_data = data;
    if (data >= cut) break;
    const std::size_t end = std::min<std::size_t>(cut, data + c.length);
    z.insert(z.end(), png.begin() + static_cast<long>(data), png.begin() + static_cast<long>(end));
  }
  return z;
}

Bytes all_idat(const Bytes &png) {
  std::size_t first;
  return idat_bytes(png, png.size(), &first);
}

struct File {
  const char *name;
  fixture::ImageSpec shape;
  int level;
};

fixture::ImageSpec picture(std::uint32_t w, std::uint32_t h, int depth, int colour, int interlace,
                        std::vector<std::uint32_t> split, bool texts) {
  fixture::ImageSpec s;
  s.width = w;
  s.height = h;
  s.bit_depth = depth;
  s.colour_type = colour;
  s.interlace = interlace;
  s.idat_sizes = std::move(split);
  if (texts) {
    s.before_idat = {fixture::chunk("tEXt", fixture::text(std::string("a\0b", 3)))};
    s.after_idat = {fixture::chunk("tEXt", fixture::text(std::string("c\0d", 3)))};
  }
  return s;
}

const File files[] = {
    {"grey8_texts", picture(12, 10, 8, 0, 0, {}, true), 6},
    {"rgb8_adam7_split", picture(10, 9, 8, 2, 1, {40, 40, 40}, false), 9},
    {"grey_alpha16_stored_split", picture(6, 5, 16, 4, 0, {30, 50}, true), 0},
};

class SalvageEveryCut : public ::testing::TestWithParam<File> {};

TEST_P(SalvageEveryCut, IsSalvagedFromTheSecondHeaderByteOn) {
  const File f = GetParam();
  fixture::ImageSpec s = f.shape;
  s.level = f.level;
  const Bytes good = fixture::make_png(s);
  const Bytes raw = fixture::zlib_inflate(all_idat(good));
  Runner runner;
  for (std::size_t cut = 8; cut < good.size(); ++cut) {
    SCOPED_TRACE("cut to " + std::to_string(cut) + " of " + std::to_string(good.size()) + " bytes");
    const Bytes input(good.begin(), good.begin() + static_cast<long>(cut));
    std::size_t first_data;
    const Bytes kept = fixture::zlib_inflate_prefix(idat_bytes(good, cut, &first_data));
    const Outcome o = runner.run_with(input, "--salvage");
    if (cut < first_data + 2) {
      const Outcome plain = runner.run_with(input, nullptr);
      EXPECT_EQ(o.status, plain.status);
      EXPECT_NE(o.status & 0x10, 0);
      EXPECT_FALSE(o.has_copy);
      continue;
    }
    EXPECT_EQ(o.status & 0x18, 0x08);
    ASSERT_TRUE(o.has_copy);
    ASSERT_TRUE(fixture::decodes(o.copy));
    Bytes copy_raw;
    ASSERT_NO_THROW(copy_raw = fixture::zlib_inflate(all_idat(o.copy)));
    ASSERT_EQ(copy_raw.size(), raw.size());
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), copy_raw.begin()));
    EXPECT_TRUE(std::all_of(copy_raw.begin() + static_cast<long>(kept.size()), copy_raw.end(),
                            [](std::uint8_t b) { return b == 0; }));
    if (kept.size() == raw.size()) {
      // The image data is whole: only the trailer and chunks cut after it go.
      EXPECT_TRUE(std::equal(o.copy.begin(), o.copy.end() - 12, good.begin()));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, SalvageEveryCut, ::testing::ValuesIn(files),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
