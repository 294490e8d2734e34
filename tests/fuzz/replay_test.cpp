// fuzz_replay: every file of tests/fuzz/corpus/<harness>/ (the seeds and each fixed finding)
// through the same entry point the fuzzer calls, built without libFuzzer. A broken check
// aborts; the last "replaying" line names the input.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

// Feeds stored corpus files to four fuzz entry points as ordinary parameterized tests. Each entry
// point has a name of its own here, so that all four link into one program. A Harness pairs an
// entry point with a name, which selects the corpus directory and also labels the test.
extern "C" int BrikalFuzz_codec(const uint8_t* data, size_t size);
extern "C" int BrikalFuzz_matrix(const uint8_t* data, size_t size);
extern "C" int BrikalFuzz_markup(const uint8_t* data, size_t size);
extern "C" int BrikalFuzz_prefill(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

struct Harness {
  const char* name;
  int (*entry)(const uint8_t*, size_t);
};

// GoogleTest finds this by argument lookup; without it a parameter would print as raw bytes,
// pointer values included.
void PrintTo(const Harness& h, std::ostream* os) { *os << h.name; }

class FuzzReplay : public testing::TestWithParam<Harness> {};

TEST_P(FuzzReplay, EveryCorpusFilePasses) {
  const fs::path dir = fs::path(BRIKAL_SOURCE_DIR) / "tests/fuzz/corpus" / GetParam().name;
  std::vector<fs::path> files;
  if (fs::is_directory(dir)) {
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.is_regular_file()) files.push_back(e.path());
    }
  }
  // Directory iteration has no specified order; sorting makes runs repeatable.
  std::sort(files.begin(), files.end());
  // A missing or empty directory fails here instead of passing with nothing replayed.
  ASSERT_FALSE(files.empty()) << dir;
  for (const auto& f : files) {
    std::string bytes(fs::file_size(f), '\0');
    std::ifstream in(f, std::ios::binary);
    // A short read fails the test, so an entry point gets the whole file or is not called.
    ASSERT_TRUE(in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) << f;
    // Printed before the call, since an abort inside it leaves no later chance to name the file.
    std::fprintf(stderr, "replaying %s\n", f.c_str());
    EXPECT_EQ(GetParam().entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0) << f;
  }
}

INSTANTIATE_TEST_SUITE_P(fuzz_replay, FuzzReplay,
                         testing::Values(Harness{"codec", BrikalFuzz_codec}, Harness{"matrix", BrikalFuzz_matrix},
                                         Harness{"markup", BrikalFuzz_markup}, Harness{"prefill", BrikalFuzz_prefill}),
                         [](const testing::TestParamInfo<Harness>& p) { return std::string(p.param.name); });

}  // namespace
