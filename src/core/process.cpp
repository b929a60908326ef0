/*
 * Runs a child program with its standard streams on pipes and gathers its output and exit status.
 * run_process opens the pipes, spawns, drops the child's ends, then has pump move the data and
 * reap collect the status, both against one deadline. pump serves all three pipes from a single
 * poll loop, because blocking on one while the child is stuck on another would hang both. The
 * child leads its own process group, so that reap can kill its helpers with it.
 */
#include "core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace vm {
namespace {

struct Pipe {
  int fd[2] = {-1, -1};
  // Close-on-exec keeps these descriptors out of spawned programs; the dup2 copies made in spawn
  // lose the flag, so the child keeps just 0, 1 and 2.
  bool open() { return ::pipe2(fd, O_CLOEXEC) == 0; }
  void close_both() {
    for (int& f : fd)
      if (f >= 0) {
        ::close(f);
        // The -1 makes a second call harmless, which run_process relies on when it closes
        // everything after pump has already closed some ends.
        f = -1;
      }
  }
};

std::vector<std::string> build_env(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    std::string key = kv.substr(0, eq);
    // Overridden names are left out here, so that each appears once, with the new value added
    // below.
    if (extra.count(key)) continue;
    env.push_back(std::move(kv));
  }
  for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
  return env;
}

using SteadyClock = std::chrono::steady_clock;

// The child's three streams: stdin (we write fd[1]), stdout and stderr (we read fd[0]).
struct Streams {
  Pipe in, out, err;
  bool open() { return in.open() && out.open() && err.open(); }
  void close_all() {
    in.close_both();
    out.close_both();
    err.close_both();
  }
  // After the spawn, the child's ends belong to the child only.
  void close_child_ends() {
    // While the parent held a write end of stdout or stderr, reading would never reach end of file
    // and pump would not finish.
    for (int* f : {&in.fd[0], &out.fd[1], &err.fd[1]}) {
      ::close(*f);
      *f = -1;
    }
  }
};

// Starts argv[0] (looked up on PATH) with the streams as 0, 1 and 2, in a process group of its
// own (so a time-out kills the whole group), SIGPIPE, SIGINT and SIGTERM at their defaults and
// no signal blocked. Gives the pid, or -1.
pid_t spawn(const std::vector<std::string>& argv, const ProcessOptions& options, Streams& s) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, s.in.fd[0], 0);
  posix_spawn_file_actions_adddup2(&actions, s.out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, s.err.fd[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                      POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> args;
  // These are pointers into the caller's strings, and envp points into env_store, so both must
  // stay unchanged until posix_spawnp returns.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_store = build_env(options.extra_env);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

// Feeds stdin and collects stdout and stderr until all three are closed or the deadline
// passes (then result.timed_out).
void pump(Streams& s, const ProcessOptions& options, SteadyClock::time_point deadline,
          ProcessResult& result) {
  size_t in_off = 0;
  if (options.stdin_data.empty()) {
    ::close(s.in.fd[1]);
    s.in.fd[1] = -1;
  } else {
    // A blocking write of more than the pipe holds would stall here while the child waits for its
    // output to be read.
    fcntl(s.in.fd[1], F_SETFL, O_NONBLOCK);
  }
  char buf[65536];
  while (s.out.fd[0] >= 0 || s.err.fd[0] >= 0 || s.in.fd[1] >= 0) {
    std::vector<pollfd> fds;
    if (s.out.fd[0] >= 0) fds.push_back({s.out.fd[0], POLLIN, 0});
    if (s.err.fd[0] >= 0) fds.push_back({s.err.fd[0], POLLIN, 0});
    if (s.in.fd[1] >= 0) fds.push_back({s.in.fd[1], POLLOUT, 0});
    int wait_ms = -1;
    if (options.timeout) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
      if (left.count() <= 0) {
        result.timed_out = true;
        return;
      }
      // The cap only bounds one sleep, as the loop checks the deadline again. It also keeps the
      // value within int: 30 days are 2,592,000,000 ms, above the int limit.
      wait_ms = static_cast<int>(std::min<long long>(left.count(), 1000 * 60 * 60));
    }
    int n = ::poll(fds.data(), fds.size(), wait_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (const auto& p : fds) {
      if (!(p.revents & (POLLIN | POLLHUP | POLLERR | POLLOUT))) continue;
      if (p.fd == s.in.fd[1]) {
        ssize_t w = ::write(s.in.fd[1], options.stdin_data.data() + in_off,
                            options.stdin_data.size() - in_off);
        if (w > 0) in_off += static_cast<size_t>(w);
        // A hard error, such as the child having closed its stdin, counts the rest as sent, so the
        // pipe is closed below while output is still collected.
        if (w < 0 && errno != EAGAIN && errno != EINTR) in_off = options.stdin_data.size();
        if (in_off >= options.stdin_data.size()) {
          ::close(s.in.fd[1]);
          s.in.fd[1] = -1;
        }
        continue;
      }
      ssize_t r = ::read(p.fd, buf, sizeof buf);
      if (r > 0) {
        (p.fd == s.out.fd[0] ? result.out : result.err).append(buf, static_cast<size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        // End of file or a hard error. Setting the descriptor to -1 takes it out of the next poll,
        // and the loop ends once all three are out.
        int& fd = p.fd == s.out.fd[0] ? s.out.fd[0] : s.err.fd[0];
        ::close(fd);
        fd = -1;
      }
    }
  }
}

// Reaps the child. Its streams are closed, but it may still run: it is waited for within the
// deadline, then its whole group is killed.
void reap(pid_t pid, const ProcessOptions& options, SteadyClock::time_point deadline,
          ProcessResult& result) {
  int status = 0;
  // The negative pid addresses the group, whose id equals the child's pid. The waitpid after the
  // kill leaves no zombie.
  if (result.timed_out) {
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    result.exit_code = -1;
    return;
  }
  while (true) {
    // Without a limit this blocks until the child ends. With one, it returns 0 while the child
    // runs, and the loop looks again every 2 ms until the deadline.
    pid_t w = ::waitpid(pid, &status, options.timeout ? WNOHANG : 0);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) break;
    if (w == 0) {
      if (SteadyClock::now() >= deadline) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        result.timed_out = true;
        return;
      }
      ::usleep(2000);
    }
  }
  // A child ended by a signal keeps the default exit_code of -1.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  ProcessResult result;
  if (argv.empty() || argv[0].empty()) return result;
  Streams s;
  if (!s.open()) {
    s.close_all();
    return result;
  }
  pid_t pid = spawn(argv, options, s);
  s.close_child_ends();
  if (pid < 0) {
    s.close_all();
    return result;
  }
  result.started = true;
  // The clock starts after the spawn, and the same point in time limits both pump and reap.
  auto deadline =
      options.timeout ? SteadyClock::now() + *options.timeout : SteadyClock::time_point::max();
  pump(s, options, deadline, result);
  // Closing before reap matters when pump stopped early: a child still writing then gets an error
  // or SIGPIPE instead of blocking on a full pipe.
  s.close_all();
  reap(pid, options, deadline, result);
  return result;
}

std::string run_output(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  ProcessOptions o;
  o.timeout = timeout;
  ProcessResult r = run_process(argv, o);
  return r.ok() ? r.out : std::string();
}

}  // namespace vm
