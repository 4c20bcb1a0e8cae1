// --json: one object per file on standard output, in command-line order with
// -j too, valid against the schema in docs/, its names mapping back to the
// files whatever bytes they hold.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chunkmend/cli/samples.h"
#include "support/run_program.h"

namespace {

using fixture::Bytes;
using fixture::RunResult;
using fixture::TempDir;
using samples::lines_of;

const std::string SCHEMA = std::string(DOCS_DIR) + "/json-schema.json";
const std::string VALIDATE = std::string(SUPPORT_DIR) + "/validate_json.py";

// The names the validator read back from each object, as Python's repr of
// their bytes; the run fails the test when a line is not a valid object.
std::vector<std::string> validated_names(const std::string &lines) {
  Bytes input(lines.begin(), lines.end());
  fixture::RunOptions options;
  options.input = &input;
  RunResult v = fixture::run_program("/usr/bin/env", {"python3", VALIDATE, SCHEMA}, options);
  EXPECT_EQ(v.status, 0) << v.err;
  return lines_of(v.out);
}

std::string jq(const std::string &filter, const std::string &lines) {
  Bytes input(lines.begin(), lines.end());
  fixture::RunOptions options;
  options.input = &input;
  RunResult r = fixture::run_program("/usr/bin/env", {"jq", "-r", filter}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// A tEXt chunk with one data bit flipped under the CRC of the sound data.
Bytes flipped_text_bit() {
  fixture::ImageSpec spec;
  Bytes data = samples::text_data();
  const std::uint32_t crc = fixture::chunk_crc("tEXt", data);
  data[3] = static_cast<std::uint8_t>(data[3] ^ 0x10);
  spec.before_idat.push_back(fixture::chunk_raw(static_cast<std::uint32_t>(data.size()), "tEXt", data, crc));
  return fixture::make_png(spec);
}

// Names a script cannot take apart from lines: spaces, a newline, a
// backslash, a leading dash, bytes that are not UTF-8.
const std::vector<std::string> kOddNames = {"my photo.png", "line\nbreak.png", "back\\012slash.png", "-dash.png",
                                            std::string("latin1-\xe9t\xe9.png"), "caf\xc3\xa9.png"};

TEST(CliJson, OneValidObjectPerFileInOrderWithAndWithoutJobs) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("t").c_str(), 0755), 0);
  std::vector<std::string> names;
  for (const std::string &n : samples::entries(EXAMPLES_DIR))
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".png") == 0) {
      dir.write("t/" + n, fixture::read_file(std::string(EXAMPLES_DIR) + "/" + n));
      names.push_back("t/" + n);
    }
  for (const std::string &n : kOddNames) {
    dir.write("t/" + n, samples::bad_crc_text());
    names.push_back("t/" + n);
  }
  dir.write("t/flipped.png", flipped_text_bit());
  names.push_back("t/flipped.png");
  names.push_back("t/missing.png");

  std::vector<std::string> args = {"--json", "-e", "-w", "--"};
  args.insert(args.end(), names.begin(), names.end());
  fixture::RunOptions options;
  options.cwd = dir.path();
  RunResult one = fixture::run_chunkmend(args, options);
  args.insert(args.begin(), "-j3");
  RunResult jobs = fixture::run_chunkmend(args, options);
  EXPECT_EQ(jobs.out, one.out) << "the same objects in the same order";
  EXPECT_EQ(jobs.err, one.err);
  EXPECT_EQ(jobs.status, one.status);

  std::vector<std::string> expected;
  for (const std::string &n : names) {
    std::string repr = "b'";
    for (char byte : n) {
      static const char hex[] = "0123456789abcdef";
      const auto c = static_cast<unsigned char>(byte);
      if (c == '\\') repr += "\\\\";
      else if (c == '\n') repr += "\\n";
      else if (c < 0x20 || c >= 0x7f) repr += std::string("\\x") + hex[c >> 4] + hex[c & 15];
      else repr += static_cast<char>(c);
    }
    expected.push_back(repr + "'");
  }
  EXPECT_EQ(validated_names(one.out), expected);

  // What a script asks with one filter each.
  EXPECT_EQ(jq("select(.status >= 16) | .file", one.out), "t/truncated.png\nt/missing.png\n");
  EXPECT_EQ(jq("select(.file == \"t/missing.png\") | .read_error", one.out), "No such file or directory\n");
  EXPECT_EQ(jq("select(.file == \"t/truncated.png\") | .err | [.chunk, .code, .message] | join(\" \")", one.out),
            "IDAT read damaged PNG stream\n");
  EXPECT_EQ(jq("select(.file == \"t/too-far-back.png\") | .findings[] | [.what, .why, .window_bits_from, "
               ".window_bits_to] | map(tostring) | join(\" \")",
               one.out),
            "header TFB 10 12\n");
  EXPECT_EQ(jq("select(.file == \"t/bad-length.png\") | .findings[] | \"\\(.what) \\(.chunk) \\(.from) \\(.to)\"",
               one.out),
            "length tEXt 32 29\n");
  EXPECT_EQ(jq("select(.file == \"t/flipped.png\") | .findings[] | \"\\(.what) \\(.chunk) \\(.byte) \\(.bit)\"",
               one.out),
            "bit_restored tEXt 44 4\n");
  EXPECT_EQ(jq("select(.file == \"t/damaged-ztxt.png\") | .streams[0] | \"\\(.reason) \\(.zlib_rc) \\(.message)\"",
               one.out),
            "SKP Z_BUF_ERROR [truncated]\n");
  EXPECT_EQ(jq("select(.file == \"t/bad-crc.png\") | \"\\(.status_bits) \\(.kinds) \\(.messages[0].text) "
               "\\(.image.width)x\\(.image.height)\"",
               one.out),
            "[\"crc_error\"] [\"crc\"] bad CRC 32x24\n");
  EXPECT_EQ(jq("select(.file_hex) | .file_hex", one.out), "742f6c6174696e312de974e92e706e67\n");
}

// The offset of the length field of the `nth` chunk of `type`, read from the
// sound file before it is damaged in place.
std::size_t chunk_offset(const Bytes &png, const std::string &type, int nth = 0) {
  for (const fixture::ChunkView &c : fixture::parse_chunks(png))
    if (c.type == type && nth-- == 0) return c.offset;
  ADD_FAILURE() << "no such chunk: " << type;
  return 0;
}

void put_be32(Bytes &png, std::size_t at, std::uint32_t v) {
  for (unsigned i = 0; i < 4; ++i) png[at + i] = static_cast<std::uint8_t>(v >> (24U - 8U * i));
}

// Damage away from the first chunk after IHDR, in a stream split over
// chunks, so that each finding's offset names its own chunk.
TEST(CliJson, EachFindingHasItsChunksOffset) {
  const Bytes gama = fixture::chunk("gAMA", fixture::be32(45455));
  fixture::ImageSpec spec;
  spec.width = 64;
  spec.height = 64;
  spec.idat_sizes = {300, 300};
  spec.before_idat = {gama, fixture::chunk("tEXt", samples::text_data())};
  const Bytes sound = fixture::make_png(spec);
  const std::size_t text_at = chunk_offset(sound, "tEXt");
  const std::size_t idat2_at = chunk_offset(sound, "IDAT", 1);
  const std::uint32_t text_length = fixture::get_be32(sound, text_at);

  // The stream of too-far-back.png, its header in the first of two IDAT chunks.
  const std::vector<fixture::ChunkView> tfb =
      fixture::parse_chunks(fixture::read_file(std::string(EXAMPLES_DIR) + "/too-far-back.png"));
  Bytes stream;
  for (const fixture::ChunkView &c : tfb)
    if (c.type == "IDAT") stream = fixture::concat({stream, c.data});
  const Bytes far_back = fixture::concat({fixture::signature(), fixture::chunk("IHDR", tfb.at(0).data), gama,
                                          fixture::idat_chunks(stream, {700}), fixture::iend()});

  struct Case {
    const char *name;
    Bytes png;
    std::string expected; // what, chunk, offset
  };
  std::vector<Case> cases;
  {
    Bytes png = sound;
    png[text_at + 8 + text_length] ^= 0xff; // the CRC's first byte, no single bit
    cases.push_back({"crc.png", png, "new_crc tEXt " + std::to_string(text_at)});
  }
  {
    Bytes png = sound;
    put_be32(png, text_at, text_length + 3);
    cases.push_back({"length.png", png, "length tEXt " + std::to_string(text_at)});
  }
  {
    Bytes png = sound;
    const std::uint32_t length = fixture::get_be32(sound, idat2_at);
    png[idat2_at + 8 + length] ^= 0xff;
    cases.push_back({"idat-crc.png", png, "new_crc IDAT " + std::to_string(idat2_at)});
  }
  {
    Bytes png = sound;
    png[idat2_at + 8 + 100] ^= 0x04; // a data bit under the sound CRC
    cases.push_back({"idat-bit.png", png, "bit_restored IDAT " + std::to_string(idat2_at)});
  }
  cases.push_back({"far-back.png", far_back, "header IDAT " + std::to_string(chunk_offset(far_back, "IDAT"))});

  TempDir dir;
  fixture::RunOptions options;
  options.cwd = dir.path();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    dir.write(c.name, c.png);
    RunResult r = fixture::run_chunkmend({"--json", c.name}, options);
    EXPECT_EQ(validated_names(r.out), std::vector<std::string>{std::string("b'") + c.name + "'"});
    EXPECT_EQ(jq(".findings[] | \"\\(.what) \\(.chunk) \\(.offset)\"", r.out), c.expected + "\n");
  }
}

// A byte changed in a small chunk: put back, with what differed.
TEST(CliJson, ARestoredByteIsAFinding) {
  TempDir dir;
  fixture::ImageSpec spec;
  Bytes data = samples::text_data();
  const std::uint32_t crc = fixture::chunk_crc("tEXt", data);
  data[3] = static_cast<std::uint8_t>(data[3] ^ 0x5a);
  spec.before_idat.push_back(fixture::chunk_raw(static_cast<std::uint32_t>(data.size()), "tEXt", data, crc));
  dir.write("byte.png", fixture::make_png(spec));
  fixture::RunOptions options;
  options.cwd = dir.path();
  RunResult r = fixture::run_chunkmend({"--json", "byte.png"}, options);
  EXPECT_EQ(r.status, 0x02) << r.err;
  EXPECT_EQ(validated_names(r.out), std::vector<std::string>{"b'byte.png'"});
  EXPECT_EQ(jq(".findings[] | \"\\(.what) \\(.chunk) \\(.byte) \\(.mask)\"", r.out), "byte_restored tEXt 44 90\n");
}

// A copy written, one not, and one refused: no ERR or result line.
TEST(CliJson, SaysWhetherTheCopyWasWritten) {
  TempDir dir;
  dir.write("a.png", samples::bad_crc_text());
  dir.write("b.png", samples::first_bytes(samples::clean_png(), 60));
  fixture::RunOptions options;
  options.cwd = dir.path();
  RunResult r = fixture::run_chunkmend(
      {"--json", "--results", "--out=fixed.png", "a.png", "--out=b-fixed.png", "b.png", "--prefix=" + std::string(1100, 'p'), "a.png"},
      options);
  EXPECT_EQ(r.status, 0x3e) << r.err;
  EXPECT_EQ(validated_names(r.out).size(), 3U);
  EXPECT_EQ(jq("[.out[0:9], .written, .status] | map(tostring) | join(\" \")", r.out),
            "fixed.png true 2\nb-fixed.p false 28\nnull false 32\n");
  EXPECT_EQ(jq("select(.status == 32) | .messages[0].text", r.out), "not read: its output name was refused\n");
  EXPECT_TRUE(fixture::decodes(fixture::read_file(dir.file("fixed.png"))));
  EXPECT_FALSE(fixture::file_exists(dir.file("b-fixed.png")));
}

// --salvage: how many rows were kept, or that only the trailer was made up;
// an IDAT chunk after the completed image data is dropped.
TEST(CliJson, SalvageSaysWhatWasKept) {
  TempDir dir;
  dir.write("cut.png", fixture::read_file(std::string(EXAMPLES_DIR) + "/truncated.png"));
  const Bytes clean = samples::clean_png();
  dir.write("trailer.png", samples::first_bytes(clean, clean.size() - 6));
  const fixture::ImageSpec spec;
  Bytes broken = fixture::image_stream(spec);
  broken[2] = 0x07;  // a final block of the reserved type
  dir.write("late.png", fixture::wrap_png(spec, fixture::concat({fixture::chunk("IDAT", broken),
                                                                 fixture::chunk("tEXt", samples::text_data()),
                                                                 fixture::chunk("IDAT", fixture::image_stream(spec))})));
  fixture::RunOptions options;
  options.cwd = dir.path();
  RunResult r = fixture::run_chunkmend(
      {"--json", "--salvage", "--suffix=.out", "cut.png", "trailer.png", "late.png"}, options);
  EXPECT_EQ(r.status, 0x0c) << r.err;
  EXPECT_EQ(validated_names(r.out), (std::vector<std::string>{"b'cut.png'", "b'trailer.png'", "b'late.png'"}));
  EXPECT_EQ(jq(".findings[] | select(.what == \"salvaged\") | [.why, .rows, .height] | map(tostring) | join(\" \")",
               r.out),
            "image_data 23 24\ntrailer null null\nimage_data 0 8\n");
  EXPECT_EQ(jq("[.written, .counts.salvaged, (.kinds | index(\"salvaged\") != null)] | map(tostring) | join(\" \")",
               r.out),
            "true 1 true\ntrue 1 true\ntrue 1 true\n");
  EXPECT_EQ(jq("[.findings[] | select(.what == \"dropped\") | .chunk + \" \" + .why] | join(\",\")", r.out),
            "\n\nIDAT after_salvage\n");
}

// A folder that cannot be read gets an object of its own, before the files'
// objects, as its message comes before theirs.
TEST(CliJson, AFolderThatCannotBeReadHasAnObject) {
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0) << "readable for the other user";
  for (const char *d : {"t", "t/locked"}) ASSERT_EQ(mkdir(dir.file(d).c_str(), 0755), 0);
  dir.write("t/a.png", samples::clean_png());
  ASSERT_EQ(chmod(dir.file("t/locked").c_str(), 0), 0);
  fixture::RunOptions options;
  options.cwd = dir.path();
  options.run_as = geteuid() == 0 ? 65534 : -1; // root reads any folder
  for (const char *jobs : {"-j1", "-j3"}) {
    RunResult r = fixture::run_chunkmend({"--json", "-r", jobs, "t"}, options);
    EXPECT_EQ(r.status, 0x10) << jobs;
    EXPECT_EQ(validated_names(r.out), (std::vector<std::string>{"b't/locked'", "b't/a.png'"})) << jobs;
    EXPECT_EQ(jq(".status_bits[0] + \" \" + (.messages[0].text // \"-\")", r.out),
              "file_error " + std::string(std::strerror(EACCES)) + "\n -\n")
        << jobs;
  }
  ASSERT_EQ(chmod(dir.file("t/locked").c_str(), 0755), 0);
}

} // namespace
