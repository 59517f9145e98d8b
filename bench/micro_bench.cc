// In-process benchmarks of the code itself, apart from process start: the
// export of one record, the import of the 46-line text file, the import
// of a large text file (the 46 lines over and over), and the lines of the
// list of 32,768 accounts in each form.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "files/text_file.h"
#include "lock/lock_policy.h"
#include "record/player_record.h"
#include "record/record_patch.h"
#include "text/dos_text.h"
#include "text/reports.h"
#include "text/text_form.h"

namespace {

std::string read_all(const std::string& path) {
  std::string bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char block[4096];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) bytes.append(block, n);
    std::fclose(f);
  }
  return bytes;
}

void write_all(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    std::perror(path.c_str());
    std::exit(2);
  }
  std::fclose(f);
}

// The demo's first player.
PlayerRecord demo_record() {
  const std::string bytes = read_all(SOURCE_DIR "/demo/lord/PLAYER.DAT");
  if (bytes.size() < kRecordSize) {
    std::fprintf(stderr, "micro_bench: no demo player file in " SOURCE_DIR "/demo/lord\n");
    std::exit(2);
  }
  PlayerRecord record;
  for (std::size_t i = 0; i < kRecordSize; ++i)
    record.bytes[i] = static_cast<std::uint8_t>(bytes[i]);
  return record;
}

// A scratch directory that the benchmarks run in.
struct Scratch {
  std::string dir;
  Scratch() {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/heroform-micro.XXXXXX";
    if (mkdtemp(base.data()) == nullptr || chdir(base.c_str()) != 0) {
      std::perror(base.c_str());
      std::exit(2);
    }
    dir = base;
  }
  ~Scratch() {
    if (chdir("/") == 0) std::system(("rm -rf '" + dir + "'").c_str());
  }
};

void BM_ExportOneRecord(benchmark::State& state) {
  const PlayerRecord record = demo_record();
  for (auto _ : state) benchmark::DoNotOptimize(format_text_form(0, record));
}
BENCHMARK(BM_ExportOneRecord);

// The 46 lines laid over a patch, from memory.
void BM_ImportLines(benchmark::State& state) {
  const std::string form = format_text_form(0, demo_record());
  for (auto _ : state) {
    benchmark::DoNotOptimize(import_lines(MemorySource(form), "form", false));
  }
}
BENCHMARK(BM_ImportLines);

// The import of a text file of `range(0)` bytes, lock file and all.
void BM_ImportFile(benchmark::State& state) {
  Scratch scratch;
  const std::string form = format_text_form(0, demo_record());
  const auto size = static_cast<std::size_t>(state.range(0));
  std::string text;
  while (text.size() < size) text += form;
  text.resize(size);
  const std::string name = text_file_name(1);
  write_all(name, text);
  for (auto _ : state) {
    LockPolicy locks;
    benchmark::DoNotOptimize(
        read_text_form(platform::operating_system(), name, false, false, locks));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(size));
}
BENCHMARK(BM_ImportFile)->Arg(668)->Arg(64 << 20)->Unit(benchmark::kMicrosecond);

// The lines of the list of 32,768 accounts, the demo's records over and
// over: plain (0), as JSON (1), all 45 keys tab-separated (2) and as JSON (3).
void BM_ListLines(benchmark::State& state) {
  const std::string bytes = read_all(SOURCE_DIR "/demo/lord/PLAYER.DAT");
  std::vector<PlayerRecord> records(32768);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::size_t from = (i % (bytes.size() / kRecordSize)) * kRecordSize;
    for (std::size_t b = 0; b < kRecordSize; ++b) {
      records[i].bytes[b] = static_cast<std::uint8_t>(bytes[from + b]);
    }
  }
  ListFormat format;
  format.json = state.range(0) % 2 == 1;
  if (state.range(0) >= 2) format.fields = fields_named("all", nullptr);
  std::string out;
  for (auto _ : state) {
    out.clear();
    for (std::size_t i = 0; i < records.size(); ++i) {
      append_list_line(out, static_cast<std::int64_t>(i), records[i], format);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(out.size()));
}
BENCHMARK(BM_ListLines)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
