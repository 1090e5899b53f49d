/*
 * Runs a program found on PATH as a child with posix_spawn, its standard output and standard error
 * each on a pipe, collects both until the child closes them, then reaps it. RequireTool and
 * RunTool share FindOnPath, so RunTool searches PATH twice. Both pipes are close-on-exec: only the
 * copies dup2 puts on descriptors 1 and 2 reach the child, and the parent must drop its write ends
 * before Drain or the pipes never reach end of file.
 */
#include "publish/tool_run.h"

#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "framework/posix/descriptor.h"

extern char** environ;

namespace publish {

namespace {

std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  // With PATH unset, only /usr/bin and /bin are searched.
  std::string rest = path ? path : "/usr/bin:/bin";
  while (true) {
    const size_t colon = rest.find(':');
    const std::string dir = rest.substr(0, colon);
    // An empty element, as in a leading colon or "::", stands for the current directory.
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    struct stat st {};
    // Only a regular file this process may execute counts, so a folder with the program's name is
    // passed over.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    // After the last element with no match, the empty result is what RequireTool takes as not
    // installed.
    if (colon == std::string::npos) return {};
    rest.erase(0, colon + 1);
  }
}

// Reads both pipes until the child closes them; keeps at most the limit of each.
void Drain(int outFd, int errFd, ToolResult& result) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&result.output, &result.errors};
  int open = 2;
  char buffer[16384];
  while (open > 0) {
    // Blocks until either pipe has data or is closed; an interrupting signal just restarts the
    // wait.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("waiting for the tool's output failed: ") + std::strerror(errno));
    }
    for (int i = 0; i < 2; ++i) {
      // A closed pipe has fd -1, which poll ignores and this loop skips.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      // End of file and a read error both retire that pipe; closing the descriptor is left to its
      // owner in RunTool.
      if (got <= 0) {
        fds[i].fd = -1;
        --open;
        continue;
      }
      // Past the limit, output is still read and thrown away so the child never blocks on a full
      // pipe: with 1,048,000 bytes held and 16,384 read, only 576 are kept.
      const size_t room = kToolOutputLimit - std::min(kToolOutputLimit, sinks[i]->size());
      sinks[i]->append(buffer, std::min(room, static_cast<size_t>(got)));
    }
  }
}

}  // namespace

void RequireTool(const Tool& tool) {
  if (FindOnPath(tool.program).empty()) {
    throw ToolUnavailable(tool.program + " is not installed (not found on PATH); install the Debian package " +
                          tool.package);
  }
}

ToolResult RunTool(const Tool& tool, const std::vector<std::string>& args) {
  RequireTool(tool);
  const std::string program = FindOnPath(tool.program);
  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe for " + tool.program);
  posix::Descriptor outRead(out[0]), outWrite(out[1]);
  if (::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe for " + tool.program);
  posix::Descriptor errRead(err[0]), errWrite(err[1]);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy made on descriptor 1 or 2 carries no close-on-exec flag, so it alone survives into
  // the child; standard input is not touched.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself instead of setting errno.
  if (spawned != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));

  // Our copies of the write ends go, so that the pipes end with the child.
  outWrite.reset();
  errWrite.reset();
  ToolResult result;
  Drain(outRead.get(), errRead.get(), result);
  int status = 0;
  // Retries while a signal interrupts the wait.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by signal 15 reports 143.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace publish
