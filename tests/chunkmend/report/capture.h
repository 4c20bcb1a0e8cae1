// Captures what the code under test writes to standard output or standard
// error. The program writes to those streams directly, so the capture swaps
// the descriptor underneath the stream for a temporary file.
#ifndef TESTS_CHUNKMEND_REPORT_CAPTURE_H
#define TESTS_CHUNKMEND_REPORT_CAPTURE_H

#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace fixture {

class Capture {
 public:
  explicit Capture(std::FILE *stream) : stream_(stream), temp_(std::tmpfile()) {
    if (temp_ == nullptr) throw std::runtime_error("tmpfile");
    std::fflush(stream_);
    saved_ = dup(fileno(stream_));
    if (saved_ < 0 || dup2(fileno(temp_), fileno(stream_)) < 0) throw std::runtime_error("dup2");
  }
  ~Capture() {
    restore();
    std::fclose(temp_);
  }
  Capture(const Capture &) = delete;
  Capture &operator=(const Capture &) = delete;

  // Ends the capture (the stream writes to its own place again) and returns
  // everything written meanwhile.
  std::string text() {
    restore();
    std::string out;
    std::rewind(temp_);
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, temp_)) > 0;) out.append(buf, n);
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stream_);
    dup2(saved_, fileno(stream_));
    close(saved_);
    saved_ = -1;
  }

  std::FILE *stream_;
  std::FILE *temp_;
  int saved_ = -1;
};

} // namespace fixture

#endif
