#include "cli/args.h"

#include <sys/stat.h>
#include <unistd.h>

#include <png.h>
#include <zlib.h>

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
#include "report/report.h"

namespace chunkmend {

namespace {

const char *const usage_text[] = {
    "  Tests, optimizes and optionally fixes the zlib header in PNG files.",
    "  Optionally, when fixing, strips ancilliary chunks from the file.",
    "",
    "OPTIONS",
    "  OPERATION",
    "      By default files are just checked for readability with a summary of the",
    "      of zlib issues founds for each compressed chunk and the IDAT stream in",
    "      the file.",
    "    --optimize (-o):",
    "      Find the smallest deflate window size for the compressed data.",
    "    --strip=[none|crc|unsafe|unused|transform|color|all]:",
    "        none (default):   Retain all chunks.",
    "        crc:    Remove chunks with a bad CRC.",
    "        unsafe: Remove chunks that may be unsafe to retain if the image data",
    "                is modified.  This is set automatically if --max is given but",
    "                may be cancelled by a later --strip=none.",
    "        unused: Remove chunks not used by pixdec when decoding an image.",
    "                This retains any chunks that might be used by pixdec image",
    "                transformations.",
    "        transform: unused+bKGD.",
    "        color:  transform+iCCP and cHRM.",
    "        all:    color+gAMA and sRGB.",
    "      Only ancillary chunks are ever removed.  In addition the tRNS and sBIT",
    "      chunks are never removed as they affect exact interpretation of the",
    "      image pixel values.  The following known chunks are treated specially",
    "      by the above options:",
    "        gAMA, sRGB [all]: These specify the gamma encoding used for the pixel",
    "            values.",
    "        cHRM, iCCP [color]: These specify how colors are encoded.  iCCP also",
    "            specifies the exact encoding of a pixel value however in practice",
    "            most programs will ignore it.",
    "        bKGD [transform]: This is used by pixdec transforms.",
    "    --max=<number>:",
    "      Use IDAT chunks sized <number>.  If no number is given the the IDAT",
    "      chunks will be the maximum size permitted; 2^31-1 bytes.  If the option",
    "      is omitted the original chunk sizes will not be changed.  When the",
    "      option is given --strip=unsafe is set automatically, this may be",
    "      cancelled if you know that all unknown unsafe-to-copy chunks really are",
    "      safe to copy across an IDAT size change.  This is true of all chunks",
    "      that have ever been formally proposed as PNG extensions.",
    "      <number> is a plain decimal number; a number above 2^31-1 is held",
    "      to 2^31-1.",
    "    --recursive (-r):",
    "      A folder named after this option stands for every file below it whose",
    "      name ends in .png (in any case), in byte order of the path.  Symbolic",
    "      links to folders are not followed.  With --prefix the missing folders",
    "      of the output files are created.",
    "    --jobs=<number> (-j [<number>]):",
    "      Check the files on <number> worker processes, or one per online CPU",
    "      if no number is given.  The output is the same as with one worker.",
    "    --salvage:",
    "      A file cut short, or whose image data cannot be decoded to its end,",
    "      still gets a copy: every row the data before the damage holds, the",
    "      rest of the image filled with zero bytes (filter type None), and a",
    "      new IEND.  Only the end of the input is lost when the image data is",
    "      complete: the copy is then the input with its trailer restored.",
    "      Such a file exits below 0x10 with 0x08 set; with --errors a message",
    "      says how many rows were kept.  The filled rows are invented pixels.",
    "    --no-bit-repair:",
    "      Keep the data of a chunk with a bad CRC as it is stored and give the",
    "      chunk a new CRC.  By default, when one flipped bit of the chunk's type",
    "      or data explains the bad CRC and the repaired chunk passes the checks",
    "      of its type, the bit is put back instead; so is one flipped bit of the",
    "      signature before a sound IHDR chunk.",
    "  MESSAGES",
    "      By default the program only outputs summaries for each file.",
    "    --quiet (-q):",
    "      Do not output the summaries except for files which cannot be read. With",
    "      two --quiets these are not output either.",
    "    --errors (-e):",
    "      Output errors from pixdec and the program (except too-far-back).",
    "    --warnings (-w):",
    "      Output warnings from pixdec.",
    "    --results:",
    "      After the lines of each file output one line with the status code of",
    "      that file alone and the kinds of problem found in it:",
    "        RESULT status kinds bad-crc bad-length zlib-fixed dropped file",
    "      This line is output whatever the --quiet level.",
    "  OUTPUT",
    "      By default nothing is written.",
    "    --out=<file>:",
    "      Write the optimized/corrected version of the next PNG to <file>.  This",
    "      overrides the following two options.  With --out=- (or a name such as",
    "      /dev/stdout) the copy goes to standard output, and all the lines of",
    "      the run go to standard error; -j then checks one file at a time.",
    "    --suffix=<suffix>:",
    "      Set --out=<name><suffix> for all following files unless overridden on",
    "      a per-file basis by explicit --out.",
    "    --prefix=<prefix>:",
    "      Set --out=<prefix><name> for all the following files unless overridden",
    "      on a per-file basis by explicit --out.  A <name> whose '..' leads out",
    "      of the prefix's folder gets no copy (0x20).",
    "      These two options can be used together to produce a suffix and prefix.",
    "  INFORMATION",
    "    --help (-h):",
    "      Print this text on standard output and exit with 0.",
    "    --version (-V):",
    "      Print the versions of this program, pixdec and zlib on standard",
    "      output and exit with 0.",
    "  INTERNAL OPTIONS",
    "",
    "EXIT CODES",
    "  *** SUBJECT TO CHANGE ***",
    "  The program exit code is value in the range 0..127 holding a bit mask of",
    "  the following codes.  Notice that the results for each file are combined",
    "  together - check one file at a time to get a meaningful error code!",
    "    0x01: The zlib too-far-back error existed in at least one chunk.",
    "    0x02: At least once chunk had a CRC error.",
    "    0x04: A chunk length was incorrect.",
    "    0x08: The file was truncated.",
    "  Errors less than 16 are potentially recoverable, for a single file if the",
    "  exit code is less than 16 the file could be read (with corrections if a",
    "  non-zero code is returned).",
    "    0x10: The file could not be read, even with corrections.",
    "    0x20: The output file could not be written.",
    "    0x40: An unexpected, potentially internal, error occured.",
    "  If the command line arguments are incorrect the program exits with exit",
    "  255.  Some older operating systems only support 7-bit exit codes, on those",
    "  systems it is suggested that this program is first tested by supplying",
    "  invalid arguments.",
    "",
    "DESCRIPTION",
    "  chunkmend:",
    "  checks each PNG file on the command line for errors.  By default errors are",
    "  not output and the program just returns an exit code and prints a summary.",
    "  With the --quiet (-q) option the summaries are suppressed too and the",
    "  program only outputs unexpected errors (internal errors and file open",
    "  errors).",
    "  Various known problems in PNG files are fixed while the file is being read",
    "  The exit code says what problems were fixed.  In particular the zlib error:",
    "",
    "        \"invalid distance too far back\"",
    "",
    "  caused by an incorrect optimization of a zlib stream is fixed in any",
    "  compressed chunk in which it is encountered.  An integrity problem of the",
    "  PNG stream caused by a bug in pixdec which wrote an incorrect chunk length",
    "  is also fixed.  Chunk CRC errors are automatically fixed up.",
    "",
    "  Setting one of the \"OUTPUT\" options causes the possibly modified file to",
    "  be written to a new file.",
    "",
    "  Notice that some PNG files with the zlib optimization problem can still be",
    "  read by pixdec under some circumstances.  This program will still detect",
    "  and, if requested, correct the error.",
    "",
    "  The program will reliably process all files on the command line unless",
    "  either an invalid argument causes the usage message (this message) to be",
    "  produced or the program crashes.",
    "",
    "  The summary lines describe issues encountered with the zlib compressed",
    "  stream of a chunk.  They have the following format, which is SUBJECT TO",
    "  CHANGE in the future:",
    "",
    "     chunk reason comp-level p1 p2 p3 p4 file",
    "",
    "  p1 through p4 vary according to the 'reason'.  There are always 8 space",
    "  separated fields.  Reasons specific formats are:",
    "",
    "     chunk ERR status code read-errno write-errno message file",
    "     chunk SKP comp-level file-bits zlib-rc compressed message file",
    "     chunk ??? comp-level file-bits ok-bits compressed uncompress file",
    "",
    "  The various fields are",
    "",
    "$1 chunk:      The chunk type of a chunk in the file or 'HEAD' if a problem",
    "               is reported by pixdec at the start of the IDAT stream.",
    "$2 reason:     One of:",
    "          CHK: A zlib header checksum was detected and fixed.",
    "          TFB: The zlib too far back error was detected and fixed.",
    "          OK : No errors were detected in the zlib stream and optimization",
    "               was not requested, or was not possible.",
    "          OPT: The zlib stream window bits value could be improved (and was).",
    "          SKP: The chunk was skipped because of a zlib issue (zlib-rc) with",
    "               explanation 'message'",
    "          ERR: The read of the file was aborted.  The parameters explain why.",
    "$3 status:     For 'ERR' the accumulate status code from 'EXIT CODES' above.",
    "               This is printed as a 2 digit hexadecimal value",
    "   comp-level: The recorded compression level (FLEVEL) of a zlib stream",
    "               expressed as a string {supfast,stdfast,default,maximum}",
    "$4 code:       The file exit code; where stop was called, as a fairly terse",
    "               string {warning,pixdec,zlib,invalid,read,write,unexpected}.",
    "   file-bits:  The zlib window bits recorded in the file.",
    "$5 read-errno: A system errno value from a read translated by strerror(3).",
    "   zlib-rc:    A zlib return code as a string (see zlib.h).",
    "   ok-bits:    The smallest zlib window bits value that works.",
    "$6 write-errno:A system errno value from a write translated by strerror(3).",
    "   compressed: The count of compressed bytes in the zlib stream, when the",
    "               reason is 'SKP'; this is a count of the bytes read from the",
    "               stream when the fatal error was encountered.",
    "$7 message:    An error message (spaces replaced by _, as in all parameters),",
    "   uncompress: The count of bytes from uncompressing the zlib stream; this",
    "               may not be the same as the number of bytes in the image.",
    "$8 file:       The name of the file (this may contain spaces).",
};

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
    if (n > (UINT64_MAX - digit) / 10) too_large = true;
    else n = n * 10 + digit;
  }
  if (too_large) return MAX_TOO_LARGE;
  // No chunk may be longer than 2^31-1 bytes, so a larger --max is held to it.
  *value = n > PNG_UINT31_MAX ? PNG_UINT31_MAX : static_cast<std::uint32_t>(n);
  return MAX_VALUE;
}

void bad_value(const char *program, const char *arg) {
  const char *value = arg + std::strlen("--max=");
  std::uint32_t n;
  if (read_max(value, &n) == MAX_TOO_LARGE)
    std::fprintf(stderr, "%s: --max: number too large: %s\n", program, value);
  else
    std::fprintf(stderr, "%s: --max: not a plain decimal number: '%s'\n", program, value);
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

void print_usage(std::FILE *to, const char *program) {
  std::fprintf(to, "Usage: %s {[options] png-file}\n", program);
  for (const char *line : usage_text) {
    std::fputs(line, to);
    std::fputc('\n', to);
  }
}

void usage(const char *program) {
  print_usage(stderr, program);
  std::exit(255);
}

void print_version() {
#ifndef CHUNKMEND_VERSION
#error "the build defines CHUNKMEND_VERSION"
#endif
  // The libraries' versions are those loaded at run time, not the headers'.
  std::printf("chunkmend %s (pixdec %s, zlib %s)\n", CHUNKMEND_VERSION, png_get_libpng_ver(nullptr),
              zlibVersion());
}

void arg_state_init(struct arg_state *state, const char *program) {
  state->program = program;
  state->out = nullptr;
  state->jobs = 0;
}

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
    return ARG_UNKNOWN;
  } else if (std::strcmp(arg, "--errors") == 0 || std::strcmp(arg, "-e") == 0) {
    set->errors = 1;
  } else if (std::strcmp(arg, "--warnings") == 0 || std::strcmp(arg, "-w") == 0) {
    set->warnings = 1;
  } else if (std::strcmp(arg, "--results") == 0) {
    set->results = 1;
  } else if (std::strcmp(arg, "--salvage") == 0) {
    set->salvage = 1;
  } else if (std::strcmp(arg, "--recursive") == 0 || std::strcmp(arg, "-r") == 0) {
    set->recursive = 1;
  } else if (std::strcmp(arg, "--jobs") == 0 || std::strcmp(arg, "-j") == 0) {
    state->jobs = online_cpus();
  } else if (prefixed(arg, "--jobs=", &value) || prefixed(arg, "-j", &value)) {
    if (!job_count(value, &state->jobs)) return ARG_UNKNOWN;
  } else if (std::strcmp(arg, "--quiet") == 0 || std::strcmp(arg, "-q") == 0) {
    set->quiet = set->quiet == 0 ? 1U : 2U;
  } else if (std::strcmp(arg, "--verbose") == 0 || std::strcmp(arg, "-v") == 0) {
    set->verbose = (set->verbose + 1U) & 7U;
  } else if (arg[0] == '-') {
    return ARG_UNKNOWN;
  } else {
    return ARG_FILE;
  }
  return ARG_OPTION;
}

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

namespace {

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
    file.out_refused = 1;
    file.make_folders = 0;
  }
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

void plan_found(void *context, std::string &name) {
  const walk_context *c = static_cast<const walk_context *>(context);
  c->plan->names.push_back(std::move(name));
  plan_file(c->global, c->state, c->plan->names.back().c_str(), *c->settings, c->plan, false);
  if (c->planned != nullptr) c->planned(c->context, c->plan, c->plan->files.size() - 1);
}

} // namespace

plan_end plan_arguments(struct global *global, struct arg_state *state, int argc, char **argv,
                        struct run_plan *plan) {
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    // "-j N": the count is the next argument when that is a number.
    if (std::strcmp(arg, "-j") == 0 && i + 1 < argc && job_count(argv[i + 1], &state->jobs)) {
      ++i;
      continue;
    }
    switch (apply_option(global, state, arg)) {
      case ARG_OPTION: break;
      case ARG_UNKNOWN: return PLAN_USAGE;
      case ARG_BAD_VALUE:
        bad_value(state->program, arg);
        return PLAN_USAGE;
      case ARG_HELP: return PLAN_HELP;
      case ARG_VERSION: return PLAN_VERSION;
      case ARG_FILE: {
        struct plan_item item;
        item.arg = arg;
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
    if (item.settings.recursive && is_folder(item.arg)) {
      walk_context walk{global, state, plan, &item.settings, planned, context};
      global->status_code |= find_png_files(item.arg, plan_found, &walk);
    } else {
      plan_file(global, state, item.arg, item.settings, plan, true);
      if (planned != nullptr) planned(context, plan, plan->files.size() - 1);
    }
  }
}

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
        return one_file(global, file->file_name, nullptr, WRITE_ERROR);
      }
    }
    std::int32_t status = one_file(global, file->file_name, file->out_name, file->out_refused ? WRITE_ERROR : 0);
    // Folders made for a copy that did not come are removed again.
    struct stat st;
    if (!made.empty() && lstat(file->out_name, &st) != 0) remove_made_folders(file->out_name, made);
    return status;
  }
  // Its status is in the run status since the plan was made.
  struct findings none;
  findings_init(&none);
  if (global->settings.results) result_line(&none, file->refused, file->file_name, stdout);
  return file->refused;
}

} // namespace chunkmend
