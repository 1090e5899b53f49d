/*
 * Starts squid from a configuration written into a fresh /tmp directory, which also holds its logs
 * and PID file, and retries with a new port up to three times. On failure it throws with the text
 * of cache.log; on destruction it stops the process and removes the directory. AccessLog reads
 * squid's access log back as short lines.
 */
#include "squid_runner.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testhttp {

SquidRunner::SquidRunner(std::vector<uint16_t> tunnelPorts) {
  char pattern[] = "/tmp/qx-squid-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot make a temporary directory");
  dir_ = pattern;
  // squid started as root runs as the user "proxy" and writes its logs here.
  ::chmod(dir_.c_str(), 0777);
  // Each attempt picks a new UnusedPort, since a port that was free a moment ago may be taken
  // before squid binds it.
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
  process_.Stop(10000);
  RemoveTree(dir_);
}

bool SquidRunner::Start(const std::vector<uint16_t>& tunnelPorts) {
  port_ = sock::UnusedPort();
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
  return process_.Start({"/usr/sbin/squid", "-N", "-f", conf}, port_, 20000);
}

std::vector<std::string> SquidRunner::AccessLog() const {
  std::vector<std::string> lines;
  std::ifstream in(dir_ + "/access.log");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string time, elapsed, client, code, bytes, method, url;
    fields >> time >> elapsed >> client >> code >> bytes >> method >> url;
    if (method == "-") continue;  // the connection made while waiting for squid to listen
    // The result field, such as TCP_MISS/200, keeps only what follows the slash, so a GET line
    // becomes GET, its URL and 200.
    lines.push_back(method + " " + url + " " + code.substr(code.find('/') + 1));
  }
  return lines;
}

}  // namespace testhttp
