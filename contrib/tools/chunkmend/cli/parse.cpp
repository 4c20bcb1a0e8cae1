#include "cli/parse.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "cli/plan.h"
#include "cli/pool.h"
#include "io/file.h"
#include "run/global.h"

namespace chunkmend {

namespace {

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
    if (n > JOBS_MAX) return false;
  }
  if (n == 0) return false;
  *jobs = static_cast<unsigned>(n);
  return true;
}

bool all_digits(const char *text) {
  return *text != '\0' && std::strspn(text, "0123456789") == std::strlen(text);
}

const char *const JOBS_NEEDED = "a number from 1 to 1024 is needed";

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

// The options that are settings of the files that follow. True when `arg`
// is one of their spellings, with *kind what applying it gave.
bool apply_setting(struct file_settings *set, const char *arg, arg_kind *kind) {
  const char *value;
  *kind = ARG_OPTION;
  if (std::strcmp(arg, "--debug") == 0) {
    set->warnings = 1;
    set->errors = 1;
    set->quiet = 0;
    set->verbose = 7;
  } else if (prefixed(arg, "--max=", &value)) {
    std::uint32_t n;
    if (read_max(value, &n) != MAX_VALUE) {
      *kind = ARG_BAD_VALUE;
    } else {
      set->idat_max = n;
      raise_strip_for_max(set);
    }
  } else if (std::strcmp(arg, "--max") == 0) {
    set->idat_max = PNG_UINT31_MAX;
    raise_strip_for_max(set);
  } else if (std::strcmp(arg, "--no-bit-repair") == 0) {
    set->keep_bits = 1;
  } else if (std::strcmp(arg, "--optimize") == 0 || std::strcmp(arg, "-o") == 0) {
    set->optimize = 1;
  } else if (prefixed(arg, "--suffix=", &value)) {
    set->suffix = value;
  } else if (prefixed(arg, "--prefix=", &value)) {
    set->prefix = value;
  } else if (std::strncmp(arg, "--strip=", 8) == 0) {
    *kind = ARG_UNKNOWN;
    for (const strip_word &w : strip_words)
      if (std::strcmp(arg, w.arg) == 0) {
        set->strip = w.level & 7U;
        *kind = ARG_OPTION;
      }
  } else if (std::strcmp(arg, "--errors") == 0 || std::strcmp(arg, "-e") == 0) {
    set->errors = 1;
  } else if (std::strcmp(arg, "--warnings") == 0 || std::strcmp(arg, "-w") == 0) {
    set->warnings = 1;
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
  } else if (std::strcmp(arg, "--quiet") == 0 || std::strcmp(arg, "-q") == 0) {
    set->quiet = set->quiet == 0 ? 1U : 2U;
  } else if (std::strcmp(arg, "--verbose") == 0 || std::strcmp(arg, "-v") == 0) {
    set->verbose = (set->verbose + 1U) & 7U;
  } else {
    return false;
  }
  return true;
}

// The options of the whole run, and those that end the walk. True when
// `arg` is one of their spellings, with *kind what applying it gave.
bool apply_run_option(struct global *global, struct arg_state *state, const char *arg, arg_kind *kind) {
  const char *value;
  *kind = ARG_OPTION;
  if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
    *kind = ARG_HELP;
  } else if (std::strcmp(arg, "--version") == 0 || std::strcmp(arg, "-V") == 0) {
    *kind = ARG_VERSION;
  } else if (prefixed(arg, "--out=", &value)) {
    state->out = value;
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
  } else if (std::strcmp(arg, "--jobs") == 0 || std::strcmp(arg, "-j") == 0) {
    state->jobs = online_cpus();
  } else if (prefixed(arg, "--jobs=", &value) || prefixed(arg, "-j", &value)) {
    if (!job_count(value, &state->jobs)) *kind = ARG_UNKNOWN;
  } else {
    return false;
  }
  return true;
}

void refuse(struct run_plan *plan, std::string arg, std::string mistake) {
  plan->mistake_arg = std::move(arg);
  plan->mistake = std::move(mistake);
}

enum split_reading {
  NOT_SPLIT,   // `arg` stands alone
  SPLIT_TAKEN, // "-j N": the next argument was its value
  SPLIT_REFUSED
};

// "-j N": the count is the next argument when that is all digits; a number
// out of range there is a mistake, not a file. "--jobs 4", "--max 1000": a
// number meant as the value, not a file. `next` is null after the last.
split_reading split_value(struct arg_state *state, const char *arg, const char *next, struct run_plan *plan) {
  if (next == nullptr || !all_digits(next)) return NOT_SPLIT;
  if (std::strcmp(arg, "-j") == 0) {
    if (job_count(next, &state->jobs)) return SPLIT_TAKEN;
    refuse(plan, std::string(arg) + " " + next, JOBS_NEEDED);
    return SPLIT_REFUSED;
  }
  if (std::strcmp(arg, "--jobs") == 0 || std::strcmp(arg, "--max") == 0) {
    refuse(plan, std::string(arg) + " " + next, std::string("the number goes after '=': ") + arg + "=" + next);
    return SPLIT_REFUSED;
  }
  return NOT_SPLIT;
}

// A file argument, or a list (`list` not null), as an item with the
// settings and --out= in force here.
void add_item(const struct global *global, struct arg_state *state, const char *arg, std::FILE *list,
              struct run_plan *plan) {
  struct plan_item item;
  item.arg = arg;
  item.list = list;
  item.null_names = list != nullptr ? state->null_names : 0;
  item.out = state->out;
  item.settings = global->settings;
  plan->items.push_back(item);
  state->out = nullptr;
}

// --files-from=NAME: the list is opened now, so that one that cannot be is
// a mistake before any file is read, and read as its files are planned.
bool open_list(const struct global *global, struct arg_state *state, const char *name, struct run_plan *plan) {
  std::FILE *list = std::strcmp(name, "-") == 0 ? stdin : std::fopen(name, "rb");
  if (list == nullptr) {
    plan->mistake = std::strerror(errno);
    return false;
  }
  add_item(global, state, name, list, plan);
  return true;
}

} // namespace

void arg_state_init(struct arg_state *state, const char *program) {
  state->program = program;
  state->out = nullptr;
  state->null_names = 0;
  state->summary = 0;
  state->progress = -1;
  state->jobs = 0;
}

arg_kind apply_option(struct global *global, struct arg_state *state, const char *arg) {
  arg_kind kind;
  if (apply_setting(&global->settings, arg, &kind) || apply_run_option(global, state, arg, &kind)) return kind;
  return arg[0] == '-' ? ARG_UNKNOWN : ARG_FILE;
}

plan_end plan_arguments(struct global *global, struct arg_state *state, int argc, char **argv,
                        struct run_plan *plan) {
  bool files_only = false;
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    arg_kind kind = ARG_FILE;
    if (!files_only) {
      if (std::strcmp(arg, "--") == 0) {
        files_only = true;
        continue;
      }
      switch (split_value(state, arg, i + 1 < argc ? argv[i + 1] : nullptr, plan)) {
        case NOT_SPLIT: break;
        case SPLIT_TAKEN: ++i; continue;
        case SPLIT_REFUSED: return PLAN_USAGE;
      }
      const char *list_name;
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
      case ARG_BAD_VALUE: refuse(plan, arg, arg_mistake(arg)); return PLAN_USAGE;
      case ARG_HELP: return PLAN_HELP;
      case ARG_VERSION: return PLAN_VERSION;
      case ARG_FILE: add_item(global, state, arg, nullptr, plan); break;
    }
  }
  return PLAN_FILES;
}

} // namespace chunkmend
