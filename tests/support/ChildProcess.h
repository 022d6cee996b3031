#pragma once
// Runs the project's programs as child processes, for the tool tests and the
// connection measurement. Standard output and standard error go to files, so
// a chatty child never blocks on a full pipe and everything it printed can be
// read back afterwards. POSIX; test support only, not product code.
//
//   TScratchDir dir;
//   TChildProcess sim({bin + "/kestrune-sim", "--idle"}, dir.Path() + "/sim");
//   std::string port = sim.WaitForLine(10000);
//   ...
//   sim.Signal(SIGTERM);
//   std::optional<int> status = sim.Wait(10000);
//
// Thread safety: one object, one thread.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace TestSupport {

// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes.
class TScratchDir {
 public:
  TScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrune-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) FPath = pattern;
  }
  ~TScratchDir() {
    std::error_code ec;
    if (!FPath.empty()) std::filesystem::remove_all(FPath, ec);
  }
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;

  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

inline std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));  // an unfinished last line
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Sets and unsets environment variables for the children started meanwhile
// and puts every one back as it was when the object goes.
class TEnvironment {
 public:
  TEnvironment() = default;
  ~TEnvironment() {
    for (auto it = Saved.rbegin(); it != Saved.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }
  TEnvironment(const TEnvironment&) = delete;
  TEnvironment& operator=(const TEnvironment&) = delete;

  void Set(const std::string& name, const std::string& value) {
    Save(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void Unset(const std::string& name) {
    Save(name);
    ::unsetenv(name.c_str());
  }

 private:
  void Save(const std::string& name) {
    const char* value = ::getenv(name.c_str());
    Saved.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> Saved;
};

class TChildProcess {
 public:
  // Starts argv[0] with the arguments; standard output goes to
  // `filesPrefix`.out and standard error to `filesPrefix`.err. The child starts
  // with no signal blocked and default signal actions, whatever this process has.
  TChildProcess(const std::vector<std::string>& argv, const std::string& filesPrefix)
      : OutPath(filesPrefix + ".out"), ErrPath(filesPrefix + ".err") {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (::posix_spawn(&Pid, args[0], &actions, &attr, args.data(), environ) != 0) Pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }

  ~TChildProcess() {
    if (Running()) {
      ::kill(Pid, SIGKILL);
      int status = 0;
      ::waitpid(Pid, &status, 0);
    }
  }
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  bool Started() const { return Pid > 0; }
  // The child's process id, for looking at it in /proc (measuring tools).
  pid_t ProcessId() const { return Pid; }
  bool Running() const { return Pid > 0 && !Status; }

  void Signal(int sig) {
    if (Running()) ::kill(Pid, sig);
  }

  // The exit status (128 + the signal's number when a signal ended it), or
  // nothing when the child still runs after timeoutMs.
  std::optional<int> Wait(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Running()) {
      int status = 0;
      const pid_t r = ::waitpid(Pid, &status, WNOHANG);
      if (r == Pid) {
        Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (r < 0) {
        Status = -1;
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return Status;
  }

  // Waits up to timeoutMs for the first line of standard output to be
  // complete and returns it without its line break; empty on time-out or
  // when the child ended without one.
  std::string WaitForLine(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const bool ended = Wait(0).has_value();
      const std::string text = Stdout();
      const size_t end = text.find('\n');
      if (end != std::string::npos) return text.substr(0, end);
      if (ended || std::chrono::steady_clock::now() >= deadline) return std::string();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Waits up to timeoutMs until standard output holds at least `count` complete lines.
  bool WaitForLines(size_t count, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const bool ended = Wait(0).has_value();
      const std::string text = Stdout();
      size_t lines = 0;
      for (char c : text) lines += c == '\n';
      if (lines >= count) return true;
      if (ended || std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  std::string Stdout() const { return ReadFileText(OutPath); }
  std::string Stderr() const { return ReadFileText(ErrPath); }

 private:
  pid_t Pid = -1;
  std::optional<int> Status;
  std::string OutPath;
  std::string ErrPath;
};

}  // namespace TestSupport
