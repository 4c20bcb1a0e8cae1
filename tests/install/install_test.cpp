// The programs as a user gets them: installed with cmake --install into a
// temporary prefix and run from there on damaged files; the manual pages
// rendered by man and groff without a warning; the Debian package built by
// cpack, with its licence and maintainer. The damaged files and the repaired
// bytes expected come from the fixture builder, never from the programs.

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/png_builder.h"
#include "support/run_program.h"

namespace {

using fixture::Bytes;
using fixture::RunResult;
using fixture::TempDir;

namespace fs = std::filesystem;

const std::vector<std::string> kPages = {"chunkmend.1", "lenmend.1"};

// The full path of a program found on PATH, or "" when there is none.
std::string find_program(const std::string &name) {
  const char *path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// A path below the prefix for one of the GNU install directories.
std::string below(const std::string &prefix, const std::string &dir, const std::string &name) {
  return prefix + "/" + dir + "/" + name;
}

// The text of a gzip file, by zlib.
std::string gunzip(const Bytes &packed) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return "";
  std::string out;
  unsigned char buf[4096];
  z.next_in = const_cast<Bytef *>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = buf;
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(reinterpret_cast<char *>(buf), sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out : "";
}

std::string as_text(const Bytes &b) { return std::string(b.begin(), b.end()); }

std::vector<std::string> fields(const std::string &line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string f; in >> f;) out.push_back(f);
  return out;
}

std::set<std::string> names_in(const std::string &dir) {
  std::set<std::string> out;
  for (const auto &e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// An RGB image with a tEXt chunk before its image data.
fixture::ImageSpec text_image() {
  fixture::ImageSpec spec;
  spec.width = 16;
  spec.height = 12;
  spec.colour_type = 2;
  spec.seed = 11;
  spec.before_idat = {fixture::chunk("tEXt", fixture::text(std::string("Title") + '\0' + "install test"))};
  return spec;
}

// The same file with the stored CRC of its tEXt chunk changed.
Bytes with_bad_text_crc(const Bytes &png) {
  Bytes bad = png;
  for (const fixture::ChunkView &c : fixture::parse_chunks(png))
    if (c.type == "tEXt") bad[c.offset + 8 + c.length] ^= 0x5A;
  return bad;
}

// Every install of the build, cpack's included, rewrites the build's install
// manifest. It is put back as it was, so that a user's own record of an
// install survives the tests.
class ManifestGuard {
 public:
  ManifestGuard() : path_(fs::path(BUILD_DIR) / "install_manifest.txt"), had_(fs::exists(path_)) {
    if (had_) saved_ = fixture::read_file(path_.string());
  }
  ~ManifestGuard() {
    if (had_) fixture::write_file(path_.string(), saved_);
    else fs::remove(path_);
  }
  ManifestGuard(const ManifestGuard &) = delete;
  ManifestGuard &operator=(const ManifestGuard &) = delete;

 private:
  fs::path path_;
  bool had_;
  Bytes saved_;
};

// Installs the build into a fresh prefix.
class Installation {
 public:
  Installation() {
    ManifestGuard guard;
    result_ = fixture::run_program(CMAKE_COMMAND, {"--install", BUILD_DIR, "--prefix", prefix_.path()});
  }
  const RunResult &result() const { return result_; }
  std::string bin(const std::string &name) const { return below(prefix_.path(), INSTALL_BINDIR, name); }
  std::string man1(const std::string &page) const {
    return below(prefix_.path(), std::string(INSTALL_MANDIR) + "/man1", page + MAN_SUFFIX);
  }
  std::string doc(const std::string &name) const { return below(prefix_.path(), INSTALL_DOCDIR, name); }

 private:
  TempDir prefix_;
  RunResult result_;
};

bool relocatable() {
  return INSTALL_BINDIR[0] != '/' && INSTALL_MANDIR[0] != '/' && INSTALL_DOCDIR[0] != '/';
}

TEST(InstalledPrograms, RepairDamagedFilesFromTheInstallPrefix) {
  if (!relocatable()) GTEST_SKIP() << "absolute install directories do not move with --prefix";
  Installation inst;
  ASSERT_EQ(inst.result().status, 0) << inst.result().out << inst.result().err;
  const std::string chunkmend = inst.bin("chunkmend");
  const std::string lenmend = inst.bin("lenmend");
  ASSERT_EQ(access(chunkmend.c_str(), X_OK), 0) << chunkmend;
  ASSERT_EQ(access(lenmend.c_str(), X_OK), 0) << lenmend;

  // The installed manual pages are the pages of the source tree.
  for (const std::string &page : kPages) {
    const std::string installed = inst.man1(page);
    ASSERT_TRUE(fixture::file_exists(installed)) << installed;
    const Bytes bytes = fixture::read_file(installed);
    const std::string text = std::string(MAN_SUFFIX) == ".gz" ? gunzip(bytes) : as_text(bytes);
    EXPECT_EQ(text, as_text(fixture::read_file(std::string(DOCS_DIR) + "/" + page))) << page;
  }
  // The licence goes where Debian looks for it.
  const std::string copyright = inst.doc("copyright");
  ASSERT_TRUE(fixture::file_exists(copyright)) << copyright;
  EXPECT_EQ(fixture::read_file(copyright), fixture::read_file(LICENSE_FILE));

  TempDir work;
  const fixture::ImageSpec spec = text_image();
  const Bytes clean = fixture::make_png(spec);
  const Bytes bad = with_bad_text_crc(clean);
  ASSERT_NE(bad, clean);

  // A bad CRC: exit code 2, one summary line for the image data, and a copy
  // equal to the undamaged file.
  const std::string in = work.write("bad.png", bad);
  const std::string out = work.file("fixed.png");
  RunResult r = fixture::run_program(chunkmend, {"--out=" + out, in});
  EXPECT_EQ(r.status, 0x02) << r.err;
  const Bytes stream = fixture::image_stream(spec);
  const std::vector<std::string> lines = r.out_lines();
  ASSERT_EQ(lines.size(), 1U) << r.out;
  const std::vector<std::string> f = fields(lines[0]);
  ASSERT_EQ(f.size(), 8U) << lines[0];
  EXPECT_EQ(f[0], "IDAT");
  EXPECT_EQ(f[1], "OK");
  EXPECT_EQ(f[3], "15");
  EXPECT_EQ(f[4], "15");
  EXPECT_EQ(f[5], std::to_string(stream.size()));
  EXPECT_EQ(f[6], std::to_string(fixture::image_data_size(spec.width, spec.height, spec.bit_depth,
                                                          spec.colour_type, spec.interlace)));
  EXPECT_EQ(f[7], in);
  EXPECT_EQ(fixture::read_file(out), clean);
  EXPECT_EQ(fixture::read_file(in), bad) << "the input must never change";
  EXPECT_EQ(fixture::run_program(chunkmend, {"-q", out}).status, 0);

  // In place: the repaired file replaces the input after a complete read...
  const std::string same = work.write("same.png", bad);
  r = fixture::run_program(chunkmend, {"-q", "--out=" + same, same});
  EXPECT_EQ(r.status, 0x02) << r.err;
  EXPECT_EQ(fixture::read_file(same), clean);
  // ...and a file that cannot be read to its end is left exactly as it was,
  // with no temporary file left beside it.
  const Bytes cut(clean.begin(), clean.end() - 40);
  const std::string cut_name = work.write("cut.png", cut);
  const std::set<std::string> before = names_in(work.path());
  r = fixture::run_program(chunkmend, {"-q", "-q", "--suffix=", cut_name});
  EXPECT_NE(r.status & 0x10, 0) << r.status;
  EXPECT_EQ(fixture::read_file(cut_name), cut);
  EXPECT_EQ(names_in(work.path()), before);

  // lenmend: an iTXt length field 5 bytes short comes out with the length at
  // which the chunk's CRC matches; everything else is copied unchanged.
  const Bytes itxt = fixture::text(std::string("Comment") + '\0' + '\0' + '\0' + "en" + '\0' + '\0' +
                                   "an uncompressed international text");
  fixture::ImageSpec short_spec = spec;
  short_spec.before_idat = {fixture::chunk_raw(static_cast<std::uint32_t>(itxt.size() - 5), "iTXt", itxt,
                                               fixture::chunk_crc("iTXt", itxt))};
  fixture::ImageSpec right_spec = spec;
  right_spec.before_idat = {fixture::chunk("iTXt", itxt)};
  const Bytes broken = fixture::make_png(short_spec);
  const Bytes expected = fixture::make_png(right_spec);
  fixture::RunOptions piped;
  piped.input = &broken;
  r = fixture::run_program(lenmend, {}, piped);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), expected);

  // chunkmend sees the short length as a wrong chunk length; lenmend's output
  // reads without any problem.
  EXPECT_EQ(fixture::run_program(chunkmend, {"-q", work.write("short.png", broken)}).status, 0x04);
  EXPECT_EQ(fixture::run_program(chunkmend, {"-q", work.write("mended.png", expected)}).status, 0);
}

// Renders a page to plain text: man when there is one, else groff.
RunResult render(const std::string &page) {
  setenv("MANWIDTH", "80", 1);
  setenv("LC_ALL", "C", 1);
  const std::string man = find_program("man");
  if (!man.empty()) return fixture::run_program(man, {"--warnings", "-l", page});
  return fixture::run_program(find_program("groff"),
                              {"-man", "-ww", "-Tascii", "-P-c", "-P-b", "-P-u", "-rLL=80n", page});
}

std::string page_path(const std::string &page) { return std::string(DOCS_DIR) + "/" + page; }

TEST(ManualPages, RenderWithoutWarnings) {
  const std::string man = find_program("man");
  const std::string groff = find_program("groff");
  if (man.empty() && groff.empty()) GTEST_SKIP() << "neither man nor groff is installed";
  for (const std::string &page : kPages) {
    if (!man.empty()) {
      setenv("MANWIDTH", "80", 1);
      setenv("LC_ALL", "C", 1);
      RunResult r = fixture::run_program(man, {"--warnings", "-l", page_path(page)});
      EXPECT_EQ(r.status, 0) << page;
      EXPECT_EQ(r.err, "") << page;
      EXPECT_NE(r.out.find("NAME"), std::string::npos) << page;
    }
    if (!groff.empty()) {
      RunResult r = fixture::run_program(groff, {"-man", "-ww", "-z", page_path(page)});
      EXPECT_EQ(r.status, 0) << page;
      EXPECT_EQ(r.err, "") << page;
    }
  }
}

// Every option, strip level, reason word, compression level word and code
// word that the program's own usage text names is in the manual page.
TEST(ManualPages, ChunkmendPageCoversTheUsageText) {
  if (find_program("man").empty() && find_program("groff").empty())
    GTEST_SKIP() << "neither man nor groff is installed";
  const RunResult usage = fixture::run_chunkmend({});
  ASSERT_EQ(usage.status, 255);
  const RunResult page = render(page_path("chunkmend.1"));
  ASSERT_EQ(page.status, 0) << page.err;

  std::set<std::string> words;
  // An option is defined where a line begins with it; its short form
  // follows in brackets.
  const std::regex option(R"(^ +(--[a-z]+=?)|\((-[a-z])\))");
  const std::regex list(R"(\[([a-z|]+)\]|\{([a-z,]+)\})");
  const std::regex reason(R"(^ +([A-Z]{2,3}) ?: )");
  std::istringstream in(usage.err);
  for (std::string line; std::getline(in, line);) {
    for (std::sregex_iterator m(line.begin(), line.end(), option), end; m != end; ++m)
      words.insert((*m)[1].matched ? (*m)[1].str() : (*m)[2].str());
    for (std::sregex_iterator m(line.begin(), line.end(), list), end; m != end; ++m) {
      std::stringstream items((*m)[1].matched ? (*m)[1].str() : (*m)[2].str());
      for (std::string item; std::getline(items, item, (*m)[1].matched ? '|' : ',');) words.insert(item);
    }
    std::smatch m;
    if (std::regex_search(line, m, reason)) words.insert(m[1].str());
  }
  // The usage text names at least the options, the levels and the words.
  ASSERT_TRUE(words.count("--strip=") && words.count("transform") && words.count("TFB") &&
              words.count("unexpected") && words.count("maximum"));
  for (const std::string &w : words) EXPECT_NE(page.out.find(w), std::string::npos) << w;
}

TEST(DebianPackage, HoldsTheProgramsPagesAndLicenceAndNeedsOnlyRuntimeLibraries) {
  const std::string dpkg_deb = find_program("dpkg-deb");
  if (dpkg_deb.empty()) GTEST_SKIP() << "dpkg-deb is not installed";
  if (!relocatable()) GTEST_SKIP() << "absolute install directories";
  TempDir dir;
  RunResult r;
  {
    ManifestGuard guard;
    r = fixture::run_program(CPACK_COMMAND, {"-G", "DEB", "--config", std::string(BUILD_DIR) + "/CPackConfig.cmake",
                                             "-B", dir.path()});
  }
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string deb;
  for (const auto &e : fs::directory_iterator(dir.path()))
    if (e.path().extension() == ".deb") deb = e.path().string();
  ASSERT_FALSE(deb.empty()) << r.out;

  RunResult depends = fixture::run_program(dpkg_deb, {"--field", deb, "Depends"});
  ASSERT_EQ(depends.status, 0) << depends.err;
  std::set<std::string> packages;
  std::stringstream list(depends.out);
  for (std::string item; std::getline(list, item, ',');) {
    std::istringstream name(item);
    std::string first;
    name >> first;
    if (!first.empty()) packages.insert(first);
  }
  EXPECT_TRUE(packages.count("libpng16-16")) << depends.out;
  EXPECT_TRUE(packages.count("zlib1g")) << depends.out;
  EXPECT_TRUE(packages.count("libc6")) << depends.out;
  for (const std::string &p : packages) {
    EXPECT_EQ(p.find("-dev"), std::string::npos) << p;
    EXPECT_EQ(p.find("gtest"), std::string::npos) << p;
  }
  for (const char *field : {"Description", "Version"}) {
    RunResult v = fixture::run_program(dpkg_deb, {"--field", deb, field});
    EXPECT_NE(fields(v.out).size(), 0U) << field;
  }
  // The maintainer is the configured one, "Name <address>".
  RunResult maintainer = fixture::run_program(dpkg_deb, {"--field", deb, "Maintainer"});
  EXPECT_EQ(maintainer.out, std::string(MAINTAINER) + "\n");
  EXPECT_TRUE(std::regex_match(std::string(MAINTAINER), std::regex(R"([^<>]*[^<> ] <[^<>@ ]+@[^<>@ ]+>)")))
      << MAINTAINER;

  RunResult contents = fixture::run_program(dpkg_deb, {"--contents", deb});
  ASSERT_EQ(contents.status, 0) << contents.err;
  std::set<std::string> files;
  std::istringstream rows(contents.out);
  for (std::string row; std::getline(rows, row);) {
    std::vector<std::string> f = fields(row);
    if (f.size() >= 6 && f[0][0] == '-') files.insert(f[5]);
  }
  const std::string bindir = std::string("./usr/") + INSTALL_BINDIR + "/";
  const std::string mandir = std::string("./usr/") + INSTALL_MANDIR + "/man1/";
  std::set<std::string> wanted = {bindir + "chunkmend", bindir + "lenmend"};
  for (const std::string &page : kPages) wanted.insert(mandir + page + MAN_SUFFIX);
  const std::string copyright = std::string("./usr/") + INSTALL_DOCDIR + "/copyright";
  wanted.insert(copyright);
  EXPECT_EQ(files, wanted) << contents.out;

  // The copyright file is the licence, unchanged.
  TempDir unpacked;
  RunResult x = fixture::run_program(dpkg_deb, {"-x", deb, unpacked.path()});
  ASSERT_EQ(x.status, 0) << x.err;
  EXPECT_EQ(fixture::read_file(unpacked.path() + "/" + copyright.substr(2)), fixture::read_file(LICENSE_FILE));
}

} // namespace
