// The whole-process benchmark: runs heroform and the floor program one after
// the other, alternating, in a scratch directory, and prints a Markdown table
// of median wall times and ratios; then the lock hand-over, 32 nodes at
// once, and the import of a large text file in-process.
//
//   whole_run HEROFORM BENCHDIR DEMODIR [RUNS [PART]]
//   whole_run HEROFORM BENCHDIR DEMODIR RUNS versus OTHER
//   whole_run --import NODE   (in a child: imports heroform.NODE here)
//
// BENCHDIR holds the floors (floor, floor_static, floor_all, floor_journal) and the two programs
// that do nothing (start_c, start_cxx), as bench/CMakeLists.txt builds them. PART is runs, edits,
// rows, life, forms, nodes, lock or import, for one part of the table only; versus times HEROFORM
// against OTHER, another build of heroform, job by job.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "files/text_file.h"
#include "lock/lock_policy.h"
#include "record/player_record.h"
#include "record/record_version.h"
#include "text/reports.h"

extern char** environ;

namespace {

using Args = std::vector<std::string>;

int runs = 41;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "whole_run: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(2);
}

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

pid_t start(const Args& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // What a run prints (--get's values) is not the benchmark's.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int code = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (code != 0) {
    errno = code;
    die(args[0]);
  }
  return pid;
}

void finish(pid_t pid, const Args& args, rusage* usage = nullptr) {
  int status;
  rusage ignored;
  if (wait4(pid, &status, 0, usage ? usage : &ignored) < 0) die("wait");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string line;
    for (const std::string& a : args) line += " " + a;
    std::fprintf(stderr, "whole_run: failed:%s\n", line.c_str());
    std::exit(2);
  }
}

double time_run(const Args& args) {
  const double t0 = now();
  finish(start(args), args);
  return now() - t0;
}

void write_file(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
      std::fclose(f) != 0) {
    die(path);
  }
}

std::string read_file(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) die(path);
  std::string bytes;
  char block[65536];
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) bytes.append(block, n);
  std::fclose(f);
  return bytes;
}

struct Pair {
  double a, b, ratio;  // medians of a and b, and the median of a/b pair by pair
};

// Each program runs from kCopies copies of its file, in turn. How the page
// cache holds a file depends on how and when it was written (in a linker's
// small writes or in large ones, into memory as free as it was then), and
// that alone moved the time of two copies of one program by up to a tenth;
// over several copies it evens out.
constexpr int kCopies = 8;

std::string nth_copy(const std::string& program, int k) {
  return k == 0 ? program : program + "." + std::to_string(k);
}

// Copies the program `from` to `to` and its further copies, executable, and
// returns `to`.
std::string copy_program(const std::string& from, const std::string& to) {
  const std::string bytes = read_file(from);
  for (int k = 0; k < kCopies; ++k) {
    const std::string name = nth_copy(to, k);
    write_file(name, bytes);
    if (chmod(name.c_str(), 0755) != 0) die(name);
  }
  return to;
}

// Runs a and b alternately, a first in even rounds and b first in odd ones,
// each round from the next copies of the two, after a round for each copy
// that warms the caches and is not counted; `before` (if given) runs,
// untimed, before each run.
Pair compare(const Args& a, const Args& b, const std::function<void()>& before = {}) {
  const auto timed = [&before](const Args& args) {
    if (before) before();
    return time_run(args);
  };
  std::vector<double> ta, tb, ratios;
  for (int i = -kCopies; i < runs; ++i) {
    Args copy_a = a, copy_b = b;
    copy_a[0] = nth_copy(a[0], (i + kCopies) % kCopies);
    copy_b[0] = nth_copy(b[0], (i + kCopies) % kCopies);
    double x, y;
    if (i % 2 == 0) {
      x = timed(copy_a);
      y = timed(copy_b);
    } else {
      y = timed(copy_b);
      x = timed(copy_a);
    }
    if (i < 0) continue;
    ta.push_back(x);
    tb.push_back(y);
    ratios.push_back(x / y);
  }
  return {median(ta), median(tb), median(ratios)};
}

// The ratio is the median of the pairs' ratios, which a slow moment of the
// machine shifts less than the ratio of the two medians (in brackets).
void row(const char* what, const char* a, const char* b, const Pair& p, double target) {
  std::printf("| %s | %s %.3f ms | %s %.3f ms | %.3f (%.3f) | <= %.2f | %s |\n", what, a, p.a * 1e3,
              b, p.b * 1e3, p.ratio, p.a / p.b, target, p.ratio <= target ? "met" : "NOT met");
  std::fflush(stdout);
}

// A player file of `count` copies of the demo's first record.
void make_player_file(const std::string& path, const std::string& demo, std::size_t count) {
  const std::string record = demo.substr(0, 236);
  std::string bytes;
  bytes.reserve(record.size() * count);
  for (std::size_t i = 0; i < count; ++i) bytes += record;
  write_file(path, bytes);
}

// A player file of `count` copies of the demo's first record, each named
// "Player N" with its account, so that no two players share a name.
void make_named_player_file(const std::string& path, const std::string& demo, std::size_t count) {
  std::string bytes;
  bytes.reserve(236 * count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string record = demo.substr(0, 236);
    const std::string name = "Player " + std::to_string(i);
    record[0] = static_cast<char>(name.size());
    record.replace(1, 20, std::string(20, '\0'));
    record.replace(1, name.size(), name);
    bytes += record;
  }
  write_file(path, bytes);
}

// Runs a alternately with b and then c, timed together as one: a job
// against the floor of two programs run one after the other.
Pair compare_with_two(const Args& a, const Args& b, const Args& c) {
  std::vector<double> ta, tb, ratios;
  for (int i = -kCopies; i < runs; ++i) {
    Args copy_a = a;
    copy_a[0] = nth_copy(a[0], (i + kCopies) % kCopies);
    double x, y;
    if (i % 2 == 0) {
      x = time_run(copy_a);
      y = time_run(b) + time_run(c);
    } else {
      y = time_run(b) + time_run(c);
      x = time_run(copy_a);
    }
    if (i < 0) continue;
    ta.push_back(x);
    tb.push_back(y);
    ratios.push_back(x / y);
  }
  return {median(ta), median(tb), median(ratios)};
}

// Median time from the release of a lock file that a peer held for 200 ms
// to the end of a heroform run that found it taken.
double hand_over(const std::string& heroform) {
  std::vector<double> delays;
  const Args args{heroform, "R", "1", "0", "lord"};
  for (int i = 0; i < runs; ++i) {
    write_file("lord/player.daX", "");
    const pid_t pid = start(args);
    timespec hold{0, 200 * 1000000};
    nanosleep(&hold, nullptr);
    if (unlink("lord/player.daX") != 0) die("unlink lord/player.daX");
    const double released = now();
    finish(pid, args);
    delays.push_back(now() - released);
  }
  return median(delays);
}

// 32 nodes, each running mode W on its own account: all at once, against
// one after another.
Pair nodes(const std::string& heroform) {
  constexpr int kNodes = 32;
  std::vector<Args> jobs;
  for (int n = 0; n < kNodes; ++n) {
    const std::string node = std::to_string(n);
    finish(start({heroform, "R", node, node, "big"}), {heroform, "R", node});
    jobs.push_back({heroform, "W", node, node, "big"});
  }
  std::vector<double> together, apart, ratios;
  for (int i = -2; i < runs; ++i) {
    double t0 = now();
    for (const Args& job : jobs) finish(start(job), job);
    const double serial = now() - t0;
    t0 = now();
    std::vector<pid_t> pids;
    for (const Args& job : jobs) pids.push_back(start(job));
    for (int n = 0; n < kNodes; ++n)
      finish(pids[static_cast<std::size_t>(n)], jobs[static_cast<std::size_t>(n)]);
    const double parallel = now() - t0;
    if (i < 0) continue;
    apart.push_back(serial);
    together.push_back(parallel);
    ratios.push_back(parallel / serial);
  }
  return {median(together), median(apart), median(ratios)};
}

// The import of `size` bytes of text files (the 46 lines over and over) in
// a child process: median throughput, and the child's peak memory.
void import_large(const std::string& self, const std::string& form, std::size_t size, int times,
                  double* mb_per_s, long* peak_kib) {
  {
    FILE* f = std::fopen("big.txt", "wb");
    if (f == nullptr) die("big.txt");
    for (std::size_t n = 0; n < size; n += form.size()) {
      const std::size_t part = std::min(form.size(), size - n);
      if (std::fwrite(form.data(), 1, part, f) != part) die("big.txt");
    }
    if (std::fclose(f) != 0) die("big.txt");
    if (rename("big.txt", "heroform.7") != 0) die("heroform.7");
  }
  std::vector<double> rates;
  long peak = 0;
  for (int i = -1; i < times; ++i) {
    const Args args{self, "--import", "7"};
    rusage usage;
    const double t0 = now();
    finish(start(args), args, &usage);
    const double t = now() - t0;
    peak = std::max(peak, usage.ru_maxrss);
    if (i >= 0) rates.push_back(static_cast<double>(size) / t / 1e6);
  }
  unlink("heroform.7");
  *mb_per_s = median(rates);
  *peak_kib = peak;
}

// In the child: imports the node's text file and prints nothing.
int import_child(const char* node) {
  LockPolicy locks;
  read_text_form(platform::operating_system(),
                 text_file_name(static_cast<std::int16_t>(std::atoi(node))), false, false, locks);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--import") == 0) return import_child(argv[2]);
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: whole_run HEROFORM BENCHDIR DEMODIR [RUNS [PART | versus OTHER]]\n");
    return 1;
  }
  auto absolute = [](const char* path) {
    char* real = realpath(path, nullptr);
    if (real == nullptr) die(path);
    std::string s = real;
    std::free(real);
    return s;
  };
  const std::string built_heroform = absolute(argv[1]), bench_dir = absolute(argv[2]);
  const std::string self = absolute("/proc/self/exe");
  const std::string demo = read_file(std::string(argv[3]) + "/PLAYER.DAT");
  if (argc > 4) runs = std::max(1, std::atoi(argv[4]));
  const std::string part = argc > 5 ? argv[5] : "";
  if (part == "versus" && argc < 7) {
    std::fprintf(stderr, "whole_run: versus needs the other heroform\n");
    return 1;
  }
  const std::string built_other = part == "versus" ? absolute(argv[6]) : "";
  auto wanted = [&](const char* name) { return part.empty() || part == name; };

  const char* tmpdir = std::getenv("TMPDIR");
  std::string base = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/heroform-bench.XXXXXX";
  std::vector<char> dir(base.begin(), base.end());
  dir.push_back('\0');
  if (mkdtemp(dir.data()) == nullptr || chdir(dir.data()) != 0) die(base);
  for (const char* d : {"lord", "big", "one", "bin"}) {
    if (mkdir(d, 0777) != 0) die(d);
  }
  // The programs run from copies (see kCopies).
  const std::string here = absolute(".");
  auto copy = [&](const std::string& from, const char* name) {
    return copy_program(from, here + "/bin/" + name);
  };
  const std::string heroform = copy(built_heroform, "heroform"),
                    floor = copy(bench_dir + "/floor", "floor"),
                    static_floor = copy(bench_dir + "/floor_static", "floor_static"),
                    floor_all = copy(bench_dir + "/floor_all", "floor_all"),
                    floor_journal = copy(bench_dir + "/floor_journal", "floor_journal"),
                    start_c = copy(bench_dir + "/start_c", "start_c"),
                    start_cxx = copy(bench_dir + "/start_cxx", "start_cxx");
  const std::string other = part == "versus" ? copy(built_other, "other") : "";
  write_file("lord/PLAYER.DAT", demo);
  make_player_file("big/PLAYER.DAT", demo, 32768);
  make_player_file("one/PLAYER.DAT", demo, 1);
  finish(start({heroform, "R", "1", "0", "lord"}), {heroform, "R"});

  std::printf("| case | heroform | against | ratio | target | |\n|---|---|---|---|---|---|\n");
  if (wanted("runs")) {
    // heroform against the floor: mode, account, game directory, what.
    const struct {
      const char *mode, *account, *dir, *what;
    } against_floor[] = {
        {"R", "0", "lord", "R, demo directory, account 0"},
        {"W", "0", "lord", "W, demo directory, account 0"},
        {"R", "32767", "big", "R, 32768 accounts, account 32767"},
        {"W", "32767", "big", "W, 32768 accounts, account 32767"},
    };
    // Each against the floor linked dynamically, then against the same
    // floor linked statically, as heroform is. The floor keeps a text file
    // of its own (its lines are not heroform's), so that heroform's W reads
    // the lines of its own R.
    for (const auto& c : against_floor) {
      for (const auto& [name, program] :
           {std::pair{"floor", &floor}, std::pair{"static floor", &static_floor}}) {
        row(c.what, "heroform", name,
            compare(
                {heroform, c.mode, "1", c.account, c.dir},
                {*program, c.mode, c.account, std::string(c.dir) + "/PLAYER.DAT", "floorform.1"}),
            1.00);
      }
    }
    // --get and --set of one account, against the floor of R and of W.
    for (const auto& [name, program] :
         {std::pair{"floor", &floor}, std::pair{"static floor", &static_floor}}) {
      row("--get, 32768 accounts, account 32767", "heroform", name,
          compare({heroform, "--get", "Name,Level", "big", "32767"},
                  {*program, "R", "32767", "big/PLAYER.DAT", "floorform.1"}),
          1.00);
      row("--set, 32768 accounts, account 32767", "heroform", name,
          compare({heroform, "--set", "Kids+=1", "big", "32767"},
                  {*program, "W", "32767", "big/PLAYER.DAT", "floorform.1"}),
          1.00);
    }
    // Against the floor of the change made all or nothing, the target, and
    // (measured, with no target) against the floor of the change as such.
    const Pair bare =
        compare({heroform, "--set", "Kids+=1", "big", "all"}, {floor_all, "big/PLAYER.DAT"});
    std::printf(
        "| --set Kids+=1 of all 32768 accounts | heroform %.3f ms | floor_all %.3f ms | %.3f "
        "(%.3f) | | measured |\n",
        bare.a * 1e3, bare.b * 1e3, bare.ratio, bare.a / bare.b);
    row("--set Kids+=1 of all 32768 accounts, journaled", "heroform", "floor_journal",
        compare({heroform, "--set", "Kids+=1", "big", "all"}, {floor_journal, "big/PLAYER.DAT"}),
        1.5);
    // The W rows below import the export of their own account each.
    finish(start({heroform, "R", "2", "32767", "big"}), {heroform, "R", "2"});
    finish(start({heroform, "R", "3", "0", "one"}), {heroform, "R", "3"});
    // What heroform's every run carries and the floor's does not: the start
    // of the C++ library, measured on its own, with no target.
    const Pair start = compare({start_cxx}, {start_c});
    std::printf(
        "| start of a static C++ program (one std::string) against a static C program | C++ %.3f "
        "ms | C %.3f ms | %.3f (%.3f) | | measured |\n",
        start.a * 1e3, start.b * 1e3, start.ratio, start.a / start.b);
    row("R, account 32767 of 32768 against account 0 of 1", "32767", "0",
        compare({heroform, "R", "1", "32767", "big"}, {heroform, "R", "1", "0", "one"}), 1.05);
    // Each imports the export of its own account (see above).
    row("W, account 32767 of 32768 against account 0 of 1", "32767", "0",
        compare({heroform, "W", "2", "32767", "big"}, {heroform, "W", "3", "0", "one"}), 1.05);
  }
  if (part == "versus") {
    // The same jobs by two builds, the first against the second; the W
    // rows import the export of their own account each.
    finish(start({heroform, "R", "2", "32767", "big"}), {heroform, "R", "2"});
    const Args jobs[] = {
        {"R", "1", "0", "lord"},
        {"W", "1", "0", "lord"},
        {"W", "2", "32767", "big"},
        {"--get", "Name,Level", "big", "32767"},
        {"--set", "Kids+=1", "big", "32767"},
        {"--list", "big"},
        {"--list", "--json", "--fields", "all", "big"},
        {"--set", "Kids+=1", "big", "all"},
    };
    for (const Args& job : jobs) {
      Args a{heroform}, b{other};
      std::string what = "heroform";
      for (const std::string& word : job) {
        a.push_back(word);
        b.push_back(word);
        what += " " + word;
      }
      const Pair p = compare(a, b);
      std::printf("| %s | this %.3f ms | other %.3f ms | %.3f (%.3f) | | measured |\n",
                  what.c_str(), p.a * 1e3, p.b * 1e3, p.ratio, p.a / p.b);
      std::fflush(stdout);
    }
  }
  if (wanted("edits")) {
    // A --where that every record meets, against the same --set without
    // it; an --apply of 1000 lines of one account each, against one --set
    // of the same 1000 accounts.
    row("--set Kids+=1 --where Level>=0 of all 32768 accounts", "--where", "without",
        compare({heroform, "--set", "Kids+=1", "--where", "Level>=0", "big", "all"},
                {heroform, "--set", "Kids+=1", "big", "all"}),
        1.20);
    std::string lines;
    for (int a = 0; a < 1000; ++a) lines += "--set Kids+=1 " + std::to_string(a) + "\n";
    write_file("edits.txt", lines);
    row("--apply of 1000 lines against --set of 1000 accounts", "--apply", "--set",
        compare({heroform, "--apply", "edits.txt", "big"},
                {heroform, "--set", "Kids+=1", "big", "0-999"}),
        2.0);
  }
  if (wanted("rows")) {
    // --import of the list of every record (JSON with versions) with
    // GoldInBank one more in each, against --apply of the same changes;
    // each run on the same player file, written anew before it.
    const std::string players = read_file("big/PLAYER.DAT");
    const Field& gold = field_named("GoldInBank");
    std::string every_key, changed_key, moves;
    for (std::size_t a = 0; a * kRecordSize < players.size(); ++a) {
      PlayerRecord r;
      std::copy_n(players.begin() + static_cast<std::ptrdiff_t>(a * kRecordSize), kRecordSize,
                  r.bytes.begin());
      std::string version;
      append_record_version(version, r);
      const std::int64_t more = number_value(gold, r) + 1;
      PlayerRecord changed = r;
      store_le(changed.bytes.data() + gold.pos, 4, static_cast<std::uint32_t>(more));
      for (const char* keys : {"all", "GoldInBank"}) {
        std::string line;
        append_list_line(line, static_cast<std::int64_t>(a), changed,
                         {.fields = fields_named(keys, nullptr), .json = true});
        line.insert(line.find(','), ",\"version\":\"" + version + "\"");
        (keys[0] == 'a' ? every_key : changed_key) += line;
      }
      moves += "--set GoldInBank=" + std::to_string(more) + " " + std::to_string(a) + "\n";
    }
    write_file("every_key.json", every_key);
    write_file("changed_key.json", changed_key);
    write_file("moves.txt", moves);
    const auto fresh = [&players] { write_file("big/PLAYER.DAT", players); };
    row("--import of 32768 objects of every key against --apply of the same changes", "--import",
        "--apply",
        compare({heroform, "--import", "every_key.json", "big"},
                {heroform, "--apply", "moves.txt", "big"}, fresh),
        2.0);
    row("--import of 32768 objects of the changed key against --apply of the same changes",
        "--import", "--apply",
        compare({heroform, "--import", "changed_key.json", "big"},
                {heroform, "--apply", "moves.txt", "big"}, fresh),
        2.0);
    fresh();
  }
  if (wanted("life")) {
    // The backup against cp and a sync of the copy; the check against the
    // list of every field, of a file whose players all have names of their own.
    if (mkdir("many", 0777) != 0) die("many");
    make_named_player_file("many/PLAYER.DAT", demo, 32768);
    row("--backup of 32768 accounts against cp and sync", "--backup", "cp, sync",
        compare_with_two({heroform, "--backup", "backup.dat", "many"},
                         {"/bin/cp", "many/PLAYER.DAT", "copy.dat"}, {"/bin/sync", "copy.dat"}),
        1.5);
    row("--check of 32768 accounts against --list --fields all", "--check", "--list",
        compare({heroform, "--check", "many"}, {heroform, "--list", "--fields", "all", "many"}),
        2.0);
  }
  if (wanted("forms")) {
    // The top three of every account against the plain list of the same
    // field; a condition against another field against one with a number
    // that takes the same records (every record of the demo's).
    row("--list --fields Experience --sort Experience --desc --limit 3 of 32768 accounts",
        "top three", "list",
        compare({heroform, "--list", "--fields", "Experience", "--sort", "Experience", "--desc",
                 "--limit", "3", "big"},
                {heroform, "--list", "--fields", "Experience", "big"}),
        1.20);
    row("--list --where HitPoints<{HitMax} of 32768 accounts", "{HitMax}", "a number",
        compare(
            {heroform, "--list", "--fields", "Experience", "--where", "HitPoints<{HitMax}", "big"},
            {heroform, "--list", "--fields", "Experience", "--where", "HitPoints<1000", "big"}),
        1.20);
  }
  if (wanted("nodes")) {
    row("W, 32 nodes at once against one after another", "at once", "in turn", nodes(heroform),
        1.5);
  }

  if (wanted("lock")) {
    const double delay = hand_over(heroform);
    std::printf(
        "| lock hand-over after a 200 ms hold | %.3f ms after release | | | <= 10 ms | %s |\n",
        delay * 1e3, delay <= 0.010 ? "met" : "NOT met");
    std::fflush(stdout);
  }
  if (wanted("import")) {
    const std::string form = read_file("heroform.1");
    double small_rate, large_rate;
    long small_peak, large_peak;
    import_large(self, form, std::size_t{1} << 20, runs, &small_rate, &small_peak);
    // A few runs: the reader takes a byte at a time, seconds a gigabyte.
    import_large(self, form, std::size_t{1} << 30, 7, &large_rate, &large_peak);
    std::printf("| import of a 1 GiB text file, in-process | %.0f MB/s | | | | measured |\n",
                large_rate);
    std::printf(
        "| peak memory, 1 GiB against 1 MiB text file | %ld KiB | %ld KiB | %.3f | <= 1.00 | %s "
        "|\n",
        large_peak, small_peak, static_cast<double>(large_peak) / static_cast<double>(small_peak),
        large_peak <= small_peak + 64 ? "met" : "NOT met");
  }

  const std::string cleanup = "rm -rf '" + std::string(dir.data()) + "'";
  return std::system(cleanup.c_str()) == 0 ? 0 : 2;
}
