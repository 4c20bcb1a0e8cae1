// The message lines of the byte input and output, called directly: each
// whole on standard error, every name escaped, the copy's "-" named as
// standard output.

#include "report/io_messages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "chunkmend/report/capture.h"

#include "support/case_name.h"

namespace {

using fixture::operator<<;

using namespace chunkmend;
using fixture::Capture;

// A tab and a backslash: both must reach the terminal escaped.
constexpr const char *IN = "in\\put.png";
constexpr const char *OUT = "o\tut.png";
// In message lines a backslash is escaped too, as octal 134, so a shown \012 cannot be mistaken
// for a name that holds those four characters.
const std::string IN_SHOWN = "in\\134put.png";
const std::string OUT_SHOWN = "o\\011ut.png";

// Copied into a string at once, because a later strerror call may reuse its buffer. Asking the
// library keeps the expected wording the same as the program's.
std::string text(int err) { return std::strerror(err); }

struct IoMessageCase {
  const char *name;
  // A plain function pointer, so the lambdas below cannot capture; they use the constants above,
  // which need no capture.
  void (*call)();
  std::string expected;
};

class ReportIoMessage : public ::testing::TestWithParam<IoMessageCase> {};

// The capture starts before the call and text() ends it, so the comparison covers the complete
// line with its newline, and a second line would fail.
TEST_P(ReportIoMessage, OneEscapedLineOnStandardError) {
  Capture err(stderr);
  GetParam().call();
  EXPECT_EQ(err.text(), GetParam().expected);
}

// Two rules show in pairs of cases. An empty name keeps its ": " in report_system_error, while
// report_output_error drops both, as perror does with an empty prefix. An output of "-" is written
// as standard output, and other output names are escaped.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportIoMessage,
    ::testing::Values(
        IoMessageCase{"system_error", [] { report_system_error(IN, ENOENT); },
                      IN_SHOWN + ": " + text(ENOENT) + "\n"},
        // An empty input name still leads its line.
        IoMessageCase{"system_error_empty_name", [] { report_system_error("", ENOENT); },
                      ": " + text(ENOENT) + "\n"},
        IoMessageCase{"output_error", [] { report_output_error(OUT, EACCES); },
                      OUT_SHOWN + ": " + text(EACCES) + "\n"},
        IoMessageCase{"output_error_empty_name_as_perror", [] { report_output_error("", ENOENT); },
                      text(ENOENT) + "\n"},
        IoMessageCase{"copy_failed", [] { report_copy_failed(IN, "temporary copy", ENOSPC); },
                      IN_SHOWN + ": temporary copy: " + text(ENOSPC) + "\n"},
        IoMessageCase{"not_in_place", [] { report_not_in_place(OUT, ESPIPE); },
                      OUT_SHOWN + ": cannot repair in place: " + text(ESPIPE) + "\n"},
        IoMessageCase{"output_is_input", [] { report_output_is_input(OUT, IN); },
                      OUT_SHOWN + ": is the input " + IN_SHOWN + "; not written\n"},
        IoMessageCase{"standard_output_is_input", [] { report_output_is_input("-", IN); },
                      "standard output: is the input " + IN_SHOWN + "; not written\n"},
        IoMessageCase{"output_replaced", [] { report_output_replaced(OUT); },
                      OUT_SHOWN + ": replaced while it was opened; not written\n"},
        IoMessageCase{"keep_failed", [] { report_keep_failed(IN, "mode", EPERM); },
                      IN_SHOWN + ": cannot keep the input's mode [" + text(EPERM) +
                          "]; the repair is not applied\n"},
        IoMessageCase{"input_changed", [] { report_input_changed(IN); },
                      IN_SHOWN + ": changed while it was being repaired; the repair is not applied\n"},
        IoMessageCase{"newer_kept", [] { report_newer_kept(IN, OUT, EXDEV); },
                      IN_SHOWN +
                          ": changed while it was being repaired, and the newer version could not be put "
                          "back: it is " +
                          OUT_SHOWN + " [" + text(EXDEV) + "]\n"},
        IoMessageCase{"folder_not_synced", [] { report_folder_not_synced(OUT, IN, EIO); },
                      OUT_SHOWN + ": the copy was written but its folder " + IN_SHOWN +
                          " was not synced: " + text(EIO) + "\n"}));

TEST(ReportCopyWriteMessage, NamesTheCopyAndFitsTheBuffer) {
  // Big enough for both full messages; the second call must replace the first text entirely.
  char text[64];
  copy_write_message("out.png", text, sizeof text);
  EXPECT_STREQ(text, "in the copy to out.png");
  copy_write_message("-", text, sizeof text);
  EXPECT_STREQ(text, "in the copy to standard output");
  // Eight bytes hold seven characters and the ending null, so the message is cut to "in the ",
  // whose last character is the space.
  char small[8];
  copy_write_message("out.png", small, sizeof small);
  EXPECT_STREQ(small, "in the ");
}

} // namespace
