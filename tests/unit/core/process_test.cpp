/*
 * Runs real command-line tools through run_process and run_output and checks what comes back: exit
 * code, the two output streams, delivery of stdin, a tool that cannot start and the time limit.
 * The cases share no state, and they need ordinary POSIX tools such as sh, wc and sleep on the
 * path.
 */
#include "core/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <thread>

namespace vm {
namespace {

TEST(Process, OutputExitCodeAndStdin) {
  ProcessResult r = run_process({"printf", "%s|%s", "a b", "c;d"});
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.out, "a b|c;d");  // arguments reach the tool as they are, no shell

  ProcessOptions o;
  o.stdin_data = std::string(200000, 'x');  // larger than a pipe buffer
  r = run_process({"wc", "-c"}, o);
  EXPECT_EQ(std::stoi(r.out), 200000);

  r = run_process({"sh", "-c", "echo err >&2; exit 3"});
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.err, "err\n");
  EXPECT_FALSE(r.ok());
}

TEST(Process, MissingOrFailingToolGivesEmptyOutput) {
  ProcessResult r = run_process({"no-such-tool-vellumark"});
  EXPECT_FALSE(r.started);
  EXPECT_EQ(run_output({"no-such-tool-vellumark"}), "");
  // The shell does print "partial", but its exit code of 1 makes run_output give an empty string
  // instead.
  EXPECT_EQ(run_output({"sh", "-c", "echo partial; exit 1"}), "");
  EXPECT_EQ(run_output({}), "");
}

TEST(Process, TimeOutKillsTheWholeProcessGroup) {
  char tmpl[] = "/tmp/vellumark-proc-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string pidfile = std::string(tmpl) + "/grandchild.pid";
  ProcessOptions o;
  o.timeout = std::chrono::milliseconds(300);
  // The grandchild keeps the output pipe open, as a hung print tool's helper would.
  ProcessResult r =
      run_process({"sh", "-c", "sleep 30 & echo $! > \"$0\"; wait", pidfile}, o);
  EXPECT_TRUE(r.timed_out);
  EXPECT_FALSE(r.ok());
  std::ifstream in(pidfile);
  pid_t grandchild = 0;
  in >> grandchild;
  ASSERT_GT(grandchild, 0);
  // Signal 0 sends nothing and just tells whether the pid still exists. A killed process stays
  // visible until it is reaped, so this polls up to 100 times at 20 ms, about two seconds, well
  // short of the sleep's own 30.
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = kill(grandchild, 0) != 0;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone);
  std::remove(pidfile.c_str());
  rmdir(tmpl);
}

TEST(Process, NoTimeLimitWaitsForTheTool) {
  ProcessOptions o;
  o.timeout.reset();
  ProcessResult r = run_process({"sh", "-c", "sleep 0.2; echo done"}, o);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.out, "done\n");
}

}  // namespace
}  // namespace vm
