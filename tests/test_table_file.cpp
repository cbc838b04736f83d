// SPDX-License-Identifier: GPL-3.0-or-later
// -table FILE, through the program: a table simulated into the file, read back, extended by
// a larger -sims, resumed after a run cut short or killed, gives the outputs of the same
// job without -table, byte for byte; a file made for another design, option, seed, format
// or byte order, or damaged, is refused before any work, and left as it was.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

namespace {

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

std::string example() { return source_dir() + "/examples/example.txt"; }
std::string design(const std::string& name) { return test_data_dir() + "/" + name; }

// A joint job of the example (4 populations of 40 loci: blocks of 26 replicates) with every
// output that reads the table.
const std::vector<std::string> JOINT = {"-method", "joint",  "-ar",   "0.05", "-nfis", "5",
                                        "-nfst",   "5",      "-cv",   "20",   "-gof",  "10",
                                        "-s",      "st.txt", "-keep", "-plot"};

std::set<std::string> files_in(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

// Every output of the job run in `a` is in `b` with the same bytes, and `b` has no other;
// the run records may differ (command line, times, where the table came from), and so may
// the console (kept in stdout.log/stderr.log by start_bandstat).
void expect_same_outputs(const std::string& a, const std::string& b) {
  const auto outputs = [](const std::string& dir) {
    std::set<std::string> names;
    for (const std::string& name : files_in(dir))
      if (name != "stdout.log" && name != "stderr.log" &&
          name.find("_run.txt") == std::string::npos)
        names.insert(name);
    return names;
  };
  const std::set<std::string> left = outputs(a);
  EXPECT_EQ(left, outputs(b));
  EXPECT_GE(left.size(), 8u);
  for (const std::string& name : left) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(read_file(a + "/" + name) == read_file(b + "/" + name)) << "differs";
  }
}

std::string record_of(const std::string& dir) { return read_file(dir + "/example_run.txt"); }

void make_dir(const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path; }

}  // namespace

TEST(TableFile, ASimulatedReadExtendedOrResumedTableGivesTheOutputsOfARunWithoutIt) {
  TempDir dir;
  for (const char* d : {"plain", "made", "read", "small", "prefix", "extended", "resumed"})
    make_dir(dir.file(d));
  const auto run_in = [&dir](const char* sub, const std::vector<std::string>& more) {
    const CommandResult r = run_bandstat(with(JOINT, with(more, {example()})), dir.file(sub));
    EXPECT_EQ(r.status, 0) << sub << ": " << r.out << r.err;
    return r;
  };
  run_in("plain", {"-sims", "2000", "-seed", "31"});

  // Simulated into the file: the outputs of the run without it.
  run_in("made", {"-sims", "2000", "-seed", "31", "-table", "../t.bin"});
  expect_same_outputs(dir.file("plain"), dir.file("made"));
  EXPECT_NE(record_of(dir.file("made"))
                .find("\nreference table: 2000 simulations\ntable file: "
                      "../t.bin (simulated), 0 rows read, 2000 simulated\n"),
            std::string::npos)
      << record_of(dir.file("made"));
  const std::string table = read_file(dir.file("t.bin"));
  ASSERT_GT(table.size(), 2000u * 4 * (2 + 5 + 5) * sizeof(float));

  // Read back, without -seed: the table's seed, nothing simulated, the same outputs.
  CommandResult r = run_in("read", {"-sims", "2000", "-table", "../t.bin"});
  EXPECT_EQ(r.out.find("Simulating"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Read the reference table of 2000 data sets from ../t.bin"),
            std::string::npos);
  expect_same_outputs(dir.file("plain"), dir.file("read"));
  const std::string record = record_of(dir.file("read"));
  EXPECT_NE(record.find("\nseed: 31 (from the table file)\n"), std::string::npos) << record;
  EXPECT_NE(record.find("\ntable file: ../t.bin (read), 2000 rows read, 0 simulated\n"),
            std::string::npos)
      << record;
  EXPECT_EQ(read_file(dir.file("t.bin")), table);

  // A smaller -sims of the same blocks reads the first rows: those a fresh run has.
  run_in("small", {"-sims", "1000", "-seed", "31", "-table", "../t2.bin"});
  run_in("prefix", {"-sims", "1000", "-seed", "31", "-table", "../t.bin"});
  expect_same_outputs(dir.file("small"), dir.file("prefix"));
  EXPECT_EQ(read_file(dir.file("t.bin")), table);

  // A larger one simulates what the 1000-row file lacks: 38 whole blocks of 26 are read,
  // the short 39th is simulated again with the rest. The file becomes the 2000-row one.
  run_in("extended", {"-sims", "2000", "-seed", "31", "-table", "../t2.bin"});
  expect_same_outputs(dir.file("plain"), dir.file("extended"));
  EXPECT_NE(record_of(dir.file("extended"))
                .find("\ntable file: ../t2.bin (extended), 988 rows read, 1012 simulated\n"),
            std::string::npos)
      << record_of(dir.file("extended"));
  EXPECT_TRUE(read_file(dir.file("t2.bin")) == table);

  // A file cut short in a block (a killed run): its whole blocks are kept, the rest
  // simulated, and the file ends as the whole one.
  write_file(dir.file("t3.bin"), table.substr(0, table.size() / 2));
  run_in("resumed", {"-sims", "2000", "-table", "../t3.bin"});
  expect_same_outputs(dir.file("plain"), dir.file("resumed"));
  EXPECT_NE(record_of(dir.file("resumed")).find("(extended), 988 rows read, 1012 simulated"),
            std::string::npos)
      << record_of(dir.file("resumed"));
  EXPECT_TRUE(read_file(dir.file("t3.bin")) == table);
}

// The data's band counts are not part of the design: one table serves both data sets.
TEST(TableFile, ServesAnotherDataSetOfTheSameDesign) {
  TempDir dir;
  make_dir(dir.file("plain"));
  make_dir(dir.file("table"));
  const std::vector<std::string> job = {"-method", "joint", "-sims", "2000", "-ar",   "0.05",
                                        "-nfis",   "5",     "-nfst", "5",    "-seed", "7"};
  ASSERT_EQ(run_bandstat(with(job, {design("table_design_counts.txt")}), dir.file("plain")).status,
            0);
  ASSERT_EQ(
      run_bandstat(with(job, {"-table", "../t.bin", design("table_design.txt")}), dir.file("table"))
          .status,
      0);
  const CommandResult r = run_bandstat(
      with(job, {"-table", "../t.bin", design("table_design_counts.txt")}), dir.file("table"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(read_file(dir.file("table/table_design_counts_run.txt"))
                .find("(read), 2000 rows read, 0 simulated"),
            std::string::npos);
  for (const char* name :
       {"table_design_counts_regression.txt", "table_design_counts_diagnostics.txt"})
    EXPECT_TRUE(read_file(dir.file(std::string("plain/") + name)) ==
                read_file(dir.file(std::string("table/") + name)))
        << name;
}

TEST(TableFile, AFileMadeForAnythingElseOrDamagedIsRefusedBeforeAnyWork) {
  TempDir dir;
  const std::vector<std::string> job = {"-method", "joint", "-sims", "2000", "-ar",   "0.05",
                                        "-nfis",   "5",     "-nfst", "5",    "-seed", "31"};
  ASSERT_EQ(run_bandstat(with(job, {"-table", "t.bin", "-o", "made", design("table_design.txt")}),
                         dir.path())
                .status,
            0);
  const std::string table = read_file(dir.file("t.bin"));
  // The fixed prefix: 25 bytes of magic, the byte-order mark, the format version, the
  // header's length; the header, its checksum, then the blocks.
  ASSERT_GT(table.size(), 200u);
  const auto put_u32 = [](std::string& bytes, size_t at, uint32_t v) {
    std::memcpy(&bytes[at], &v, sizeof v);
  };
  struct Case {
    std::vector<std::string> args;  // after the job's, before the input
    std::string input;
    std::function<void(std::string&)> edit;  // of the table's bytes (null: none)
    const char* message;
  };
  const std::string base = design("table_design.txt");
  const Case cases[] = {
      {{}, design("table_design_4loci.txt"), nullptr, "loci: 3 in the table, 4 here"},
      {{},
       design("table_design_sizes.txt"),
       nullptr,
       "sample sizes: the table's are not those of "},
      {{"-bh", "2"}, base, nullptr, "(-bh: 1 in the table, 2 here); give another -table file"},
      {{"-bf", "1"}, base, nullptr, "-bf: 0 in the table, 1 here"},
      {{"-nfis", "4"}, base, nullptr, "-nfis: 5 in the table, 4 here"},
      {{"-nfst", "6", "-bh", "2"},
       base,
       nullptr,
       "another design or options (-bh: 1 in the table, 2 here; -nfst: 5 in the table, 6 here)"},
      {{"-seed", "32"}, base, nullptr, "-seed: 31 in the table, 32 here"},
      // 1000 simulations take blocks of 31 (at least 32 blocks): not the rows of this file.
      {{"-sims", "1000"},
       base,
       nullptr,
       "replicates per block (set by -sims 1000): 62 in the table, 31 here"},
      {{},
       base,
       [&](std::string& b) { put_u32(b, 29, 2); },
       "its format version is 2, this program reads version 1"},
      {{},
       base,
       [&](std::string& b) { put_u32(b, 25, 0x04030201); },
       "it was written on a big-endian machine, and this one reads only little-endian tables"},
      {{}, base, [](std::string& b) { b.resize(60); }, "it is cut short in its header"},
      {{}, base, [](std::string& b) { b.resize(30); }, "it is cut short in its header"},
      {{}, base, [](std::string& b) { b[50] ^= 1; }, "its header is damaged"},
      {{},
       base,
       [](std::string& b) { b[b.size() - 20] ^= 0x40; },
       "block 32 (rows 1985 to 2000) is damaged (its checksum does not match); remove the file"},
      {{},
       base,
       [](std::string& b) { b = "Fis Fst\n0.1 0.2\n"; },
       "it is not a reference table file of bandstat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::string bytes = table;
    if (c.edit) c.edit(bytes);
    write_file(dir.file("case.bin"), bytes);
    const CommandResult r = run_bandstat(
        with(with(job, c.args), {"-table", "case.bin", "-o", "case", c.input}), dir.path());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find("Cannot use the reference table file case.bin: "), std::string::npos);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Simulating"), std::string::npos);
    EXPECT_FALSE(file_exists(dir.file("case_run.txt")));
    EXPECT_FALSE(file_exists(dir.file("case_regression.txt")));
    EXPECT_TRUE(read_file(dir.file("case.bin")) == bytes) << "the file was changed";
  }

  // A folder is no file; a new file that a refused job never filled is not left behind.
  make_dir(dir.file("folder.bin"));
  CommandResult r = run_bandstat(with(job, {"-table", "folder.bin", base}), dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("folder.bin: it is a folder"), std::string::npos) << r.err;
  r = run_bandstat({"-method", "joint", "-sims", "2000000000", "-table", "huge.bin", base},
                   dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Not enough memory for -method joint"), std::string::npos) << r.err;
  EXPECT_FALSE(file_exists(dir.file("huge.bin")));
}

namespace {

// Waits until the file at `path` holds at least `bytes`; false after a minute.
bool wait_for_size(const std::string& path, off_t bytes) {
  struct stat info;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (stat(path.c_str(), &info) != 0 || info.st_size < bytes) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace

// A job stopped while it simulates its table, by SIGKILL (nothing can be written then) or by
// SIGTERM (the blocks simulated so far are written first, and the checkpoint that counts on
// them), leaves whole blocks in its file; the same command, without -resume, then simulates
// only the rest, to the outputs of a job never stopped. Meanwhile another run cannot take
// the file.
TEST(TableFile, AJobStoppedDuringItsTableResumesFromTheBlocksWritten) {
  TempDir dir;
  for (const char* d : {"plain", "killed", "terminated"}) make_dir(dir.file(d));
  const std::vector<std::string> job = {"-method", "joint", "-sims", "30000", "-ar",   "0.02",
                                        "-nfis",   "5",     "-nfst", "5",     "-seed", "5",
                                        "-cv",     "10",    "-gof",  "5"};
  ASSERT_EQ(run_bandstat(with(job, {example()}), dir.file("plain")).status, 0);
  for (const int signal_number : {SIGKILL, SIGTERM}) {
    const std::string sub = signal_number == SIGKILL ? "killed" : "terminated";
    SCOPED_TRACE(sub);
    const std::string file = sub + ".bin";
    const pid_t pid = start_bandstat(with(job, {"-table", "../" + file, example()}), dir.file(sub));
    ASSERT_GT(pid, 0);
    // Blocks go to the file at least every second: wait for some of them (the file is about
    // 5.8 MB when whole).
    ASSERT_TRUE(wait_for_size(dir.file(file), 1 << 18));
    if (signal_number == SIGKILL) {
      const CommandResult busy =
          run_bandstat(with(job, {"-table", file, "-o", "busy", example()}), dir.path());
      EXPECT_EQ(busy.status, 1);
      EXPECT_NE(busy.err.find(file + ": another run is using it"), std::string::npos) << busy.err;
    }
    kill(pid, signal_number);
    int raw = 0;
    ASSERT_EQ(waitpid(pid, &raw, 0), pid);
    if (signal_number == SIGKILL) {
      ASSERT_TRUE(WIFSIGNALED(raw)) << "the job ended before it was killed";
    } else {
      ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 143) << "the job ended before the signal";
      const std::string err = read_file(dir.file(sub + "/stderr.log"));
      EXPECT_NE(err.find("Terminated (SIGTERM); checkpoint written to example_checkpoint"),
                std::string::npos)
          << err;
    }
    const CommandResult r =
        run_bandstat(with(job, {"-table", "../" + file, example()}), dir.file(sub));
    ASSERT_EQ(r.status, 0) << r.err;
    // The rerun is a job of its own: the stopped one's checkpoint goes with its end.
    EXPECT_FALSE(file_exists(dir.file(sub + "/example_checkpoint")));
    expect_same_outputs(dir.file("plain"), dir.file(sub));
    const std::string record = record_of(dir.file(sub));
    EXPECT_NE(record.find("(extended), "), std::string::npos) << record;
    EXPECT_EQ(record.find(" 0 rows read"), std::string::npos) << record;
  }
}
