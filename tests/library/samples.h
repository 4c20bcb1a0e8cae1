// The files the library tests run over: the sample set and the fuzz corpus.
#ifndef TESTS_LIBRARY_SAMPLES_H
#define TESTS_LIBRARY_SAMPLES_H

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace samples {

// Every regular file in `dir`, by name; `suffix` empty takes all.
inline std::vector<std::string> files_in(const std::string &dir, const std::string &suffix) {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::string name = entry.path().string();
    if (suffix.empty() || (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0))
      names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline std::vector<std::string> examples() { return files_in(EXAMPLES_DIR, ".png"); }
inline std::vector<std::string> corpus() { return files_in(CORPUS_DIR, ""); }

} // namespace samples

#endif
