/*
 * Runs a program as a child for the tests: stdin comes from a pipe the test writes, and stdout and
 * stderr go to files in outputDir. The constructor forks and execs. running and wait reap the
 * child and keep its status in status_, and the destructor kills and reaps only a child still
 * without one. processesWithEnvironment finds live processes by one exact environment entry.
 */
#include "spawned.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vyx::test {

namespace {

// Returns the exit code as is, or 128 plus the signal number, so SIGKILL gives 137. Anything else,
// such as a stop, gives -1.
int statusOf(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

}  // namespace

Spawned::Spawned(const std::vector<std::string>& argv, const Options& options, const std::string& outputDir)
    : ownGroup_(options.ownGroup), outputDir_(outputDir) {
  // The parent's environment with options.env laid over it, one entry per name, sorted by name
  // through the map.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [k, v] : options.env) env[k] = v;
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  // execve does not search PATH, so argv[0] must be a path to the program.
  std::vector<std::string> argStrings(argv);
  std::vector<char*> args;
  for (auto& s : argStrings) args.push_back(s.data());
  args.push_back(nullptr);
  std::string outPath = outputDir + "/stdout";
  std::string errPath = outputDir + "/stderr";

  int in[2];
  if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    if (options.ownGroup) ::setpgid(0, 0);
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child exits 126 when it cannot set itself up (files, chdir, ptrace) and 127 when execve
    // fails.
    if (out < 0 || err < 0) ::_exit(126);
    ::dup2(in[0], 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // Ignored dispositions and the signal mask both survive execve. They are reset here so the
    // program gets default handling of these signals and has none blocked.
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    if (options.traced && ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(126);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  // Set in both, so a signal to the group cannot come before the group exists.
  if (options.ownGroup) ::setpgid(pid_, pid_);
  ::close(in[0]);
  input_ = in[1];
}

Spawned::~Spawned() {
  closeInput();
  // A child with no recorded status is killed (its whole group when it has one) and reaped.
  if (pid_ > 0 && status_ < 0) {
    ::kill(ownGroup_ ? -pid_ : pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool Spawned::write(std::string_view bytes) {
  // SIGPIPE is ignored only during the writes. A child that closed its stdin then makes write
  // return false instead of ending the test process.
  struct sigaction ignore{};
  struct sigaction old{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  bool ok = true;
  while (!bytes.empty()) {
    ssize_t n = ::write(input_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  ::sigaction(SIGPIPE, &old, nullptr);
  return ok;
}

void Spawned::closeInput() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

void Spawned::signal(int sig) { ::kill(pid_, sig); }

void Spawned::signalGroup(int sig) { ::kill(-pid_, sig); }

bool Spawned::running() {
  if (status_ >= 0) return false;
  int raw = 0;
  // With WNOHANG, a return other than pid counts as still running. Once the child is reaped, its
  // status is kept here, since the pid cannot be waited for again.
  if (::waitpid(pid_, &raw, WNOHANG) != pid_) return true;
  status_ = statusOf(raw);
  return false;
}

int Spawned::wait(int timeoutMs) {
  if (!waitUntil([this] { return !running(); }, timeoutMs)) {
    ::kill(ownGroup_ ? -pid_ : pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // Marks the child as reaped so that the destructor does not kill it again.
    status_ = 999;
    return -1;
  }
  return status_;
}

std::string Spawned::out() const { return readFile(outputDir_ + "/stdout"); }
std::string Spawned::err() const { return readFile(outputDir_ + "/stderr"); }

bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<pid_t> processesWithEnvironment(const std::string& entry) {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* d = ::readdir(proc)) {
    // Only names of pids are read. Zombies are skipped; their state letter follows the last ')' of
    // stat, and rfind is used because the command name may itself contain ')'.
    if (d->d_name[0] < '1' || d->d_name[0] > '9') continue;
    std::string base = std::string("/proc/") + d->d_name;
    std::string stat = readFile(base + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') continue;
    std::string environment = readFile(base + "/environ");
    size_t at = 0;
    while (at < environment.size()) {
      size_t end = environment.find('\0', at);
      if (end == std::string::npos) end = environment.size();
      // Entries are NUL-separated and compared whole, so "A=1" does not match "A=10".
      if (environment.compare(at, end - at, entry) == 0) {
        found.push_back(static_cast<pid_t>(std::stol(d->d_name)));
        break;
      }
      at = end + 1;
    }
  }
  ::closedir(proc);
  return found;
}

}  // namespace vyx::test
