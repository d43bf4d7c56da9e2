#pragma once
// A program running in the background while the test acts on it: for the
// tests that signal vyx mid-work. Its standard output and error go to files,
// its standard input is a pipe the test writes to. Also: waiting for a
// condition (a file, an event) instead of sleeping, and finding what the
// fakes left running by a marker in their environment.

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "vyx_test.hpp"

namespace vyx::test {

class Spawned {
 public:
  struct Options {
    std::map<std::string, std::string> env;  // added to (or overriding) the inherited environment
    std::string cwd;                         // empty: inherit
    bool ownGroup = false;                   // leads a process group of its own, as a shell job does
    bool traced = false;                     // starts stopped, traced by the test (syscall_hold.hpp)
  };

  // Starts argv; standard output and error go to <outputDir>/stdout and
  // <outputDir>/stderr.
  Spawned(const std::vector<std::string>& argv, const Options& options, const std::string& outputDir);
  // A program still running is killed (SIGKILL to its group when it leads
  // one) and reaped.
  ~Spawned();
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;

  pid_t pid() const { return pid_; }
  bool write(std::string_view bytes);
  void closeInput();
  // The signal to the program, or to its process group (Options::ownGroup).
  void signal(int sig);
  void signalGroup(int sig);
  // Waits for the program's end: its exit status, or 128 + the signal that
  // ended it; -1 when it still ran after `timeoutMs` (it is then killed).
  int wait(int timeoutMs = 90000);
  bool running();

  std::string out() const;
  std::string err() const;

 private:
  pid_t pid_ = -1;
  bool ownGroup_ = false;
  int input_ = -1;
  int status_ = -1;
  std::string outputDir_;
};

// Polls `condition` until it holds; false when it still did not after
// `timeoutMs`. For conditions the program under test brings about (a file
// appearing, an event written), so the test goes on as soon as it can.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 60000);

// The live processes (zombies aside) whose environment holds `entry`
// ("NAME=value"): what a test's fakes, marked by a fixture path of their
// own, may have left behind.
std::vector<pid_t> processesWithEnvironment(const std::string& entry);

}  // namespace vyx::test
