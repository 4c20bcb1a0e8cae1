#include "cli/overlap.h"

#include <limits.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli/plan.h"
#include "report/io_messages.h"
#include "report/report.h"
#include "run/global.h"

namespace chunkmend {

namespace {

using file_key = std::pair<dev_t, ino_t>;

file_key key_of(const struct stat &st) { return {st.st_dev, st.st_ino}; }

// The first two inputs with one key: enough to find one other than a given
// file, however often the same input is named.
struct two_inputs {
  std::size_t first = 0, second = 0;
  int count = 0;
  void add(std::size_t i) {
    if (count == 0) first = i;
    else if (count == 1) second = i;
    if (count < 2) ++count;
  }
};

// Under each key every input, and apart from them the readers: the inputs
// not repaired in place. A file repaired in place may share its file only
// with other inputs that repair it in place.
struct input_set {
  two_inputs all, readers;
};

struct input_index {
  std::map<file_key, input_set> by_file;  // what is read (links followed)
  std::map<file_key, input_set> by_entry; // the entry itself (a link is its own)
  std::map<std::string, input_set> by_path;
};

// An input other than `self` with `key` among all inputs, or among the
// readers only, or null.
template <typename Map, typename Key>
const std::size_t *other(const Map &map, const Key &key, std::size_t self, bool readers_only) {
  auto it = map.find(key);
  if (it == map.end()) return nullptr;
  const two_inputs &t = readers_only ? it->second.readers : it->second.all;
  if (t.count >= 1 && t.first != self) return &t.first;
  if (t.count >= 2 && t.second != self) return &t.second;
  return nullptr;
}

// The output leads to the file its own input reads.
bool in_place(const file_plan &f) {
  struct stat from, to;
  return f.out_name != nullptr && stat(f.file_name, &from) == 0 && stat(f.out_name, &to) == 0 &&
         key_of(from) == key_of(to);
}

// The entry a rename onto `name` would replace: its folder resolved, then
// the last component as written. Empty for an empty name.
std::string entry_path(const char *name) {
  if (*name == '\0') return std::string();
  const char *slash = std::strrchr(name, '/');
  std::string folder = slash == nullptr ? "." : slash == name ? "/" : std::string(name, slash);
  // A folder not there yet (one --prefix= will make) is resolved as far as
  // it exists, so that two spellings of one new name still meet.
  std::vector<std::string> below; // the components past the resolved part, innermost first
  char resolved[PATH_MAX];
  while (realpath(folder.c_str(), resolved) == nullptr) {
    if (folder == "." || folder == "/") return std::string();
    std::size_t at = folder.rfind('/');
    below.push_back(at == std::string::npos ? folder : folder.substr(at + 1));
    folder = at == std::string::npos ? "." : at == 0 ? "/" : folder.substr(0, at);
  }
  std::string path = resolved;
  for (auto part = below.rbegin(); part != below.rend(); ++part) {
    if (part->empty() || *part == ".") continue;
    if (*part == "..") {
      std::size_t at = path.rfind('/');
      path.resize(at == 0 ? 1 : at);
      continue;
    }
    if (path != "/") path += '/';
    path += *part;
  }
  if (path != "/") path += '/';
  return path + (slash == nullptr ? name : slash + 1);
}

// Every input under its file, its entry and, when it is not there, its path;
// own[i] is set when input i is repaired in place.
input_index index_inputs(const std::vector<file_plan> &files, std::vector<bool> *own) {
  input_index inputs;
  auto add = [&](input_set &set, std::size_t i) {
    set.all.add(i);
    if (!(*own)[i]) set.readers.add(i);
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    (*own)[i] = in_place(files[i]);
    struct stat st;
    if (stat(files[i].file_name, &st) == 0) add(inputs.by_file[key_of(st)], i);
    if (lstat(files[i].file_name, &st) == 0) {
      add(inputs.by_entry[key_of(st)], i);
    } else {
      // Only an input that is not there can share a path with an output that
      // is not there either; the others are found by device and inode.
      std::string path = entry_path(files[i].file_name);
      if (!path.empty()) add(inputs.by_path[path], i);
    }
  }
  return inputs;
}

// The other input that file i's output would replace, or null. In place
// (`own`) the file may be named again to be repaired again; any other input
// of it would read the copy instead of what it named.
const std::size_t *replaced_input(const input_index &inputs, const file_plan &f, std::size_t i, bool own) {
  struct stat to, entry;
  const std::size_t *j = nullptr;
  if (lstat(f.out_name, &entry) == 0) {
    const bool leads = stat(f.out_name, &to) == 0;
    // Devices and pipes are written, not replaced: nothing is destroyed.
    bool replaced = S_ISREG(entry.st_mode) || (S_ISLNK(entry.st_mode) && (!leads || S_ISREG(to.st_mode)));
    if (!replaced) return nullptr;
    j = other(inputs.by_file, key_of(entry), i, own);
    if (j == nullptr) j = other(inputs.by_entry, key_of(entry), i, own);
    // In place through a link the copy replaces the file it leads to.
    if (j == nullptr && own && leads) j = other(inputs.by_file, key_of(to), i, true);
  } else if (!inputs.by_path.empty()) {
    std::string path = entry_path(f.out_name);
    if (!path.empty()) j = other(inputs.by_path, path, i, own);
  }
  return j;
}

void refuse_output(struct global *global, const char *program, const char *input, struct file_plan *f) {
  report_plan_refused(program, f->file_name, f->out_name, "would replace the input ", input, "; not written");
  global->status_code |= WRITE_ERROR;
  f->out_name = nullptr;
  f->out_refused = 1;
  f->make_folders = 0;
}

} // namespace

void refuse_outputs_over_inputs(struct global *global, const char *program, struct run_plan *plan) {
  std::vector<file_plan> &files = plan->files;
  bool any_output = false;
  for (const file_plan &f : files) any_output = any_output || f.out_name != nullptr;
  if (!any_output) return;
  std::vector<bool> own(files.size());
  const input_index inputs = index_inputs(files, &own);
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].out_name == nullptr) continue;
    if (const std::size_t *j = replaced_input(inputs, files[i], i, own[i]))
      refuse_output(global, program, files[*j].file_name, &files[i]);
  }
}

bool outputs_shared(const struct run_plan *plan) {
  std::set<std::string> entries;
  std::set<file_key> existing;
  for (const struct file_plan &file : plan->files) {
    if (file.out_name == nullptr) continue;
    std::string entry = entry_path(file.out_name);
    if (!entries.insert(entry.empty() ? std::string(file.out_name) : entry).second) return true;
    struct stat st;
    if (stat(file.out_name, &st) == 0 && !existing.insert(key_of(st)).second) return true;
  }
  return false;
}

} // namespace chunkmend
