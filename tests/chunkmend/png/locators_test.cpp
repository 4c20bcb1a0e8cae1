// zTXt, iCCP and iTXt: where their zlib data starts, which ones are too short
// to hold any, and what happens to the chunk after its stream is checked.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "support/png_builder.h"
#include "chunkmend/zcheck/zstream.h"

namespace {

using fixture::Bytes;
using fixture::ImageSpec;
using namespace zfix;

// Takes int values so that characters and numbers can stand in one list, as in {'k', 0, 1, 0}.
// Each must fit in a byte, since the cast drops higher bits.
Bytes bytes(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

// n must not exceed b.size(), because the end iterator is formed directly from it.
Bytes prefix(const Bytes &b, std::size_t n) {
  return Bytes(b.begin(), b.begin() + static_cast<long>(n));
}

// One chunk to put through the program and what it should leave behind. A dropped chunk has empty
// out_data. Cases where the chunk is repaired or trimmed start from kept() and then replace
// out_data, and status where it is not 0.
struct Case {
  std::string name;
  std::string type;
  Bytes data;
  bool kept;
  Bytes out_data;   // the chunk's data in the output when kept
  std::string line; // the summary line, empty when none
  int status;
  std::string message; // expected once on standard error (with -e), or empty
};

// The chunk kept exactly as it came in.
Case kept(std::string name, std::string type, Bytes data, std::string line,
          std::string message = "") {
  // The copy has to be taken before data is moved into the case below.
  Bytes out = data;
  return Case{
      std::move(name),   std::move(type), std::move(data), true, std::move(out), std::move(line), 0,
      std::move(message)};
}

// The status is a parameter because dropping a chunk does not by itself change the exit status: a
// bad Adler-32 leaves 0, while a reference too far back gives 0x01.
Case dropped(std::string name, std::string type, Bytes data, std::string line, int status,
             std::string message) {
  return Case{std::move(name), std::move(type), std::move(data),   false, {},
              std::move(line), status,          std::move(message)};
}

// Builds the table that two of the tests run through. Expected byte counts for broken streams come
// from zlib_trace on the same bytes and not from fixed numbers, so they agree with the zlib in
// use.
std::vector<Case> cases() {
  const Bytes text = fixture::text(
      "A quick brown fox jumps over the lazy dog; a quick brown fox jumps over the lazy dog.");
  const Bytes z = fixture::zlib_compress(text, 9, 15);
  const std::string fz = flevel_word(z[1]);
  // The line for z undamaged: declared window and final window both 15, all of z consumed and the
  // whole text produced.
  const auto ok = [&](const std::string &type) {
    return ok_line(type, "OK ", fz, 15, 15, z.size(), text.size());
  };
  // In zTXt and iCCP a keyword, its zero and a method byte come before the stream. iTXt has a
  // compression flag between the zero and the method byte, set to 1 here, and two more
  // zero-terminated tags after it.
  const Bytes zt = fixture::concat({fixture::text("Comment"), bytes({0, 0})});
  const Bytes it = fixture::concat({fixture::text("Title"), bytes({0, 1, 0})});
  const Bytes icc = fixture::concat({fixture::text("ICC profile"), bytes({0, 0})});

  Bytes bad_check = z;
  bad_check.back() ^= 0x01; // Adler-32
  const Trace bad = zlib_trace(bad_check);
  const std::string bad_line_z =
      skp_line("zTXt", fz, 15, "Z_DATA_ERROR", bad.consumed, "incorrect_data_check");

  // Three of the four Adler-32 bytes are cut off, so the deflate data is complete but the stream
  // never reaches its end.
  const Bytes truncated = prefix(z, z.size() - 3);
  // An empty text takes 2 header bytes, 2 bytes of deflate data and 4 of Adler-32. The length
  // cases below count on this being 8.
  const Bytes empty8 = fixture::zlib_compress({}, 6, 15);
  EXPECT_EQ(empty8.size(), 8U);

  // Needs 10 bits, declares 8: the last trial, with 9 bits, fails.
  const KnownWindow k10 = known_window(10, 8);
  // When the search ends on a failing trial, the summary line carries the consumed and produced
  // counts of that trial and not those of the window that worked. This trace supplies them.
  const Trace k10_at9 = zlib_trace(with_window(k10.stream, 9));
  // Needs 11 bits, declares 15, wrong FCHECK: the last trial, 11, succeeds.
  const KnownWindow k11 = known_window(11, 15, 1);
  Bytes k11_bad = k11.stream;
  // This bit lies in FCHECK, the low five bits of the second header byte. The level and the window
  // stay as they were, but the two header bytes are no longer a multiple of 31.
  k11_bad[1] ^= 0x02;
  // Needs 9, declares 15, wrong FCHECK: the last trial, 8, fails.
  const KnownWindow k9 = known_window(9, 15, 3);
  Bytes k9_bad = k9.stream;
  k9_bad[1] ^= 0x04;
  const Trace k9_at8 = zlib_trace(with_window(k9_bad, 8));

  // A reference before the start of the output: no window cures it.
  std::vector<Token> tokens;
  // Only two bytes are out when the copy of 4 bytes from 9 back comes, so it reaches 7 bytes
  // before the start. The literals go on at 2 + 4 = 6, where the text would continue after the
  // copy.
  add_literals(tokens, text, 0, 2);
  tokens.push_back(Token{0, 4, 9});
  add_literals(tokens, text, 6, text.size());
  const Bytes hopeless = zlib_wrap(deflate_fixed(tokens), text, 12);
  // The stream declares 12 bits, but the expected count is that of the trial at 15, the largest
  // window zlib has.
  const Trace hopeless_at15 = zlib_trace(with_window(hopeless, 15));
  EXPECT_EQ(hopeless_at15.msg, "invalid distance too far back");

  Bytes wide = z;
  // The header stores 17 bits as 17 - 8 = 9, above the 7 that zlib accepts in this field, so the
  // stream is refused at its header.
  fixture::set_window(wide, 17);
  const Trace wide_trace = zlib_trace(wide);

  std::vector<Case> c;
  c.push_back(kept("zTXt checked", "zTXt", fixture::concat({zt, z}), ok("zTXt")));
  {
    // The chunk stays but now ends where its stream ends: xyz is cut from the output, reported on
    // standard error and not counted in the summary line.
    Case t = kept("zTXt with bytes after its stream", "zTXt",
                  fixture::concat({zt, z, fixture::text("xyz")}), ok("zTXt"),
                  "in.png: zTXt: extra compressed data");
    t.out_data = fixture::concat({zt, z});
    c.push_back(t);
  }
  c.push_back(dropped("zTXt with a bad Adler-32", "zTXt", fixture::concat({zt, bad_check}),
                      bad_line_z, 0,
                      "in.png: zTXt: zlib error: -3 (Z_DATA_ERROR) (incorrect data check)"));
  c.push_back(dropped("zTXt truncated", "zTXt", fixture::concat({zt, truncated}),
                      skp_line("zTXt", fz, 15, "Z_BUF_ERROR", truncated.size(), "[truncated]"), 0,
                      "in.png: zTXt: zlib error: -5 (Z_BUF_ERROR) ([truncated])"));
  // The keyword's zero, the method byte and at least 7 stream bytes make 9 the shortest length
  // that gets checked. Each shorter prefix of this valid 10-byte chunk is dropped without a
  // summary line.
  for (std::size_t n = 0; n <= 8; ++n)
    c.push_back(dropped("zTXt of length " + std::to_string(n), "zTXt",
                        prefix(fixture::concat({bytes({0, 0}), empty8}), n), "", 0,
                        "in.png: zTXt: too short"));
  c.push_back(dropped("zTXt without a zero byte", "zTXt", fixture::text("KeywordKeywordKeyword"),
                      "", 0, "in.png: zTXt: too short"));
  // After 12 keyword bytes come the zero, the method byte and 6 stream bytes. The zero is the
  // first of the last 8 bytes, one place too late to leave 7 for the stream.
  c.push_back(dropped("zTXt keyword ending in the last 8 bytes", "zTXt",
                      fixture::concat({fixture::text("abcdefghijkl"), bytes({0, 0}), prefix(z, 6)}),
                      "", 0, "in.png: zTXt: too short"));
  // The smallest zlib stream is 8 bytes: 7 can only be truncated.
  c.push_back(dropped("zTXt of length 9 is checked", "zTXt",
                      fixture::concat({bytes({0, 0}), prefix(empty8, 7)}),
                      skp_line("zTXt", flevel_word(empty8[1]), 15, "Z_BUF_ERROR", 7, "[truncated]"),
                      0, "in.png: zTXt: zlib error: -5 (Z_BUF_ERROR) ([truncated])"));
  // The two leading bytes are the zero of an empty keyword and method 0, so the stream fills the
  // other 8 bytes and produces nothing.
  c.push_back(kept("zTXt of length 10 holds an empty text", "zTXt",
                   fixture::concat({bytes({0, 0}), empty8}),
                   ok_line("zTXt", "OK ", flevel_word(empty8[1]), 15, 15, 8, 0)));
  // The method byte is stepped over to reach the stream, and its value goes to the output as it
  // came.
  c.push_back(kept("zTXt compression method 1 is not examined", "zTXt",
                   fixture::concat({fixture::text("Comment"), bytes({0, 1}), z}), ok("zTXt")));
  // PNG allows a keyword of at most 79 bytes, but the search for the zero goes further and the
  // chunk is kept.
  c.push_back(kept("zTXt keyword of 100 bytes", "zTXt",
                   fixture::concat({Bytes(100, 'K'), bytes({0, 0}), z}), ok("zTXt")));
  {
    // Bytes after the stream are found by the first pass that decodes, not the first pass.
    Case t = kept("zTXt too far back repaired after its keyword", "zTXt",
                  fixture::concat({zt, k10.stream, fixture::text("tail")}),
                  ok_line("zTXt", "TFB", "default", 8, 10, k10_at9.consumed, k10_at9.produced),
                  "in.png: zTXt: extra compressed data");
    // Both changes must show: the tail is gone and the header declares 10 bits, while the keyword
    // before it is untouched.
    t.out_data = fixture::concat({zt, with_window(k10.stream, 10)});
    // A reference too far back sets this status even when the repair succeeds; the header check
    // repairs below leave it at 0.
    t.status = 0x01;
    c.push_back(t);
  }
  c.push_back(
      dropped("zTXt too far back at 15", "zTXt", fixture::concat({zt, hopeless}),
              skp_line("zTXt", "default", 12, "Z_DATA_ERROR", hopeless_at15.consumed,
                       "invalid_distance_too_far_back"),
              0x01, "in.png: zTXt: zlib error: -3 (Z_DATA_ERROR) (invalid distance too far back)"));
  c.push_back(
      dropped("zTXt declaring 17 bits", "zTXt", fixture::concat({zt, wide}),
              skp_line("zTXt", fz, 17, "Z_DATA_ERROR", wide_trace.consumed, "invalid_window_size"),
              0, "in.png: zTXt: zlib error: -3 (Z_DATA_ERROR) (invalid window size)"));
  {
    // The last trial, at 11 bits, succeeds, so the counts cover the whole stream.
    Case t =
        kept("zTXt check value repaired after its keyword", "zTXt", fixture::concat({zt, k11_bad}),
             ok_line("zTXt", "CHK", "stdfast", 15, 11, k11_bad.size(), k11.raw.size()),
             "in.png: zTXt: zlib header check value wrong: header rewritten, window bits 15 to 11");
    t.out_data = fixture::concat({zt, with_window(k11_bad, 11)});
    c.push_back(t);
  }

  c.push_back(kept("iCCP checked", "iCCP", fixture::concat({icc, z}), ok("iCCP")));
  // The first 8 bytes are "ICC prof", which holds no zero.
  c.push_back(dropped("iCCP of length 8", "iCCP", prefix(fixture::concat({icc, z}), 8), "", 0,
                      "in.png: iCCP: too short"));
  c.push_back(
      dropped("iCCP with a bad Adler-32", "iCCP", fixture::concat({icc, bad_check}),
              skp_line("iCCP", fz, 15, "Z_DATA_ERROR", bad.consumed, "incorrect_data_check"), 0,
              "in.png: iCCP: zlib error: -3 (Z_DATA_ERROR) (incorrect data check)"));

  // The first three zeros end the keyword and give flag and method 0; the next two end an empty
  // language tag and an empty translated keyword. With flag 0 the text is not treated as a stream,
  // so no summary line is due.
  const Bytes plain =
      fixture::concat({fixture::text("Title"), bytes({0, 0, 0}), bytes({0, 0}), text});
  c.push_back(kept("iTXt uncompressed is not checked", "iTXt", plain, ""));
  // Even when its text would be a broken stream.
  c.push_back(kept("iTXt uncompressed with stream-like text", "iTXt",
                   fixture::concat({fixture::text("Title"), bytes({0, 0, 0, 0, 0}), bad_check}),
                   ""));
  // Four bytes after the keyword's zero are the least an iTXt needs: flag, method and the zeros of
  // two empty tags. The next case has three.
  c.push_back(kept("iTXt uncompressed, keyword ending 4 before the end", "iTXt",
                   bytes({'k', 0, 0, 0, 0, 0}), ""));
  c.push_back(dropped("iTXt keyword ending 3 before the end", "iTXt", bytes({'k', 0, 0, 0, 0}), "",
                      0, "in.png: invalid iTXt chunk length"));
  c.push_back(kept("iTXt compressed, empty tags", "iTXt", fixture::concat({it, bytes({0, 0}), z}),
                   ok("iTXt")));
  c.push_back(kept(
      "iTXt compressed with language and translation", "iTXt",
      fixture::concat({it, fixture::text("en"), bytes({0}), fixture::text("Titel"), bytes({0}), z}),
      ok("iTXt")));
  {
    // The stream starts at offset 6 + 2 + 6 + 6 = 20, and the repaired header has to be written
    // there.
    const Bytes head = fixture::concat(
        {it, fixture::text("de-CH"), bytes({0}), fixture::text("Titel"), bytes({0})});
    // The header gets 9 bits, but the counts are those of the failing trial at 8, which came last.
    Case t =
        kept("iTXt check value repaired after its tags", "iTXt", fixture::concat({head, k9_bad}),
             ok_line("iTXt", "CHK", "maximum", 15, 9, k9_at8.consumed, k9_at8.produced),
             "in.png: iTXt: zlib header check value wrong: header rewritten, window bits 15 to 9");
    t.out_data = fixture::concat({head, with_window(k9_bad, 9)});
    c.push_back(t);
  }
  c.push_back(
      dropped("iTXt compressed with a bad Adler-32", "iTXt",
              fixture::concat({it, bytes({0, 0}), bad_check}),
              skp_line("iTXt", fz, 15, "Z_DATA_ERROR", bad.consumed, "incorrect_data_check"), 0,
              "in.png: iTXt: zlib error: -3 (Z_DATA_ERROR) (incorrect data check)"));
  // After the tags 7 bytes are the least a stream is given, and never enough.
  c.push_back(dropped("iTXt leaving 7 bytes for the stream", "iTXt",
                      fixture::concat({bytes({'k', 0, 1, 0, 0, 0}), prefix(empty8, 7)}),
                      skp_line("iTXt", flevel_word(empty8[1]), 15, "Z_BUF_ERROR", 7, "[truncated]"),
                      0, "in.png: iTXt: zlib error: -5 (Z_BUF_ERROR) ([truncated])"));
  // One byte less than in the case above, and the result is a length error with no summary line
  // instead of a truncated stream.
  c.push_back(dropped("iTXt leaving 6 bytes for the stream", "iTXt",
                      fixture::concat({bytes({'k', 0, 1, 0, 0, 0}), prefix(empty8, 6)}), "", 0,
                      "in.png: invalid iTXt chunk length"));
  // With a translated keyword the limit is counted from that keyword's own zero: 7 bytes after it
  // are checked, 6 in the next case are not.
  c.push_back(dropped("iTXt translated keyword ending 7 before the end", "iTXt",
                      fixture::concat({bytes({'k', 0, 1, 0, 0, 'a', 0}), prefix(empty8, 7)}),
                      skp_line("iTXt", flevel_word(empty8[1]), 15, "Z_BUF_ERROR", 7, "[truncated]"),
                      0, "in.png: iTXt: zlib error: -5 (Z_BUF_ERROR) ([truncated])"));
  c.push_back(dropped("iTXt translated keyword ending 6 before the end", "iTXt",
                      fixture::concat({bytes({'k', 0, 1, 0, 0, 'a', 'b', 0}), prefix(empty8, 6)}),
                      "", 0, "in.png: invalid iTXt chunk length"));
  c.push_back(
      dropped("iTXt language tag without its zero", "iTXt",
              fixture::concat({bytes({'k', 0, 1, 0}), fixture::text("enenenenenenenenenen")}), "",
              0, "in.png: invalid iTXt chunk length"));
  // After the language tag's zero there must be room for the translated keyword's zero and 7
  // stream bytes, 8 in all; abcdefg is only 7.
  c.push_back(dropped("iTXt language tag running into the last 8 bytes", "iTXt",
                      fixture::concat({bytes({'k', 0, 1, 0}), fixture::text("en"), bytes({0}),
                                       fixture::text("abcdefg")}),
                      "", 0, "in.png: invalid iTXt chunk length"));
  // The language tag is empty and properly ended, so it is the search for the second zero that
  // fails.
  c.push_back(dropped("iTXt translated keyword without its zero", "iTXt",
                      fixture::concat({it, bytes({0}), fixture::text("TitelTitelTitelTitel")}), "",
                      0, "in.png: invalid iTXt chunk length"));
  return c;
}

// Puts each chunk between two tEXt chunks, so that one removed or shortened wrongly also disturbs
// a neighbour. The output must equal a PNG built anew from the expected chunks, which covers the
// length and CRC of changed chunks as well.
TEST(ZcheckLocators, CompressedTextAndProfileChunks) {
  ImageSpec spec;
  spec.width = 9;
  spec.height = 7;
  // Adding '\0' to a std::string keeps the zero, whereas inside one literal it would end the
  // conversion to a string.
  const Bytes before = fixture::chunk("tEXt", fixture::text(std::string("Before") + '\0' + "one"));
  const Bytes after = fixture::chunk("tEXt", fixture::text(std::string("After") + '\0' + "two"));
  const Bytes image_stream = fixture::image_stream(spec);
  const std::string image_line =
      ok_line("IDAT", "OK ", flevel_word(image_stream[1]), 15, 15, image_stream.size(),
              fixture::image_data_size(9, 7, 8, 0, 0));

  for (const Case &c : cases()) {
    SCOPED_TRACE(c.name);
    ImageSpec in_spec = spec;
    in_spec.before_idat = {before, fixture::chunk(c.type, c.data), after};
    ImageSpec out_spec = spec;
    out_spec.before_idat = {before};
    if (c.kept) out_spec.before_idat.push_back(fixture::chunk(c.type, c.out_data));
    out_spec.before_idat.push_back(after);

    Checked r = check(fixture::make_png(in_spec), {"-e"});
    std::vector<std::string> lines;
    // Uncompressed and too short chunks have no line of their own, but the image data that follows
    // is still checked and reported.
    if (!c.line.empty()) lines.push_back(c.line);
    lines.push_back(image_line);
    EXPECT_EQ(r.lines(), lines);
    EXPECT_EQ(r.run.status, c.status) << r.run.err;
    if (!c.message.empty()) {
      // The newline ties the match to the end of a line, so a message with more text after it does
      // not count.
      EXPECT_EQ(count(r.run.err, c.message + "\n"), 1U) << r.run.err;
    }
    // Other findings must not bring a zlib error with them, for instance when a repair tries
    // windows that fail on the way.
    if (c.message.empty() || c.message.find("zlib error") == std::string::npos) {
      EXPECT_EQ(count(r.run.err, "zlib error"), 0U) << r.run.err;
    }
    EXPECT_EQ(r.out, fixture::make_png(out_spec));
  }
}

// Several compressed chunks in one file, before and after the image data:
// each is checked on its own and only the damaged ones leave.
TEST(ZcheckLocators, EachCompressedChunkStandsAlone) {
  const Bytes text = fixture::text("Each chunk carries its own stream, checked on its own.");
  const Bytes z = fixture::zlib_compress(text, 6, 12);
  Bytes broken = z;
  // Changes the last byte but one, inside the Adler-32, so the data decodes to its end and only
  // the check fails.
  broken[broken.size() - 2] = static_cast<std::uint8_t>(broken[broken.size() - 2] ^ 0x10);
  const Trace bad = zlib_trace(broken);
  ASSERT_EQ(bad.msg, "incorrect data check");
  const Bytes zt = fixture::concat({fixture::text("Comment"), bytes({0, 0})});
  const Bytes it = fixture::concat({fixture::text("Title"), bytes({0, 1, 0, 0, 0})});
  const Bytes good_z = fixture::chunk("zTXt", fixture::concat({zt, z}));
  const Bytes bad_z = fixture::chunk("zTXt", fixture::concat({zt, broken}));
  const Bytes good_i = fixture::chunk("iTXt", fixture::concat({it, z}));
  const Bytes bad_i = fixture::chunk("iTXt", fixture::concat({it, broken}));

  ImageSpec in;
  in.width = 5;
  in.height = 5;
  // A bad chunk is followed by another bad one as well as by a good one, so removing one must not
  // affect how the next is handled.
  in.before_idat = {good_z, bad_z, bad_i, good_i};
  in.after_idat = {bad_z, good_i, bad_i, good_z};
  // Starting from a copy keeps the image the same, so only the chunk lists differ.
  ImageSpec out = in;
  out.before_idat = {good_z, good_i};
  out.after_idat = {good_i, good_z};
  const Bytes image_stream = fixture::image_stream(in);

  Checked r = check(fixture::make_png(in));
  const std::string fz = flevel_word(z[1]);
  const std::string ok_z = ok_line("zTXt", "OK ", fz, 12, 12, z.size(), text.size());
  const std::string ok_i = ok_line("iTXt", "OK ", fz, 12, 12, z.size(), text.size());
  // The type is left off the front because the zTXt and iTXt chunks hold the same broken stream
  // and share the rest of the line.
  const std::string bad_line = " SKP " + fz + " 12 Z_DATA_ERROR " + std::to_string(bad.consumed) +
                               " incorrect_data_check in.png";
  // Lines follow file order: dropped chunks are reported in their place, and the IDAT line stands
  // between the two groups.
  EXPECT_EQ(r.lines(), (std::vector<std::string>{
                           ok_z, "zTXt" + bad_line, "iTXt" + bad_line, ok_i,
                           ok_line("IDAT", "OK ", flevel_word(image_stream[1]), 15, 15,
                                   image_stream.size(), fixture::image_data_size(5, 5, 8, 0, 0)),
                           "zTXt" + bad_line, ok_i, "iTXt" + bad_line, ok_z}));
  EXPECT_EQ(r.run.status, 0) << r.run.err;
  EXPECT_EQ(r.out, fixture::make_png(out));
}

// Without --errors none of these findings prints anything.
TEST(ZcheckLocators, FindingsNeedErrorsToBePrinted) {
  ImageSpec spec;
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.name);
    spec.before_idat = {fixture::chunk(c.type, c.data)};
    // The same chunks run without -e. The status must still match, so it does not depend on the
    // messages being printed.
    Checked r = check(fixture::make_png(spec));
    EXPECT_EQ(r.run.err, "");
    EXPECT_EQ(r.run.status, c.status);
  }
}

} // namespace
