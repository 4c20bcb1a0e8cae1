#include "cli/plan.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/tree.h"
#include "report/io_messages.h"
#include "report/json.h"
#include "report/report.h"
#include "run/global.h"

namespace chunkmend {

namespace {

bool is_folder(const char *name) {
  struct stat st;
  return stat(name, &st) == 0 && S_ISDIR(st.st_mode);
}

// The joined name, escaped as every name on standard error.
void too_long(const char *program, const char *prefix, const char *name, const char *suffix) {
  struct message_line line;
  std::FILE *s = message_line_open(&line);
  std::fprintf(s, "%s: output file name too long: ", program);
  emit_name(prefix, s);
  emit_name(name, s);
  emit_name(suffix != nullptr ? suffix : "", s);
  std::fputc('\n', s);
  message_line_close(&line);
}

// Whether the prefix's folder joined with `name` leads out of that folder:
// more ".." components than folders before them.
bool climbs_out(const char *prefix, const char *name) {
  const char *slash = std::strrchr(prefix, '/');
  std::string rest = std::string(slash == nullptr ? prefix : slash + 1) + name;
  long depth = 0;
  for (std::size_t at = 0; at <= rest.size();) {
    std::size_t end = rest.find('/', at);
    if (end == std::string::npos) end = rest.size();
    std::string part = rest.substr(at, end - at);
    if (part == "..") {
      if (--depth < 0) return true;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    at = end + 1;
  }
  return false;
}

// An input that can be read only once, named before: the file that reads
// it, or null. Files found below folders are regular files, never one.
const char *read_before(struct run_plan *plan, const char *name) {
  struct stat st;
  if (stat(name, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode)))
    return nullptr;
  auto at = plan->read_once.emplace(std::make_pair(std::uint64_t{st.st_dev}, std::uint64_t{st.st_ino}),
                                    plan->files.size());
  return at.second ? nullptr : plan->files[at.first->second].file_name;
}

// An output of --prefix= that would leave its folder is not written; the
// file is still checked.
void refuse_climbing_out(const char *program, const char *prefix, struct file_plan *file) {
  report_plan_refused(program, file->file_name, file->out_name, "leaves the folder of --prefix=", prefix,
                      "; not written");
  file->out_name = nullptr;
  file->out_refused = 1;
  file->make_folders = 0;
}

// A pipe or device named again is not read: the earlier file has its bytes.
void refuse_read_again(struct global *global, const char *program, const char *before, struct file_plan *file) {
  report_plan_refused(program, file->file_name, nullptr, "the same pipe or device as ", before,
                      ", which can be read only once; not read");
  global->status_code |= FILE_ERROR;
  file->refused = FILE_ERROR;
  file->out_name = nullptr;
}

void plan_file(struct global *global, struct arg_state *state, const char *name,
               const struct file_settings &settings, struct run_plan *plan, bool named) {
  const char *out;
  struct file_plan file;
  file.file_name = name;
  file.make_folders = state->out == nullptr && settings.prefix != nullptr;
  file.refused = compose_out_name(global, state, name, &out) ? 0 : WRITE_ERROR;
  file.out_refused = 0;
  file.out_name = file.refused ? nullptr : out;
  if (!file.refused && out == state->name) {
    plan->names.emplace_back(out);
    file.out_name = plan->names.back().c_str();
  }
  if (!file.refused && state->out == nullptr && settings.prefix != nullptr && climbs_out(settings.prefix, name))
    refuse_climbing_out(state->program, settings.prefix, &file);
  if (const char *before = named && !file.refused ? read_before(plan, name) : nullptr)
    refuse_read_again(global, state->program, before, &file);
  file.settings = settings;
  plan->files.push_back(file);
  state->out = nullptr;
}

struct walk_context {
  struct global *global;
  struct arg_state *state;
  struct run_plan *plan;
  const struct file_settings *settings; // the folder's item's
  file_planned planned;
  void *context;
};

// With --json a folder that cannot be read has an object of its own.
void plan_folder_failed(void *context, const std::string &folder, int err) {
  const walk_context *c = static_cast<const walk_context *>(context);
  if (c->global->json) json_unread(folder.c_str(), nullptr, FILE_ERROR, std::strerror(err), stdout);
}

void plan_found(void *context, std::string &name) {
  const walk_context *c = static_cast<const walk_context *>(context);
  c->plan->names.push_back(std::move(name));
  plan_file(c->global, c->state, c->plan->names.back().c_str(), *c->settings, c->plan, false);
  if (c->planned != nullptr) c->planned(c->context, c->plan, c->plan->files.size() - 1);
}

// One name of an item: a folder's PNG files with --recursive, else the file.
// `named`: as the caller gave it, not found below a folder.
void plan_name(struct global *global, struct arg_state *state, struct run_plan *plan, const plan_item &item,
               const char *name, bool named, file_planned planned, void *context) {
  if (item.settings.recursive && is_folder(name)) {
    walk_context walk{global, state, plan, &item.settings, planned, context};
    global->status_code |= find_png_files(name, plan_found, &walk, plan_folder_failed);
  } else {
    plan_file(global, state, name, item.settings, plan, named);
    if (planned != nullptr) planned(context, plan, plan->files.size() - 1);
  }
}

// The names of a list, planned as they are read; the list is closed.
void plan_list(struct global *global, struct arg_state *state, struct run_plan *plan, const plan_item &item,
               file_planned planned, void *context) {
  const int end = item.null_names ? '\0' : '\n';
  std::string name;
  for (int c; (c = std::getc(item.list)) != EOF;) {
    if (c != end) {
      name += static_cast<char>(c);
      continue;
    }
    if (name.empty()) continue;
    plan->names.push_back(std::move(name));
    name.clear();
    plan_name(global, state, plan, item, plan->names.back().c_str(), true, planned, context);
  }
  if (!name.empty()) {
    plan->names.push_back(std::move(name));
    plan_name(global, state, plan, item, plan->names.back().c_str(), true, planned, context);
  }
  if (std::ferror(item.list)) {
    std::fprintf(stderr, "%s: --files-from=%s: %s\n", state->program, escaped_name(item.arg).c_str(),
                 std::strerror(errno));
    global->status_code |= FILE_ERROR;
  }
  if (item.list != stdin) std::fclose(item.list);
}

} // namespace

int compose_out_name(struct global *global, struct arg_state *state, const char *name,
                     const char **out) {
  const char *prefix = global->settings.prefix, *suffix = global->settings.suffix;
  if (state->out != nullptr) {
    *out = state->out;
    return 1;
  }
  if (prefix == nullptr && suffix == nullptr) {
    *out = nullptr;
    return 1;
  }
  std::size_t used = 0;
  if (prefix != nullptr) {
    std::size_t plen = std::strlen(prefix), nlen = std::strlen(name);
    if (plen + nlen > OUT_NAME_MAX) {
      too_long(state->program, prefix, name, suffix);
      global->status_code |= WRITE_ERROR;
      return 0;
    }
    std::memcpy(state->name, prefix, plen);
    std::memcpy(state->name + plen, name, nlen);
    used = plen + nlen;
  } else {
    used = std::strlen(name);
    if (used > OUT_NAME_MAX) used = OUT_NAME_MAX + 1; // refused below whatever the suffix
    else std::memcpy(state->name, name, used);
  }
  if (suffix != nullptr) {
    std::size_t slen = std::strlen(suffix);
    if (used + slen > OUT_NAME_MAX) {
      too_long(state->program, "", name, suffix);
      global->status_code |= WRITE_ERROR;
      return 0;
    }
    std::memcpy(state->name + used, suffix, slen);
    used += slen;
  }
  state->name[used] = '\0';
  *out = state->name;
  return 1;
}

bool plan_writes(const struct run_plan *plan) {
  for (const struct plan_item &item : plan->items)
    if (item.out != nullptr || item.settings.prefix != nullptr || item.settings.suffix != nullptr) return true;
  return false;
}

void plan_files(struct global *global, struct arg_state *state, struct run_plan *plan, file_planned planned,
                void *context) {
  state->out = nullptr;
  for (const struct plan_item &item : plan->items) {
    // An --out= not taken by a folder without PNG files is the next file's.
    if (item.out != nullptr) state->out = item.out;
    global->settings = item.settings;
    if (item.list != nullptr) plan_list(global, state, plan, item, planned, context);
    else plan_name(global, state, plan, item, item.arg, true, planned, context);
  }
}

} // namespace chunkmend
