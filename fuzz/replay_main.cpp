// Runs a fuzz target over files without libFuzzer: each argument is a file or
// a directory whose regular files are replayed in name order. A failed check
// aborts inside the target, after the name of the input was printed.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_target.h"

namespace {

bool is_dir(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> files_in(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (const dirent *e = readdir(d)) {
      std::string path = dir + "/" + e->d_name;
      struct stat st;
      if (e->d_name[0] != '.' && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        names.push_back(path);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool replay(const std::string &path) {
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    std::perror(path.c_str());
    return false;
  }
  std::vector<std::uint8_t> bytes;
  unsigned char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  bool ok = !std::ferror(f);
  if (std::fclose(f) != 0 || !ok) {
    std::perror(path.c_str());
    return false;
  }
  std::fprintf(stderr, "replay %s (%zu bytes)\n", path.c_str(), bytes.size());
  static_cast<void>(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()));
  return true;
}

} // namespace

int main(int argc, char **argv) {
  unsigned long count = 0;
  for (int i = 1; i < argc; ++i) {
    std::vector<std::string> inputs = is_dir(argv[i]) ? files_in(argv[i]) : std::vector<std::string>{argv[i]};
    for (const std::string &path : inputs) {
      if (!replay(path)) return 1;
      ++count;
    }
  }
  std::fprintf(stderr, "replayed %lu inputs\n", count);
  // An empty run would prove nothing: a wrong path must not pass.
  return count == 0 ? 1 : 0;
}
