// SPDX-License-Identifier: GPL-3.0-or-later
#include "support.h"

#include <gtest/gtest.h>
#include <regex.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/api.h"
#include "driver/command_line.h"

namespace {

// Wraps `s` in single quotes for the shell; each single quote inside becomes '\'' (close, escaped
// quote, reopen), so it's turns into 'it'\''s'.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace

CommandResult run_shell(const std::string& command, const std::string& cwd) {
  TempDir scratch;
  std::string out_path = scratch.file("stdout");
  std::string err_path = scratch.file("stderr");
  // The cd runs first, so the command runs in `cwd`. Standard input comes from /dev/null, so a
  // command that reads it gets end of file instead of waiting.
  std::string line = "cd " + shell_quote(cwd) + " && " + command + " >" + shell_quote(out_path) +
                     " 2>" + shell_quote(err_path) + " </dev/null";
  int raw = std::system(line.c_str());
  CommandResult result;
  // system gives -1 when no shell could be started; a process ended by a signal also yields -1
  // here.
  result.status = (raw != -1 && WIFEXITED(raw)) ? WEXITSTATUS(raw) : -1;
  // Both files are read before `scratch` goes out of scope and removes them.
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

CommandResult run_bandstat(const std::vector<std::string>& args, const std::string& cwd) {
  std::string command = shell_quote(bandstat_exe());
  // Each argument is quoted on its own, so an argument holding spaces stays one word.
  for (const std::string& a : args) command += " " + shell_quote(a);
  return run_shell(command, cwd);
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/bandstat_test_XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  // mkdtemp overwrites the trailing XXXXXX in place, which needs a writable, nul-terminated buffer
  // rather than the string's const data.
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::string command = "rm -rf " + shell_quote(path_);
  if (std::system(command.c_str()) != 0) {
    // Nothing useful to do in a destructor; the folder stays behind.
  }
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  // A path that cannot be opened reads as an empty string.
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

bool file_exists(const std::string& path) {
  struct stat st;
  // True for any kind of entry, folders included.
  return stat(path.c_str(), &st) == 0;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BANDSTAT_SHADOW_MEMORY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define BANDSTAT_SHADOW_MEMORY 1
#endif
#endif

const char* why_no_address_space_cap() {
#ifdef BANDSTAT_SHADOW_MEMORY
  return "built with AddressSanitizer or ThreadSanitizer, whose shadow memory does not fit "
         "under an address-space cap";
#else
  return nullptr;
#endif
}

std::string bandstat_exe() { return BANDSTAT_EXE; }
std::string source_dir() { return BANDSTAT_SOURCE_DIR; }
std::string test_data_dir() { return source_dir() + "/tests/data"; }

int count_lines(const std::string& text) {
  int n = 0;
  // A last line with no newline is not counted: "a\nb" gives 1.
  for (char c : text) n += (c == '\n');
  return n;
}

pid_t start_bandstat(const std::vector<std::string>& args, const std::string& cwd) {
  // Emptied here, not only by the child: the output of the run before must not be taken
  // for this one's before the child gets to it.
  write_file(cwd + "/stdout.log", "");
  write_file(cwd + "/stderr.log", "");
  const pid_t pid = fork();
  // The parent returns here with the child's id, or with -1 if fork failed.
  if (pid != 0) return pid;
  // Distinct exit codes 120, 121 and 122 tell which step failed in the child; _exit skips the
  // atexit handlers and buffer flushes copied from the parent.
  if (chdir(cwd.c_str()) != 0) _exit(120);
  if (!freopen("stdout.log", "w", stdout) || !freopen("stderr.log", "w", stderr)) _exit(121);
  sigset_t none;
  sigemptyset(&none);
  // A blocked mask and ignored dispositions survive execv, so both are reset here for the signals
  // the tests send to reach the program.
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  std::vector<char*> argv;
  std::string exe = bandstat_exe();
  argv.push_back(exe.data());
  // execv needs non-const char pointers, so the arguments are copied; `exe` and `copy` must
  // outlive the call.
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(exe.c_str(), argv.data());
  _exit(122);
}

// Whether `text` holds a match of the POSIX extended regular expression `pattern` (the
// syntax of the death tests' patterns on this platform).
bool matches(const std::string& text, const std::string& pattern) {
  regex_t compiled;
  // A pattern that fails to compile counts as no match; REG_NOSUB asks only whether there is one.
  if (regcomp(&compiled, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) return false;
  const bool found = regexec(&compiled, text.c_str(), 0, nullptr, 0) == 0;
  regfree(&compiled);
  return found;
}

void expect_error(const std::function<void()>& statement, const std::string& pattern,
                  const char* file, int line) {
  try {
    // Exceptions of any other type propagate to the caller.
    statement();
  } catch (const Error& e) {
    if (!matches(e.what(), pattern))
      ADD_FAILURE_AT(file, line) << "error \"" << e.what() << "\" does not match \"" << pattern
                                 << "\"";
    return;
  }
  ADD_FAILURE_AT(file, line) << "no error thrown; expected one matching \"" << pattern << "\"";
}

void end_like_the_program(const std::function<void()>& statement) {
  try {
    statement();
  } catch (const Error& e) {
    print_failure(e);
    // _Exit ends the process at once, running no destructors or atexit handlers: status 1 after an
    // Error, 0 otherwise.
    std::_Exit(1);
  }
  std::_Exit(0);
}
