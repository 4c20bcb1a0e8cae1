// Eight threads call the library at once over the sample set and the fuzz
// corpus, each file several times; every call must give what one call on
// its own gives. Built also with ThreadSanitizer (CHUNKMEND_TSAN).

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "chunkmend.h"
#include "samples.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes read_all(const std::string &path) {
  Bytes bytes;
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  unsigned char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  return bytes;
}

struct Outcome {
  int rc = -100;
  int status = -1;
  std::string lines, messages;
  Bytes copy;
  bool operator==(const Outcome &o) const {
    return rc == o.rc && status == o.status && lines == o.lines && messages == o.messages && copy == o.copy;
  }
};

Outcome run_one(const Bytes &data, const std::string &name, bool optimize) {
  chunkmend_options options;
  chunkmend_options_init(&options);
  options.errors = options.warnings = 1;
  options.optimize = optimize;
  options.name = name.c_str();
  chunkmend_result r;
  unsigned char *copy = nullptr;
  size_t copy_size = 0;
  Outcome o;
  o.rc = chunkmend_repair(data.data(), data.size(), &options, &r, &copy, &copy_size);
  if (o.rc != CHUNKMEND_OK) return o;
  o.status = r.status;
  o.lines.assign(r.lines, r.lines_size);
  o.messages.assign(r.messages, r.messages_size);
  if (copy != nullptr) o.copy.assign(copy, copy + copy_size);
  chunkmend_free(copy);
  chunkmend_result_free(&r);
  return o;
}

TEST(LibraryThreads, EightThreadsAtOnceGiveWhatOneGives) {
  std::vector<std::string> names = samples::examples();
  for (const std::string &f : samples::corpus()) names.push_back(f);
  ASSERT_GE(names.size(), 20U);
  std::vector<Bytes> data;
  for (const std::string &n : names) data.push_back(read_all(n));

  // Each (file, optimize) once on this thread alone.
  const size_t jobs = names.size() * 2;
  std::vector<Outcome> alone(jobs);
  for (size_t j = 0; j < jobs; ++j) alone[j] = run_one(data[j / 2], names[j / 2], j % 2 != 0);

  constexpr int kThreads = 8;
  constexpr int kRounds = 3;
  std::vector<std::vector<Outcome>> got(kThreads, std::vector<Outcome>(jobs * kRounds));
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      // Each thread starts at another place of the list, so that different
      // files meet at once.
      for (size_t i = 0; i < jobs * kRounds; ++i) {
        size_t j = (i + static_cast<size_t>(t) * jobs / kThreads) % jobs;
        got[static_cast<size_t>(t)][i] = run_one(data[j / 2], names[j / 2], j % 2 != 0);
      }
    });
  }
  for (auto &th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    for (size_t i = 0; i < jobs * kRounds; ++i) {
      size_t j = (i + static_cast<size_t>(t) * jobs / kThreads) % jobs;
      ASSERT_EQ(got[static_cast<size_t>(t)][i].rc, CHUNKMEND_OK);
      EXPECT_TRUE(got[static_cast<size_t>(t)][i] == alone[j]) << "thread " << t << ", " << names[j / 2];
    }
  }
}

} // namespace
