#include "squid_runner.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "nginx_runner.h"
#include "test_socket.h"

namespace testhttp {

namespace {

uint16_t FreePort() {
  uint16_t port = 0;
  const sock::Handle h = sock::Listen(0, port);
  sock::Close(h);
  return port;
}

bool Accepts(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

SquidRunner::SquidRunner(std::vector<uint16_t> tunnelPorts) {
  char pattern[] = "/tmp/qx-squid-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot make a temporary directory");
  dir_ = pattern;
  // squid started as root runs as the user "proxy" and writes its logs here.
  ::chmod(dir_.c_str(), 0777);
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (Start(tunnelPorts)) return;
  }
  std::ifstream in(dir_ + "/cache.log");
  std::ostringstream text;
  text << in.rdbuf();
  RemoveTree(dir_);
  throw std::runtime_error("squid did not start: " + text.str());
}

SquidRunner::~SquidRunner() {
  Stop();
  RemoveTree(dir_);
}

bool SquidRunner::Start(const std::vector<uint16_t>& tunnelPorts) {
  port_ = FreePort();
  std::ostringstream ports;
  for (uint16_t p : tunnelPorts) ports << ' ' << p;
  const std::string conf = dir_ + "/squid.conf";
  std::ofstream out(conf);
  out << "http_port 127.0.0.1:" << port_ << "\n"
      << "visible_hostname qx-test-proxy\n"
      << "pid_filename " << dir_ << "/squid.pid\n"
      << "cache_log " << dir_ << "/cache.log\n"
      << "access_log stdio:" << dir_ << "/access.log squid\n"
      << "cache deny all\ncache_mem 1 MB\ncoredump_dir " << dir_ << "\n"
      << "pinger_enable off\nshutdown_lifetime 0 seconds\n"
      << "acl localhost src 127.0.0.1/32\n"
      << "acl tunnel_ports port" << (tunnelPorts.empty() ? std::string(" 1") : ports.str()) << "\n"
      << "acl CONNECT method CONNECT\n"
      << "http_access deny CONNECT !tunnel_ports\n"
      << "http_access allow localhost\nhttp_access deny all\n";
  out.close();
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("cannot fork");
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    ::execl("/usr/sbin/squid", "squid", "-N", "-f", conf.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    if (Accepts(port_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  Stop();
  return false;
}

void SquidRunner::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  for (int i = 0; i < 500; ++i) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::vector<std::string> SquidRunner::AccessLog() const {
  std::vector<std::string> lines;
  std::ifstream in(dir_ + "/access.log");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string time, elapsed, client, code, bytes, method, url;
    fields >> time >> elapsed >> client >> code >> bytes >> method >> url;
    if (method == "-") continue;  // the connection made while waiting for squid to listen
    lines.push_back(method + " " + url + " " + code.substr(code.find('/') + 1));
  }
  return lines;
}

}  // namespace testhttp
