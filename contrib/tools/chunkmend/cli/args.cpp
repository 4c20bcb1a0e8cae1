/*
 * Turns the command line into a plan of files and runs each entry of it. plan_arguments applies
 * the options in order and stores every name or list as an item with a copy of the settings at
 * that point, so a setting affects just the names after it. plan_files then expands the items,
 * with their folders and lists, into one file_plan per input, and run_file puts a plan's settings
 * back before calling one_file. An --out= value waits in the arg_state until an item takes it.
 * Plans hold bare pointers to names, so argv and the run_plan must outlive them.
 */
#include "cli/args.h"

#include <sys/stat.h>
#include <unistd.h>

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "settings/global.h"
#include "cli/run.h"
#include "cli/jobs.h"
#include "cli/tree.h"
#include "io/file.h"
#include "report/findings.h"
#include "report/json.h"
#include "report/report.h"

namespace chunkmend {

namespace {

// On a match, value points into arg just past the prefix, at an empty string when nothing follows;
// otherwise it is not written.
bool prefixed(const char *arg, const char *prefix, const char **value) {
  std::size_t n = std::strlen(prefix);
  if (std::strncmp(arg, prefix, n) != 0) return false;
  *value = arg + n;
  return true;
}

// A worker count: decimal digits only, 1 to JOBS_MAX.
constexpr unsigned long JOBS_MAX = 1024;

bool job_count(const char *text, unsigned *jobs) {
  if (*text == '\0' || std::strspn(text, "0123456789") != std::strlen(text)) return false;
  unsigned long n = 0;
  for (; *text; ++text) {
    n = n * 10 + static_cast<unsigned long>(*text - '0');
    // Tested after each digit, so n stays at or below 1024 * 10 + 9 and a digit string of any
    // length cannot overflow it.
    if (n > JOBS_MAX) return false;
  }
  // Zero passes the digit test in any length, such as "000", and is refused here; "007" is 7.
  if (n == 0) return false;
  *jobs = static_cast<unsigned>(n);
  return true;
}

bool all_digits(const char *text) {
  return *text != '\0' && std::strspn(text, "0123456789") == std::strlen(text);
}

const char *const JOBS_NEEDED = "a number from 1 to 1024 is needed";

// stat follows symbolic links, so a link to a folder counts as one. A name that cannot be examined
// is no folder and is planned as an ordinary file.
bool is_folder(const char *name) {
  struct stat st;
  return stat(name, &st) == 0 && S_ISDIR(st.st_mode);
}

enum max_reading { MAX_VALUE, MAX_NOT_DECIMAL, MAX_TOO_LARGE };

// --max=N takes digits only: "1k", " 12", "+5" or "" are mistakes, never a
// number read up to its first stray character.
max_reading read_max(const char *text, std::uint32_t *value) {
  if (*text == '\0') return MAX_NOT_DECIMAL;
  std::uint64_t n = 0;
  bool too_large = false;
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return MAX_NOT_DECIMAL;
    auto digit = static_cast<std::uint64_t>(*p - '0');
    // n * 10 + digit would pass UINT64_MAX exactly when this holds. The scan still goes on, so
    // that a stray character later in the text is reported as not decimal rather than as too
    // large.
    if (n > (UINT64_MAX - digit) / 10) too_large = true;
    else n = n * 10 + digit;
  }
  if (too_large) return MAX_TOO_LARGE;
  // No chunk may be longer than 2^31-1 bytes, so a larger --max is held to it.
  *value = n > PNG_UINT31_MAX ? PNG_UINT31_MAX : static_cast<std::uint32_t>(n);
  return MAX_VALUE;
}

// The options that take no value, for "--help=yes" and the like.
const char *const flags[] = {"--optimize", "--no-bit-repair", "--recursive", "--quiet", "--errors",
                             "--warnings", "--results",       "--verbose",   "--debug", "--help",
                             "--version",  "--salvage",       "--json",      "--null",  "--summary",
                             "--progress", "--no-progress"};

// Why apply_option refused `arg`: what the argument needs, for the line that
// names it.
const char *arg_mistake(const char *arg) {
  const char *value;
  if (prefixed(arg, "--max=", &value)) {
    // The value was refused already, so read_max gives one of its two failures here and n is not
    // used.
    std::uint32_t n;
    return read_max(value, &n) == MAX_TOO_LARGE ? "the number is too large"
                                                : "a plain decimal number is needed (digits only)";
  }
  if (prefixed(arg, "--jobs=", &value) || prefixed(arg, "-j", &value)) return JOBS_NEEDED;
  if (prefixed(arg, "--threads=", &value)) return "1 (one thread) or 2 (the zlib check beside the decoder) is needed";
  if (std::strcmp(arg, "--threads") == 0) return "the number goes after '=', as in --threads=1";
  if (prefixed(arg, "--strip=", &value))
    return "one of none, crc, unsafe, unused, transform, color and all is needed";
  if (std::strcmp(arg, "--strip") == 0) return "the level goes after '=', as in --strip=crc";
  if (std::strcmp(arg, "--files-from") == 0)
    return "the list's name goes after '=', as in --files-from=list.txt (- for standard input)";
  if (std::strcmp(arg, "--out") == 0) return "the output name goes after '=', as in --out=fixed.png";
  if (std::strcmp(arg, "--prefix") == 0) return "the prefix goes after '=', as in --prefix=fixed/";
  if (std::strcmp(arg, "--suffix") == 0) return "the suffix goes after '=', as in --suffix=.fixed";
  if (std::strcmp(arg, "-") == 0) return "not an option; standard input is named /dev/stdin";
  for (const char *flag : flags)
    if (prefixed(arg, flag, &value) && *value == '=') return "this option takes no value";
  return "unknown option (a file whose name begins with '-' goes after --, or as ./-name)";
}

// Raises the level and never lowers it: a stronger --strip= given earlier stays. One given later
// replaces the level set here.
void raise_strip_for_max(struct file_settings *settings) {
  if (settings->strip < STRIP_UNSAFE) settings->strip = STRIP_UNSAFE;
}

struct strip_word {
  const char *arg;
  unsigned level;
};

const strip_word strip_words[] = {
    {"--strip=none", STRIP_NONE},         {"--strip=crc", STRIP_CRC},
    {"--strip=unsafe", STRIP_UNSAFE},     {"--strip=unused", STRIP_UNUSED},
    {"--strip=transform", STRIP_TRANSFORM}, {"--strip=color", STRIP_COLOR},
    {"--strip=all", STRIP_ALL},
};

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

} // namespace

void arg_state_init(struct arg_state *state, const char *program) {
  state->program = program;
  state->out = nullptr;
  state->null_names = 0;
  state->summary = 0;
  // -1 stands for neither --progress nor --no-progress given, which 0 could not express.
  state->progress = -1;
  // Stays 0 until a --jobs or -j option sets a count, since job_count accepts no 0.
  state->jobs = 0;
}

// Applies one argument to the settings or the state and tells the caller what it was; it prints
// nothing, and arg_mistake words the refusals. The order of the tests matters: the catch-all for a
// leading '-' must come after every known option. An empty argument matches none of them and
// counts as a file.
arg_kind apply_option(struct global *global, struct arg_state *state, const char *arg) {
  const char *value;
  struct file_settings *set = &global->settings;
  if (std::strcmp(arg, "--debug") == 0) {
    set->warnings = 1;
    set->errors = 1;
    set->quiet = 0;
    set->verbose = 7;
  } else if (prefixed(arg, "--max=", &value)) {
    std::uint32_t n;
    // A refused value returns before either the limit or the strip level is changed.
    if (read_max(value, &n) != MAX_VALUE) return ARG_BAD_VALUE;
    set->idat_max = n;
    raise_strip_for_max(set);
  } else if (std::strcmp(arg, "--max") == 0) {
    set->idat_max = PNG_UINT31_MAX;
    raise_strip_for_max(set);
  } else if (std::strcmp(arg, "--no-bit-repair") == 0) {
    set->keep_bits = 1;
  } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
    return ARG_HELP;
  } else if (std::strcmp(arg, "--version") == 0 || std::strcmp(arg, "-V") == 0) {
    return ARG_VERSION;
  } else if (std::strcmp(arg, "--optimize") == 0 || std::strcmp(arg, "-o") == 0) {
    set->optimize = 1;
  } else if (prefixed(arg, "--out=", &value)) {
    // Kept as a pointer into the argument, not copied; the suffix and the prefix below are held
    // the same way.
    state->out = value;
  } else if (prefixed(arg, "--suffix=", &value)) {
    set->suffix = value;
  } else if (prefixed(arg, "--prefix=", &value)) {
    set->prefix = value;
  } else if (std::strncmp(arg, "--strip=", 8) == 0) {
    for (const strip_word &w : strip_words) {
      if (std::strcmp(arg, w.arg) == 0) {
        set->strip = w.level & 7U;
        return ARG_OPTION;
      }
    }
    // A level that is not in the table ends here, and arg_mistake then lists the accepted words.
    return ARG_UNKNOWN;
  } else if (std::strcmp(arg, "--errors") == 0 || std::strcmp(arg, "-e") == 0) {
    set->errors = 1;
  } else if (std::strcmp(arg, "--warnings") == 0 || std::strcmp(arg, "-w") == 0) {
    set->warnings = 1;
  } else if (std::strcmp(arg, "--null") == 0 || std::strcmp(arg, "-0") == 0) {
    state->null_names = 1;
  } else if (std::strcmp(arg, "--progress") == 0) {
    state->progress = 1;
  } else if (std::strcmp(arg, "--no-progress") == 0) {
    state->progress = 0;
  } else if (std::strcmp(arg, "--summary") == 0) {
    state->summary = 1;
  } else if (std::strcmp(arg, "--json") == 0) {
    global->json = 1;
  } else if (std::strcmp(arg, "--results") == 0) {
    set->results = 1;
  } else if (std::strcmp(arg, "--salvage") == 0) {
    set->salvage = 1;
  } else if (std::strcmp(arg, "--threads=1") == 0) {
    set->threads = 1;
  } else if (std::strcmp(arg, "--threads=2") == 0) {
    set->threads = 2;
  } else if (std::strcmp(arg, "--recursive") == 0 || std::strcmp(arg, "-r") == 0) {
    set->recursive = 1;
  } else if (std::strcmp(arg, "--jobs") == 0 || std::strcmp(arg, "-j") == 0) {
    // The bare form has to be tested before the prefix form below, which would see an empty count
    // and refuse it.
    state->jobs = online_cpus();
  } else if (prefixed(arg, "--jobs=", &value) || prefixed(arg, "-j", &value)) {
    if (!job_count(value, &state->jobs)) return ARG_UNKNOWN;
  } else if (std::strcmp(arg, "--quiet") == 0 || std::strcmp(arg, "-q") == 0) {
    // The first use gives 1, the second and later ones 2.
    set->quiet = set->quiet == 0 ? 1U : 2U;
  } else if (std::strcmp(arg, "--verbose") == 0 || std::strcmp(arg, "-v") == 0) {
    // Counts up to 7 in three bits; one more gives (7 + 1) & 7 = 0.
    set->verbose = (set->verbose + 1U) & 7U;
  } else if (arg[0] == '-') {
    return ARG_UNKNOWN;
  } else {
    return ARG_FILE;
  }
  return ARG_OPTION;
}

// Finds the output name for one input: --out= wins over prefix and suffix, and with none of them
// *out is null. A joined name is built in state->name, which the next call overwrites, so a caller
// that keeps it must copy it. That buffer has to hold OUT_NAME_MAX characters and the closing
// zero. A name too long is reported, adds WRITE_ERROR to the run status and returns 0 with *out
// unset.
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
    // With no prefix there must be a suffix, as the case of neither has returned above, so the
    // length check below is sure to run and stop this value.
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

namespace {

// Whether the prefix's folder joined with `name` leads out of that folder:
// more ".." components than folders before them.
bool climbs_out(const char *prefix, const char *name) {
  const char *slash = std::strrchr(prefix, '/');
  // The end of the prefix after its last slash is part of the first component. With "out/x-" and
  // "../a" the text is "x-../a", which begins with a folder named "x-.." and stays inside; with
  // "out/" it is "../a" and climbs at once. The check is on the text alone and looks up no links.
  std::string rest = std::string(slash == nullptr ? prefix : slash + 1) + name;
  long depth = 0;
  for (std::size_t at = 0; at <= rest.size();) {
    std::size_t end = rest.find('/', at);
    if (end == std::string::npos) end = rest.size();
    std::string part = rest.substr(at, end - at);
    if (part == "..") {
      // Depth may not fall below 0 at any point, even if later folders would raise it again:
      // "a/../../b" goes 1, 0, -1 and is refused.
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
  // A name that stat cannot examine is not treated as read-once; it goes on to be planned like any
  // other.
  if (stat(name, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode)))
    return nullptr;
  // Keyed by device and inode, so two different paths to one pipe match. The stored index is the
  // place the current file is about to take, which is right only because plan_file calls this
  // before it appends the file. When the key is there already, emplace changes nothing and returns
  // the earlier entry.
  auto at = plan->read_once.emplace(std::make_pair(std::uint64_t{st.st_dev}, std::uint64_t{st.st_ino}),
                                    plan->files.size());
  return at.second ? nullptr : plan->files[at.first->second].file_name;
}

// Appends one entry to plan->files in every case, refused or not, so that run_file can still
// report the input. Output names come from global->settings, so those must equal `settings` when
// this is called.
void plan_file(struct global *global, struct arg_state *state, const char *name,
               const struct file_settings &settings, struct run_plan *plan, bool named) {
  const char *out;
  struct file_plan file;
  file.file_name = name;
  // Parent folders are made just for names built from --prefix=; an explicit --out= or a suffix
  // alone makes none.
  file.make_folders = state->out == nullptr && settings.prefix != nullptr;
  file.refused = compose_out_name(global, state, name, &out) ? 0 : WRITE_ERROR;
  file.out_refused = 0;
  file.out_name = file.refused ? nullptr : out;
  // The composed name sits in the shared buffer, so it is copied into plan->names. The pointer
  // kept from there needs a container that leaves its strings in place as it grows.
  if (!file.refused && out == state->name) {
    plan->names.emplace_back(out);
    file.out_name = plan->names.back().c_str();
  }
  if (!file.refused && state->out == nullptr && settings.prefix != nullptr && climbs_out(settings.prefix, name)) {
    struct message_line line;
    std::FILE *s = message_line_open(&line);
    std::fprintf(s, "%s: ", state->program);
    emit_name(name, s);
    std::fputs(": output ", s);
    emit_name(file.out_name, s);
    std::fputs(" leaves the folder of --prefix=", s);
    emit_name(settings.prefix, s);
    std::fputs("; not written\n", s);
    message_line_close(&line);
    file.out_name = nullptr;
    // Milder than `refused`: the input is still processed, but run_file passes one_file a null
    // output name and WRITE_ERROR.
    file.out_refused = 1;
    file.make_folders = 0;
  }
  // A file refused already is not looked up, so it does not claim the pipe from a later name that
  // could read it.
  if (const char *before = named && !file.refused ? read_before(plan, name) : nullptr) {
    struct message_line line;
    std::FILE *s = message_line_open(&line);
    std::fprintf(s, "%s: ", state->program);
    emit_name(name, s);
    std::fputs(": the same pipe or device as ", s);
    emit_name(before, s);
    std::fputs(", which can be read only once; not read\n", s);
    message_line_close(&line);
    global->status_code |= FILE_ERROR;
    file.refused = FILE_ERROR;
    file.out_name = nullptr;
  }
  file.settings = settings;
  plan->files.push_back(file);
  // One --out= serves one file, and it is used up even when that file was refused.
  state->out = nullptr;
}

// Carries the arguments of plan_name through find_png_files to the two callbacks below. It lives
// on the stack of plan_name, so it is valid during the walk only.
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
  // Takes the string from the caller, which must not count on its contents afterwards. It is
  // stored first because the file's plan keeps a pointer to it.
  c->plan->names.push_back(std::move(name));
  plan_file(c->global, c->state, c->plan->names.back().c_str(), *c->settings, c->plan, false);
  if (c->planned != nullptr) c->planned(c->context, c->plan, c->plan->files.size() - 1);
}

// --files-from=NAME: the list is opened now, so that one that cannot be is
// a mistake before any file is read, and read as its files are planned.
bool open_list(const struct global *global, struct arg_state *state, const char *name, struct run_plan *plan) {
  struct plan_item item;
  item.arg = name;
  item.list = std::strcmp(name, "-") == 0 ? stdin : std::fopen(name, "rb");
  if (item.list == nullptr) {
    plan->mistake = std::strerror(errno);
    return false;
  }
  // Taken as it stands now, so --null has to come before the list it is meant for.
  item.null_names = state->null_names;
  // Goes to the first file planned from the list, as plan_file clears it after one use.
  item.out = state->out;
  item.settings = global->settings;
  plan->items.push_back(item);
  state->out = nullptr;
  return true;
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
    // Blank lines, or zero bytes in a row with --null, give no name.
    if (name.empty()) continue;
    plan->names.push_back(std::move(name));
    // A string that was moved from has no specified contents, so it is emptied before the next
    // name is gathered.
    name.clear();
    plan_name(global, state, plan, item, plan->names.back().c_str(), true, planned, context);
  }
  // The last name needs no terminator.
  if (!name.empty()) {
    plan->names.push_back(std::move(name));
    plan_name(global, state, plan, item, plan->names.back().c_str(), true, planned, context);
  }
  // Names read before the error are planned already and stay in the plan; the failure is added to
  // the run status.
  if (std::ferror(item.list)) {
    std::fprintf(stderr, "%s: --files-from=%s: %s\n", state->program, escaped_name(item.arg).c_str(),
                 std::strerror(errno));
    global->status_code |= FILE_ERROR;
  }
  if (item.list != stdin) std::fclose(item.list);
}

} // namespace

// Reads the arguments once, from left to right, and stops at the first mistake, --help or
// --version. No input file is opened here, just the lists. On PLAN_USAGE the plan holds the
// argument at fault and the reason, for the caller to print.
plan_end plan_arguments(struct global *global, struct arg_state *state, int argc, char **argv,
                        struct run_plan *plan) {
  bool files_only = false;
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    arg_kind kind = ARG_FILE;
    if (!files_only) {
      // After the first "--" each argument is a file name, a second "--" included.
      if (std::strcmp(arg, "--") == 0) {
        files_only = true;
        continue;
      }
      // "-j N": the count is the next argument when that is all digits; a
      // number out of range there is a mistake, not a file.
      if (std::strcmp(arg, "-j") == 0 && i + 1 < argc && all_digits(argv[i + 1])) {
        if (!job_count(argv[i + 1], &state->jobs)) {
          plan->mistake_arg = std::string(arg) + " " + argv[i + 1];
          plan->mistake = JOBS_NEEDED;
          return PLAN_USAGE;
        }
        ++i;
        continue;
      }
      // "--jobs 4", "--max 1000": a number meant as the value, not a file.
      if ((std::strcmp(arg, "--jobs") == 0 || std::strcmp(arg, "--max") == 0) && i + 1 < argc &&
          all_digits(argv[i + 1])) {
        plan->mistake_arg = std::string(arg) + " " + argv[i + 1];
        plan->mistake = std::string("the number goes after '=': ") + arg + "=" + argv[i + 1];
        return PLAN_USAGE;
      }
      const char *list_name;
      // Handled here rather than in apply_option, which is not given the plan that the list's item
      // goes into.
      if (prefixed(arg, "--files-from=", &list_name)) {
        if (!open_list(global, state, list_name, plan)) {
          plan->mistake_arg = arg;
          return PLAN_USAGE;
        }
        continue;
      }
      kind = apply_option(global, state, arg);
    }
    switch (kind) {
      case ARG_OPTION: break;
      case ARG_UNKNOWN:
      case ARG_BAD_VALUE:
        plan->mistake_arg = arg;
        plan->mistake = arg_mistake(arg);
        return PLAN_USAGE;
      case ARG_HELP: return PLAN_HELP;
      case ARG_VERSION: return PLAN_VERSION;
      case ARG_FILE: {
        struct plan_item item;
        item.arg = arg;
        item.list = nullptr;
        item.null_names = 0;
        item.out = state->out;
        item.settings = global->settings;
        plan->items.push_back(item);
        state->out = nullptr;
        break;
      }
    }
  }
  return PLAN_FILES;
}

// Needs the items alone, so it can be asked before plan_files has run. An --out= with no name
// after it belongs to no item and does not count.
bool plan_writes(const struct run_plan *plan) {
  for (const struct plan_item &item : plan->items)
    if (item.out != nullptr || item.settings.prefix != nullptr || item.settings.suffix != nullptr) return true;
  return false;
}

void plan_files(struct global *global, struct arg_state *state, struct run_plan *plan, file_planned planned,
                void *context) {
  // An --out= given after the last name is still waiting here; without this the first item would
  // take it.
  state->out = nullptr;
  for (const struct plan_item &item : plan->items) {
    // An --out= not taken by a folder without PNG files is the next file's.
    if (item.out != nullptr) state->out = item.out;
    // compose_out_name reads the prefix and suffix from the global settings, so they must be the
    // item's own before its names are planned. After the loop those of the last item remain.
    global->settings = item.settings;
    if (item.list != nullptr) plan_list(global, state, plan, item, planned, context);
    else plan_name(global, state, plan, item, item.arg, true, planned, context);
  }
}

// Runs one planned file and returns its status bits. Folders needed for the output are made first,
// and `made` records what was created so that it alone is taken away again if no copy appears.
std::int32_t run_file(struct global *global, const struct file_plan *file) {
  global->settings = file->settings;
  if (file->refused == 0) {
    std::string made, failed;
    // Only for an input that is there: a missing one leaves no empty folders.
    if (file->make_folders && access(file->file_name, R_OK) == 0) {
      int err = make_parent_folders(file->out_name, &made, &failed);
      if (err != 0) {
        // The folder's own reason, not the later "no such file" of the copy.
        report_name_line(failed.c_str(), "%s", std::strerror(err));
        remove_made_folders(file->out_name, made);
        // The input is still processed without an output, and the failed copy is passed on as
        // WRITE_ERROR.
        return one_file(global, file->file_name, nullptr, WRITE_ERROR);
      }
    }
    std::int32_t outcome = 0;
    std::int32_t status = one_file(global, file->file_name, file->out_name, file->out_refused ? WRITE_ERROR : 0,
                                   &outcome);
    // Folders made for a copy that did not come are removed again.
    struct stat st;
    // lstat does not follow links, so a symbolic link at the output name counts as present even
    // when its target is missing.
    if (!made.empty() && lstat(file->out_name, &st) != 0) remove_made_folders(file->out_name, made);
    return status | outcome;
  }
  // Its status is in the run status since the plan was made.
  struct findings none;
  // A refused file was not examined, so its result line goes out with an empty set of findings.
  // With --json it gets an object with the reason instead, and a refused input does not vanish
  // from either form of output.
  findings_init(&none);
  if (global->json)
    json_unread(file->file_name, nullptr, file->refused,
                (file->refused & FILE_ERROR) != 0 ? "not read: an earlier file reads the same pipe or device"
                                                  : "not read: its output name was refused",
                stdout);
  else if (global->settings.results)
    result_line(&none, file->refused, file->file_name, stdout);
  return file->refused;
}

} // namespace chunkmend
