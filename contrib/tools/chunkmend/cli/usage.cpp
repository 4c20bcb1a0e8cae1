/*
 * Holds the program's help text as constant strings and writes it, the version line and the two
 * lines of a usage mistake to standard streams. The help is assembled from three parts in a fixed
 * order: an introduction, the option table walked from first entry to last, and a closing part on
 * output lines and exit status. Layout is split between data and code: the strings carry their own
 * line breaks, while the printing loop adds the indentation. option_table hands out the same array
 * that print_usage walks, so a check against it sees exactly the options that the help lists.
 */
#include "cli/usage.h"

#include <png.h>
#include <zlib.h>

namespace chunkmend {

namespace {

// Written with fputs, not as a format, so a percent sign added here would need no doubling. The
// text ends in a single newline because the blank line after it comes from the first section
// heading.
const char *const head_text =
    "Checks each PNG file named, chunk by chunk, and proves it sound by decoding\n"
    "every row with libpng.  On the way it repairs wrong chunk CRCs (putting back\n"
    "a single flipped bit where the CRC says which one), wrong chunk lengths,\n"
    "wrong zlib header check values and the zlib error\n"
    "\n"
    "    \"invalid distance too far back\"\n"
    "\n"
    "and, when an output is named, writes the corrected copy.  The input is never\n"
    "changed, except that an output name that is the input repairs it in place,\n"
    "after a complete and error-free read.\n"
    "\n"
    "Options apply, left to right, to the files named after them.  The whole\n"
    "command line is checked before any file is read; a mistake names the\n"
    "argument and ends the run with exit status 255.\n";

// Entries are printed in the order they stand here, so a new option belongs beside the others of
// its section. Leave the general indentation out of the descriptions: print_usage puts six spaces
// before each line. Spaces at the start of a line here come on top of those, so the strip levels,
// written with two, appear at column eight. A line break in the output comes only from a \n in the
// string, not from where the literal is split in the source.
const option_help options[] = {
    {"OPERATION", "--optimize (-o)",
     "Declare in the copy the smallest window that still decodes each zlib\n"
     "stream (reason OPT).\n"},
    {"OPERATION", "--max[=<number>]",
     "Re-split the image data of the copy into IDAT chunks of <number> bytes,\n"
     "a plain decimal number; alone, or above 2^31-1, the largest size, 2^31-1.\n"
     "0 keeps the sizes of the input.  Also raises the strip level to unsafe.\n"},
    {"OPERATION", "--strip=[none|crc|unsafe|unused|transform|color|all]",
     "Remove ancillary chunks from the copy; each level removes what the one\n"
     "before it removes, and more:\n"
     "  none       keep every chunk (the default)\n"
     "  crc        chunks with a wrong CRC\n"
     "  unsafe     unknown chunks that are not safe to copy\n"
     "  unused     every chunk libpng does not use, except bKGD, cHRM, gAMA,\n"
     "             iCCP and sRGB\n"
     "  transform  bKGD too\n"
     "  color      cHRM and iCCP too\n"
     "  all        gAMA and sRGB too\n"
     "tRNS and sBIT are kept at every level: they change the pixel values.\n"},
    {"OPERATION", "--salvage",
     "A file cut short, or whose image data cannot be decoded to its end, still\n"
     "gets a copy: every row the data before the damage holds, the rest of the\n"
     "image filled with zero bytes (filter type None), and a new IEND.  When the\n"
     "image data is complete, only the trailer is restored.  Such a file exits\n"
     "below 0x10 with 0x08 set; with --errors a message says how many rows were\n"
     "kept.  The filled rows are invented pixels.\n"},
    {"OPERATION", "--no-bit-repair",
     "Give a chunk with a wrong CRC a new CRC over its data as stored, instead\n"
     "of putting back the one flipped bit that explains the CRC.\n"},
    {"OPERATION", "--recursive (-r)",
     "A folder named after this option stands for every file below it whose\n"
     "name ends in .png (in any case), in byte order of the path.  Symbolic\n"
     "links to folders are not followed.  With --prefix the missing folders of\n"
     "the copies are created.\n"},
    {"OPERATION", "--jobs=<number> (-j [<number>])",
     "Check the files on <number> worker processes (1 to 1024), or on one per\n"
     "online CPU when -j stands alone.  The output is the same as with one.\n"},
    {"OPERATION", "--threads=<number>",
     "1: check each file on one thread.  2: check the image data's zlib stream\n"
     "on a second thread while the decoder reads it, for every stream.  Left\n"
     "alone, the second thread is used where the image data or its stream is\n"
     "1 MiB or more, in a file of 16 KiB or more, when the run has a core to\n"
     "spare (more than one CPU it may run on, no -j of more than one worker).\n"
     "It starts on another CPU than the decoder's.  The output is the same\n"
     "either way; a stream the check finds damaged is read again on one\n"
     "thread.\n"},
    {"OPERATION", "--files-from=<list>",
     "Check the files named in <list>, one name a line (- reads standard input),\n"
     "as if each were named here, with the options in force here.  Empty names\n"
     "are passed over; with -j the workers start while the list is read.\n"},
    {"OPERATION", "--null (-0)",
     "The lists named after this option end each name with a NUL byte, as\n"
     "find -print0 writes them, not with a newline.\n"},
    {"OPERATION", "--",
     "Ends the options: every argument after it is a file, even one that\n"
     "begins with '-'.\n"},
    {"OUTPUT", "--out=<file>",
     "Write the corrected copy of the next file named to <file>; it overrides\n"
     "--prefix and --suffix for that file.  With --out=- (or a name such as\n"
     "/dev/stdout) the copy goes to standard output, and all the lines of the\n"
     "run go to standard error; -j then checks one file at a time.\n"},
    {"OUTPUT", "--prefix=<prefix>",
     "Write the copy of every following file <name> to <prefix><name>.  A\n"
     "<name> whose '..' leads out of the prefix's folder gets no copy (0x20).\n"},
    {"OUTPUT", "--suffix=<suffix>",
     "Write the copy of every following file <name> to <name><suffix>; both\n"
     "together give <prefix><name><suffix>.  An empty suffix without a prefix\n"
     "repairs the files in place.\n"},
    {"MESSAGES", "--quiet (-q)",
     "No summary lines; a file that cannot be read still gets its ERR line.\n"
     "Twice: no ERR lines either.\n"},
    {"MESSAGES", "--errors (-e)",
     "Print on standard error what was wrong with each file and what was done:\n"
     "every repair, every chunk left out, every error of libpng, zlib and the\n"
     "program.\n"},
    {"MESSAGES", "--warnings (-w)",
     "Print the warnings of libpng on standard error.\n"},
    {"MESSAGES", "--results",
     "After the other lines of each file print its result line, whatever the\n"
     "--quiet level.\n"},
    {"MESSAGES", "--summary",
     "After the run, print one line on standard error with the counts of files,\n"
     "clean, repaired and not repairable ones, the copies written, and the time\n"
     "taken.\n"},
    {"MESSAGES", "--progress",
     "While the run goes, show one line on standard error, rewritten in place:\n"
     "the files done of those known so far, files per second and the time\n"
     "left.  On by default when standard error is a terminal and --quiet is\n"
     "not given.\n"},
    {"MESSAGES", "--no-progress",
     "Never show the progress line.\n"},
    {"MESSAGES", "--json",
     "Print on standard output one JSON object per file, on one line, in\n"
     "place of its summary, ERR and result lines: its names, status, findings,\n"
     "streams and messages as named fields (see chunkmend(1)).  Holds for the\n"
     "whole run.\n"},
    {"MESSAGES", "--verbose (-v)",
     "Trace the work on standard error; repeat for more, up to 7.\n"},
    {"MESSAGES", "--debug",
     "Everything: --warnings, --errors and seven --verbose; cancels --quiet.\n"},
    {"INFORMATION", "--help (-h)",
     "Print this text on standard output and exit with 0.\n"},
    {"INFORMATION", "--version (-V)",
     "Print the versions of this program, libpng and zlib on standard output\n"
     "and exit with 0.\n"},
};

// Starts with a newline because the option loop leaves no blank line after the last description.
// Backslashes are doubled for the compiler, so \\012 here reads \012 in the help. The seven status
// bits listed add up to 0x7F, so no combination of them can be mistaken for the 255 of a usage
// mistake. As they are combined over all files, one file with 0x02 and another with 0x20 give
// 0x22, which is no longer below 0x10.
const char *const tail_text =
    "\n"
    "OUTPUT LINES\n"
    "  Standard output carries only these lines.  Their fields are separated by\n"
    "  spaces (two after OK), the file name comes last, and in every field but\n"
    "  the name white space is written as _.  In a name, each control byte and\n"
    "  the backslash are written as a backslash and three octal digits (\\012,\n"
    "  \\134).\n"
    "\n"
    "  One summary line per zlib stream checked:\n"
    "     type reason level file-bits ok-bits compressed uncompressed file\n"
    "     type SKP level file-bits zlib-rc compressed message file\n"
    "  type is the chunk type (IDAT, zTXt, iCCP, iTXt), level the compression\n"
    "  level recorded in the stream {supfast,stdfast,default,maximum}, and\n"
    "  reason one of:\n"
    "    OK : the stream decodes with the window its header declares.\n"
    "    CHK: the header check value was wrong and is corrected in the copy.\n"
    "    TFB: the stream reaches beyond its window (too far back); the copy\n"
    "         declares the smallest larger window that decodes it.\n"
    "    OPT: with --optimize, a smaller window decodes it; the copy says so.\n"
    "    SKP: the stream cannot be decoded; the chunk is left out of the copy,\n"
    "         for the image data an ERR line follows.\n"
    "\n"
    "  One ERR line for a file that cannot be read to its end:\n"
    "     type ERR status code read-error write-error message file\n"
    "  type is the chunk being read, or HEAD; status the file's bits so far in\n"
    "  hexadecimal; code what failed\n"
    "  {libpng,zlib,invalid,read,write,unexpected,warning}; read-error and\n"
    "  write-error the system's texts for the last errors (Success for none).\n"
    "\n"
    "  With --results, one result line per file, after its other lines:\n"
    "     RESULT status kinds bad-crc bad-length zlib-fixed dropped file\n"
    "\n"
    "EXIT STATUS\n"
    "  The bitwise OR, over all files, of (--results gives each file's own):\n"
    "    0x01: a zlib stream had the too-far-back error (repaired).\n"
    "    0x02: a chunk CRC was wrong (repaired, or a flipped bit restored).\n"
    "    0x04: a chunk length was wrong (repaired).\n"
    "    0x08: the file ended early, or a read failed.\n"
    "    0x10: the file could not be read to its end, even with corrections.\n"
    "    0x20: the copy could not be written, or standard output failed.\n"
    "    0x40: an unexpected, possibly internal, error.\n"
    "  Below 0x10 every file was read and its copy is complete.  255: a usage\n"
    "  mistake, or no file named; nothing was checked.\n"
    "\n"
    "See the manual page chunkmend(1) for the details.\n";

} // namespace

// The count is computed from the array's size, so it follows the table when entries are added or
// removed. This works only while options is declared as an array, since sizeof on a pointer would
// not give the table's size. The count is stored unconditionally, so the argument must not be
// null. The table lives as long as the program, and the caller has nothing to free.
const option_help *option_table(std::size_t *count) {
  *count = sizeof options / sizeof options[0];
  return options;
}

void print_usage(std::FILE *to, const char *program) {
  // The seven spaces match the width of "Usage: ", which lines up both forms of the command. The
  // program name is passed twice, once for each line.
  std::fprintf(to, "Usage: %s [option | file]...\n       %s --help | --version\n\n", program, program);
  std::fputs(head_text, to);
  // Null differs from the section of the first entry, so the first heading is printed without a
  // special case.
  const char *section = nullptr;
  for (const option_help &o : options) {
    if (section != o.section) {
      section = o.section;
      // The newline in front makes the blank line that sets a heading off from the introduction or
      // from the description above it.
      std::fprintf(to, "\n%s\n", section);
    }
    std::fprintf(to, "  %s\n", o.synopsis);
    // Splits the description into lines without copying it, to put the indentation before each
    // one. The loop header has no step, because the last statement of the body moves line forward.
    // An empty description prints nothing.
    for (const char *line = o.text; *line != '\0';) {
      const char *end = line;
      while (*end != '\n' && *end != '\0') ++end;
      // The line is not terminated where it ends, so the precision limits how much is printed.
      // That argument has to be an int, and a variadic call does not convert the pointer
      // difference by itself, hence the cast. For "Never show the progress line.\n" it is 29.
      std::fprintf(to, "      %.*s\n", static_cast<int>(end - line), line);
      // Steps over the newline; staying on it would find an empty line again and again and never
      // finish. A last line without a newline leaves end on the terminator, which stops the loop
      // just as well.
      line = *end == '\n' ? end + 1 : end;
    }
  }
  std::fputs(tail_text, to);
}

// CHUNKMEND_VERSION must be a string literal, as it is passed for a %s; a build that does not
// define it stops at the #error. png_get_libpng_ver needs no png_struct for its answer, so null is
// enough here.
void print_version() {
#ifndef CHUNKMEND_VERSION
#error "the build defines CHUNKMEND_VERSION"
#endif
  // The libraries' versions are those loaded at run time, not the headers'.
  std::printf("chunkmend %s (libpng %s, zlib %s)\n", CHUNKMEND_VERSION, png_get_libpng_ver(nullptr),
              zlibVersion());
}

// Only prints; ending the run and choosing its exit status are left to the caller. The mistake is
// passed as an argument and not as the format, so a percent sign in a quoted command line argument
// comes out unchanged. It should carry no newline of its own, since the format adds one.
void print_mistake(const char *program, const char *mistake) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program, mistake, program);
}

} // namespace chunkmend
