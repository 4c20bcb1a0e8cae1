#include "cli/tree.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "report/report.h"

namespace chunkmend {

bool png_name(const std::string &name) {
  static const char ext[] = ".png";
  if (name.size() < 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    char c = name[name.size() - 4 + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != ext[i]) return false;
  }
  return true;
}

std::int32_t find_png_files(const std::string &folder, std::vector<std::string> *files) {
  std::int32_t status = 0;
  const std::size_t first = files->size();
  // Folders still to read, as names already joined; a list, not recursion,
  // so that no depth of tree can exhaust the stack.
  std::vector<std::string> pending{folder};
  while (!pending.empty()) {
    std::string dir = std::move(pending.back());
    pending.pop_back();
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) {
      std::fprintf(stderr, "%s: %s\n", dir.c_str(), std::strerror(errno));
      status |= FILE_ERROR;
      continue;
    }
    const std::string base = !dir.empty() && dir.back() == '/' ? dir : dir + "/";
    while (const dirent *e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      std::string path = base + e->d_name;
      // The entry's own type, without a stat where the folder tells it.
      unsigned char type = e->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue; // gone since it was listed
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      if (type == DT_DIR) {
        pending.push_back(std::move(path));
      } else if (png_name(e->d_name)) {
        // A link is followed only to a regular file, never into a folder.
        struct stat st;
        if (type == DT_LNK) type = stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        if (type == DT_REG) files->push_back(std::move(path));
      }
    }
    closedir(d);
  }
  std::sort(files->begin() + static_cast<std::ptrdiff_t>(first), files->end());
  return status;
}

void make_parent_folders(const char *path) {
  std::string dir = path;
  std::size_t slash = dir.rfind('/');
  if (slash == std::string::npos || slash == 0) return;
  dir.resize(slash);
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return; // the usual case: nothing is missing
  for (std::size_t at = dir.find('/', 1); ; at = dir.find('/', at + 1)) {
    std::string part = dir.substr(0, at);
    if (part.back() != '/' && mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return;
    if (at == std::string::npos) return;
  }
}

} // namespace chunkmend
