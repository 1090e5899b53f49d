// qx_test_server, the scripted server program of the end-to-end tests: it
// reads its script, tells its port, answers and logs the raw requests.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "scratch.h"
#include "script_file.h"
#include "server/idhttp.h"

namespace {

// Reads in binary so the "\r\n" of the logged requests comes back byte for byte.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(TestServerScript, ReadsEveryStep) {
  const auto scripts = testhttp::ParseScript(
      "# two connections\nconnection\nexpect\nsend HTTP/1.1 200 OK\\r\\n\\x41 \\\"\\\\\nstall 5\nclose\n"
      "\nconnection\n  reset\n",
      "");
  ASSERT_EQ(scripts.size(), 2u);
  const auto& steps = scripts[0].Steps();
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[1].bytes, "HTTP/1.1 200 OK\r\nA \"\\");
  EXPECT_EQ(steps[2].ms, 5);
  EXPECT_EQ(scripts[1].Steps()[0].kind, testhttp::Step::Kind::kReset);
  // Each of these is rejected: a step that comes before any "connection", an unknown escape, and a
  // stall that is not a number.
  EXPECT_THROW(testhttp::ParseScript("expect\n", ""), testhttp::ScriptError);
  EXPECT_THROW(testhttp::ParseScript("connection\nsend \\q\n", ""), testhttp::ScriptError);
  EXPECT_THROW(testhttp::ParseScript("connection\nstall soon\n", ""), testhttp::ScriptError);
}

TEST(TestServerProgram, AnswersByItsScriptAndLogsTheRequests) {
  const testsupport::ScratchDirectory scratch("qx-test-server-");
  const std::string dir = scratch.Path().string();
  std::ofstream(dir + "/body.bin", std::ios::binary) << "1.5";
  // One connection answers two requests in order: first a 200 whose 3-byte body is sent from
  // body.bin, then a 404, and then the connection is closed.
  std::ofstream(dir + "/script", std::ios::binary)
      << "connection\nexpect\nsend HTTP/1.1 200 OK\\r\\nContent-Length: 3\\r\\n\\r\\n\nsendfile body.bin\n"
      << "expect\nsend HTTP/1.1 404 Not Found\\r\\nContent-Length: 0\\r\\n\\r\\n\nclose\n";

  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::execl(QX_TEST_SERVER_PROGRAM, "qx_test_server", (dir + "/script").c_str(), "0", "--log",
            (dir + "/log").c_str(), "--timeout", "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::FILE* portLine = ::fdopen(out[0], "r");
  char line[32] = {};
  // Blocks until the server has written its port line, so no request is sent before it is ready.
  ASSERT_NE(std::fgets(line, sizeof line, portLine), nullptr);
  const int port = std::atoi(line);
  ASSERT_GT(port, 0);

  TIdHTTP http;
  const String base = L"http://127.0.0.1:" + std::to_wstring(port) + L"/qx/";
  EXPECT_EQ(http.Get(base + L"newest"), L"1.5");
  try {
    TMemoryStream target;
    // The second request gets the scripted 404. The client must throw, and the exception's message
    // is the status line.
    http.Get(base + L"1.5/update.zip", target);
    ADD_FAILURE() << "no failure";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.Message(), L"HTTP/1.1 404 Not Found");
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Closing the FILE also closes the pipe's read end that fdopen took over.
  std::fclose(portLine);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const std::string request = "GET /qx/newest HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nAccept: text/html, */*\r\nAccept-Encoding: identity\r\n"
                              "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n";
  const std::string log = ReadAll(dir + "/log");
  // Each log entry is "request <index> <length>\n", then the raw request bytes, then "\n". This
  // compares the whole first entry against the exact bytes the client sends.
  EXPECT_EQ(log.substr(0, log.find('\n') + 1 + request.size() + 1),
            "request 0 " + std::to_string(request.size()) + "\n" + request + "\n");
  // The second request is checked only for its request line.
  EXPECT_NE(log.find("GET /qx/1.5/update.zip HTTP/1.1\r\n"), std::string::npos);
}

}  // namespace
