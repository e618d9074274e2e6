// The real program as a child process without a terminal.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

namespace pv::testing {

struct child_outcome {
  bool ended = false;  // by itself, before the deadline
  int status = 0;
  std::string err;
  int code() const { return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

// Runs the program in the directory (empty: this one) with no terminal and
// standard output on out_fd (-1: /dev/null); stops it by its process id
// when it has not ended by the deadline or writes without end.
inline child_outcome run_binary(const std::string& path, const std::vector<std::string>& args,
                                std::chrono::seconds limit, const std::string& dir = "",
                                int out_fd = -1) {
  child_outcome out;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return out;
  pid_t pid = fork();
  if (pid < 0) {
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return out;
  }
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(out_fd >= 0 ? out_fd : null, 1);
    dup2(pipe_fds[1], 2);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool closed = false;
  while (!closed && out.err.size() < (1u << 20)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{pipe_fds[0], POLLIN, 0};
    int ready = poll(&p, 1, int(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buf[4096];
    ssize_t n = read(pipe_fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;  // a signal is no end of the output
    if (n <= 0)
      closed = true;
    else
      out.err.append(buf, size_t(n));
  }
  close(pipe_fds[0]);
  // Standard error closes as the program ends; otherwise it is stopped.
  if (!closed) kill(pid, SIGKILL);
  out.ended = closed;
  waitpid(pid, &out.status, 0);
  return out;
}

}  // namespace pv::testing
