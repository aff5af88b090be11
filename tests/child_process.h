// Runs a case that ends its process (an exit without QVFinalize) in a child, so that the test can
// wait for it within a bound and tell a hang from an exit.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace zz::test {

// The child's exit status; -1 when it had to be killed after the bound, -2 when no child could be
// made, -3 when it died of a signal. child must not return.
template <typename Child>
int RunInChild(Child child, std::chrono::seconds bound) {
  const pid_t pid = fork();
  if (pid == 0) child();
  if (pid < 0) return -2;
  const auto end = std::chrono::steady_clock::now() + bound;
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

}  // namespace zz::test
