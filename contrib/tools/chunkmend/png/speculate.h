// The zlib check of a file's image data on a second thread, beside the
// decoder. A file that may take this path holds every line it prints from the
// start of its read. At the IDAT stream's check a thread checks the stream
// over its own reading of the input, with its own copies of the file, chunk
// and run records, while the read hook hands the decoder the stream as stored.
// The verdict is the only thing handed back, at the thread's join.
//
// Keeping the input's IDAT chunks as they are (no --max), the pre-pass of
// such a file moves past each IDAT chunk's data without computing its CRC,
// taking the stored CRC as right and noting it; the hand-over then matches
// each chunk's computed CRC with it, and a stop that cuts the hand-over
// short has the rest computed. A CRC that does not match, or anything the
// pre-pass meets off the plain path, drops the read (nothing kept).
//
// With a copy kept only at a clean end (a new file, or in place: io/output.h)
// and every IDAT chunk skimmed, contiguous and free of restored bits, the
// hand-over leaves the copy's IDAT chunks to the thread (file->out_range):
// once its verdict stands, the thread writes them, the input's own bytes,
// through the copy's descriptor at the offset the copy had when the thread
// started. A write that fails there is the copy's WRITE_ERROR as the reader's
// own would be, once the read stands; a read dropped empties the copy back
// as ever, after the join.
//
// It stands when every skimmed CRC matched and the verdict leaves every
// byte handed over as it was: the stream
// decodes with its declared window, no header rewrite, it ends exactly at the
// end of the last IDAT piece, the image size matches, and the check set no
// status bit and counted nothing. The held lines then come out in the order
// a run on one thread prints them (the lines before the check, the check's,
// the decoder's), and the rest of the file prints as it goes. Any other
// verdict, a check that stopped, or a line that could not be held drops the
// whole read: its lines, its stop and its copy bytes go, and the caller reads
// the file again from its start on one thread. A check that ran to its
// verdict is not run twice: the read again takes its outcome (lines, status
// bits, counts, findings) where it would start the check.
//
//   speculate_begin --> [speculate_check: thread started] --> speculate_settle
//   (hand-over done) or a stop --> speculate_end: stands, or dropped and read again.
#ifndef CHUNKMEND_PNG_SPECULATE_H
#define CHUNKMEND_PNG_SPECULATE_H

#include <cstdint>

namespace chunkmend {

struct file;
struct zcheck_findings;

// Streams of fewer data bytes, for an image of less data than this, are
// checked on the reader's thread unless --threads=2 asks for the second
// thread on every stream: below this the thread's start and the held lines
// cost more than the overlap gains. The check's time goes with the data it
// inflates more than with the stream's length.
constexpr std::uint64_t SPECULATE_MIN_BYTES = 1U << 20;
// Smaller inputs never take the second thread unless --threads=2 asks: their
// lines are not held, nor their records copied. A stream this short can
// still inflate to SPECULATE_MIN_BYTES and more.
constexpr std::uint64_t SPECULATE_MIN_FILE_BYTES = 16U << 10;
// The value a dropped read jumps back to the file's jump target with; no
// stop kind has it.
constexpr int SPECULATE_DROPPED = 0x5350;

// At the start of a file's read, before the jump target is set: whether the
// file may check its image data beside the decoder. Yes when --threads is 2,
// or left to the program (0), the run has a core to spare and the input is
// at least SPECULATE_MIN_FILE_BYTES long; and the input is a regular file
// with a descriptor, the copy (if any) a regular file, --json is off and
// the run is not the literal build. Then sets file->spec, notes where the
// input and the copy start and holds this thread's lines (report_out/
// report_err) from here. 0 when not, with nothing changed; also when the
// memory for the holding cannot be had.
[[nodiscard]] int speculate_begin(struct file *file);
// From process_IDAT in place of the check, with the IDAT list complete and
// no salvage pending: 1 when the check runs on its thread, and the caller goes
// on as if the stream were found as it is stored (the copy's IDAT range then
// perhaps the thread's: file->out_range). 0 when the check is the
// caller's to run (no speculation, the stream and the image data too small
// (SPECULATE_MIN_BYTES), its last piece
// empty, the input not to be opened again, no thread): the held lines are
// let out then and the file is read to its end on this thread; had some of
// them not been held, or has a skimmed IDAT chunk a CRC that does not
// match, it jumps back to the file's jump target with SPECULATE_DROPPED
// instead. Reads the environment's
// CHUNKMEND_CHECK_DELAY_MS, milliseconds the thread waits before it checks
// (a test seam).
[[nodiscard]] int speculate_check(struct file *file);
// From process_IDAT's check of the stream, in a read again after a dropped
// one: -1 when no outcome is kept (or the read does not reach the check in
// the state the thread started from: then it is forgotten), and the caller
// runs the check itself. Else the kept check's outcome as check_stream
// (zcheck/window_search.h) gives it, 1 with *found filled in or 0, with its
// lines printed to this thread's streams and its status bits, counts and
// the run's back_check applied, beside_taken counted; the outcome is
// forgotten then.
[[nodiscard]] int speculate_kept(struct file *file, struct zcheck_findings *found);
// Frees a kept outcome the read again did not take; nothing when none is.
void speculate_forget(struct file *file);
// From the chunk reader, at an IDAT chunk's header: whether its data is to
// be skimmed (the file speculates, without --max, the image data not yet
// handed over, nothing kept or dropped).
[[nodiscard]] int speculate_skims(const struct file *file);
// Notes a skimmed IDAT chunk, the next piece of the stream: where its data
// starts, its length and its CRC as stored. Out of memory: speculate_drop.
void speculate_skimmed(struct file *file, std::uint64_t data_offset, std::uint32_t length,
                       std::uint32_t stored_crc);
// The read cannot stand: jumps back to the file's jump target with
// SPECULATE_DROPPED, and the file is read again with nothing kept.
[[noreturn]] void speculate_drop(struct file *file);
// At the end of each output IDAT chunk of the hand-over: `crc` (complemented,
// as stored) of input piece `piece` as handed over. A skimmed piece whose
// stored CRC differs: speculate_drop. Nothing for a piece not skimmed.
void speculate_handed(struct file *file, std::uint32_t piece, std::uint32_t crc);
// Whether the read stands only on the verdict of a check started on its
// thread: then the stored CRCs of the IDAT chunks are matched by the
// hand-over and the stream's Adler-32 by the check, and the decoder need
// evaluate neither.
[[nodiscard]] int speculate_beside(const struct file *file);
// During the IDAT stream's hand-over: nothing while the check runs; once its
// verdict is in, the thread is joined, and a verdict that does not stand
// stops the decode at once (SPECULATE_DROPPED); one that stands waits, its
// lines held, for speculate_settle.
void speculate_poll(struct file *file);
// At the end of the IDAT stream's hand-over, before the IDAT record ends:
// nothing when no check was started; else waits for the verdict. A verdict
// that stands, every skimmed piece matched and every line held, takes the
// check's findings into the chunk record and lets the held lines out; any
// other jumps back to the file's jump target with SPECULATE_DROPPED.
void speculate_settle(struct file *file);
// After the read, outside the jump target's reach: nothing and 1 when the
// file did not speculate. Else waits for a check still running (a stop cut
// the hand-over short), computes the CRCs of the skimmed pieces not handed
// over, and returns 1 when the read stands (findings taken, lines let out,
// file->spec gone), or 0 when it was dropped: the file's records ended, the
// file record back to what it was at speculate_begin (it will not speculate
// again; file->spec holds only the kept outcome), the input back at its
// start, the copy emptied back to its start, the held lines discarded, for
// the caller to read the file again. Also 1 when the input or the copy cannot be put back:
// the file then has FILE_ERROR and UNEXPECTED_ERROR, with a message. Counts
// the reads that stood and those dropped in the run's beside_stood and
// beside_dropped.
[[nodiscard]] int speculate_end(struct file *file);

} // namespace chunkmend

#endif
