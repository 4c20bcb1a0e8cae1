// Clean images of every colour type, bit depth and interlace method pass
// untouched: one "OK " line each, exit code 0, the output equal to the input
// up to the end of IEND.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/png_builder.h"
#include "zstream.h"

namespace {

using fixture::Bytes;
using fixture::ImageSpec;
using namespace zfix;

struct Format {
  int colour_type;
  int bit_depth;
};
const Format kFormats[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                           {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};

struct Size {
  std::uint32_t width, height;
};
// 1x1 and 3x2 leave Adam7 passes empty; 37x29 splits rows at odd bit offsets.
const Size kSizes[] = {{1, 1}, {3, 2}, {37, 29}, {130, 9}};

TEST(ZcheckCorpus, CleanImagesPassUnchanged) {
  fixture::TempDir dir;
  std::vector<std::string> args = {"--suffix=.out"};
  std::vector<std::string> expected;
  std::vector<Bytes> inputs;
  int n = 0;
  for (const Format &f : kFormats) {
    for (int interlace : {0, 1}) {
      for (const Size &s : kSizes) {
        ImageSpec spec;
        spec.width = s.width;
        spec.height = s.height;
        spec.colour_type = f.colour_type;
        spec.bit_depth = f.bit_depth;
        spec.interlace = interlace;
        spec.seed = static_cast<std::uint32_t>(++n);
        spec.level = n % 10;
        const Bytes stream = fixture::image_stream(spec);
        // Empty chunks only inside the stream: after its end they are cut.
        if (n % 3 == 0 && stream.size() > 18) spec.idat_sizes = {1, 0, 17};
        Bytes png = fixture::make_png(spec);
        std::string error;
        ASSERT_TRUE(fixture::decodes(png, nullptr, &error)) << error;
        // Bytes after IEND are not part of the image.
        if (n % 4 == 0) png.insert(png.end(), {0x00, 0x01, 0x02});

        const std::string name = "c" + std::to_string(f.colour_type) + "d" +
                                 std::to_string(f.bit_depth) + "i" + std::to_string(interlace) +
                                 "-" + std::to_string(s.width) + "x" + std::to_string(s.height) +
                                 ".png";
        dir.write(name, png);
        args.push_back(name);
        inputs.push_back(png);
        expected.push_back(ok_line(
            "IDAT", "OK ", flevel_word(stream[1]), 15, 15, stream.size(),
            fixture::image_data_size(s.width, s.height, f.bit_depth, f.colour_type, interlace),
            name));
      }
    }
  }
  fixture::RunOptions options;
  options.cwd = dir.path();
  const fixture::RunResult r = fixture::run_chunkmend(args, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out_lines(), expected);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string &name = args[i + 1];
    SCOPED_TRACE(name);
    ASSERT_TRUE(fixture::file_exists(dir.file(name + ".out")));
    EXPECT_EQ(fixture::read_file(dir.file(name + ".out")), fixture::through_iend(inputs[i]));
  }
}

} // namespace
