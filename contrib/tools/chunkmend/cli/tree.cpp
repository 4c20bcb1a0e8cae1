#include "cli/tree.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>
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

namespace {

// An entry of a folder: a file to hand on, or a folder to walk. A folder's
// key ends in '/', which is what its files' names continue with, so sorting
// each folder's keys and walking depth first gives the byte order of the
// whole paths without holding the whole tree.
struct tree_entry {
  std::string key;
  bool folder;
};

// One folder being walked: its entries in order, and the next to take.
struct tree_level {
  std::string base; // the folder's name, ending in '/'
  std::vector<tree_entry> entries;
  std::size_t next = 0;
};

using entry_reader = struct dirent *(*)(DIR *);

// Reads folder `dir` into `level`; false (reported) when it cannot be
// opened, or when its reading failed after the entries now in `level`.
// A folder that cannot be opened is also handed to `unopened`, when not null.
bool read_folder(const std::string &dir, tree_level *level, entry_reader next_entry, png_folder_failed unopened,
                 void *context) {
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) {
    const int err = errno;
    report_name_line(dir.c_str(), "%s", std::strerror(err));
    if (unopened != nullptr) unopened(context, dir, err);
    return false;
  }
  level->base = !dir.empty() && dir.back() == '/' ? dir : dir + "/";
  // readdir says "no more" and "failed" alike, apart only by errno.
  int failed = 0;
  for (;;) {
    errno = 0;
    const dirent *e = next_entry(d);
    if (e == nullptr) {
      failed = errno;
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    // The entry's own type, without a stat where the folder tells it.
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (lstat((level->base + e->d_name).c_str(), &st) != 0) continue; // gone since it was listed
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      level->entries.push_back({std::string(e->d_name) + '/', true});
    } else if (png_name(e->d_name)) {
      // A link is followed only to a regular file, never into a folder.
      struct stat st;
      if (type == DT_LNK)
        type = stat((level->base + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      if (type == DT_REG) level->entries.push_back({e->d_name, false});
    }
  }
  closedir(d);
  std::sort(level->entries.begin(), level->entries.end(),
            [](const tree_entry &a, const tree_entry &b) { return a.key < b.key; });
  if (failed != 0) report_name_line(dir.c_str(), "%s", std::strerror(failed));
  return failed == 0;
}

} // namespace

std::int32_t find_png_files(const std::string &folder, png_file_found found, void *context,
                            png_folder_failed failed, entry_reader next_entry) {
  std::int32_t status = 0;
  // The folders open on the way down; a list, not recursion, so that no
  // depth of tree can exhaust the stack.
  std::vector<tree_level> path(1);
  if (!read_folder(folder, &path.back(), next_entry, failed, context)) status = FILE_ERROR;
  while (!path.empty()) {
    tree_level &level = path.back();
    if (level.next == level.entries.size()) {
      path.pop_back();
      continue;
    }
    tree_entry &e = level.entries[level.next++];
    std::string name = level.base + e.key;
    if (!e.folder) {
      found(context, name);
      continue;
    }
    name.pop_back(); // named without its '/' when it cannot be read
    tree_level below;
    if (!read_folder(name, &below, next_entry, failed, context)) status |= FILE_ERROR;
    if (!below.entries.empty()) path.push_back(std::move(below));
  }
  return status;
}

int make_parent_folders(const char *path, std::string *made, std::string *failed) {
  made->clear();
  std::string dir = path;
  std::size_t slash = dir.rfind('/');
  if (slash == std::string::npos || slash == 0) return 0;
  dir.resize(slash);
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return 0; // the usual case: nothing is missing
  for (std::size_t at = dir.find('/', 1); ; at = dir.find('/', at + 1)) {
    std::string part = dir.substr(0, at);
    if (part.back() != '/') {
      if (mkdir(part.c_str(), 0777) == 0) {
        if (made->empty()) *made = part;
      } else if (errno != EEXIST) {
        *failed = part;
        return errno;
      }
    }
    if (at == std::string::npos) return 0;
  }
}

void remove_made_folders(const char *path, const std::string &made) {
  if (made.empty()) return;
  std::string dir = path;
  for (std::size_t slash = dir.rfind('/'); slash != std::string::npos && dir.size() > made.size();
       slash = dir.rfind('/')) {
    dir.resize(slash);
    if (dir.size() < made.size()) break;
    if (rmdir(dir.c_str()) != 0) break;
  }
}

} // namespace chunkmend
