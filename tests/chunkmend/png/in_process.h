// The program run in this process on a file in memory, with or without bit
// repair, for tests that make thousands of runs.
#ifndef TESTS_CHUNKMEND_PNG_IN_PROCESS_H
#define TESTS_CHUNKMEND_PNG_IN_PROCESS_H

#include <cstdio>
#include <string>
#include <vector>

#include "cli/program.h"
#include "support/png_builder.h"
#include "support/run_program.h"

namespace in_process {

using fixture::Bytes;

struct Outcome {
  int status;
  bool has_copy;
  Bytes copy;
  bool operator==(const Outcome &o) const {
    return status == o.status && has_copy == o.has_copy && copy == o.copy;
  }
};

class Runner {
 public:
  // Every copy is synced to disk: in memory that costs nothing.
  Runner() : dir_(fixture::memory_folder()), in_(dir_.file("in.png")), out_(dir_.file("out.png")) {}

  Outcome run(const Bytes &input, bool keep_bits) { return run_with(input, keep_bits ? "--no-bit-repair" : nullptr); }

  // The copy made with one option (none when null).
  Outcome run_with(const Bytes &input, const char *option) {
    fixture::write_file(in_, input);
    std::remove(out_.c_str());
    std::vector<std::string> args = {"chunkmend", "-q", "-q"};
    if (option != nullptr) args.push_back(option);
    args.push_back("--out=" + out_);
    args.push_back(in_);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Outcome o;
    o.status = chunkmend::chunkmend_main(static_cast<int>(args.size()), argv.data());
    o.has_copy = fixture::file_exists(out_);
    if (o.has_copy) o.copy = fixture::read_file(out_);
    return o;
  }

 private:
  fixture::TempDir dir_;
  std::string in_, out_;
};

} // namespace in_process

#endif
