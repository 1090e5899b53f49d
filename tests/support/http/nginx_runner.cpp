/*
 * Runs nginx for tests out of a fresh temporary directory. The constructor makes that directory
 * and calls Start up to five times; each call writes a configuration with a newly chosen port and
 * launches nginx through the ServerProcess member. If every attempt fails, the last error log
 * becomes the exception's text and the directory is removed. AccessLog reads the log file again on
 * each call, and WaitForAccessLog polls it until enough lines are there or time runs out. The
 * destructor stops nginx before it deletes the directory.
 */
#include "nginx_runner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testhttp {

namespace {

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  // The stream's state is checked after writing, so a file that could not be opened or written
  // throws here.
  if (!out) throw std::runtime_error("cannot write " + path);
}

// OpenSSL loads a weak chain only at security level 0.
std::string TlsDirectives(const NginxRunner::Options& options) {
  // With no certificate this adds nothing, and the listen line in Start also leaves out "ssl", so
  // the server speaks plain HTTP.
  if (options.tlsCertificate.empty()) return "";
  return "    ssl_certificate " + options.tlsCertificate + ";\n    ssl_certificate_key " + options.tlsKey +
         ";\n    ssl_ciphers DEFAULT:@SECLEVEL=0;\n";
}

}  // namespace

NginxRunner::NginxRunner() : NginxRunner(Options{}) {}

NginxRunner::NginxRunner(Options options) {
  char pattern[] = "/tmp/qx-nginx-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, which is why the pattern is a writable array and not a
  // literal.
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot make a temporary directory");
  dir_ = pattern;
  // The worker processes may run as another user; they read the site.
  ::chmod(dir_.c_str(), 0755);
  root_ = dir_ + "/www";
  std::filesystem::create_directories(root_);
  std::filesystem::create_directories(dir_ + "/tmp");
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Each attempt picks its port again, so a failed start is retried on a different port.
    if (Start(options)) return;
  }
  // Read before RemoveTree deletes it. Since Start removes this log before every launch, it holds
  // only the last attempt's messages.
  const std::string log = dir_ + "/error.log";
  std::ifstream in(log);
  std::ostringstream text;
  text << in.rdbuf();
  RemoveTree(dir_);
  throw std::runtime_error("nginx did not start: " + text.str());
}

NginxRunner::~NginxRunner() {
  // nginx is stopped first so it is no longer writing into the directory when the directory is
  // deleted.
  process_.Stop();
  RemoveTree(dir_);
}

bool NginxRunner::Start(const Options& options) {
  // Stored before the configuration is written, so the listen line and the port handed to
  // process_.Start are the same value.
  port_ = sock::UnusedPort();
  const std::string conf = dir_ + "/nginx.conf";
  std::ostringstream c;
  c << "worker_processes 1;\n"
    << "error_log " << dir_ << "/error.log;\n"
    << "pid " << dir_ << "/nginx.pid;\n"
    << "events { worker_connections 64; }\n"
    << "http {\n"
    << "  log_format conn '$connection $connection_requests $request_uri $status $body_bytes_sent';\n"
    << "  access_log " << dir_ << "/access.log conn;\n"
    << "  client_body_temp_path " << dir_ << "/tmp/body;\n"
    << "  proxy_temp_path " << dir_ << "/tmp/proxy;\n"
    << "  fastcgi_temp_path " << dir_ << "/tmp/fastcgi;\n"
    << "  uwsgi_temp_path " << dir_ << "/tmp/uwsgi;\n"
    << "  scgi_temp_path " << dir_ << "/tmp/scgi;\n"
    << "  types { application/zip zip; }\n"
    << "  default_type application/octet-stream;\n"
    << "  sendfile on;\n"
    << "  keepalive_timeout " << options.keepaliveTimeoutSeconds << "s;\n"
    // Compression is on, so that the requests' "identity" is what keeps the bodies plain.
    << "  gzip on; gzip_min_length 1; gzip_types text/plain application/zip;\n"
    << "  server {\n"
    << "    listen 127.0.0.1:" << port_ << (options.tlsCertificate.empty() ? "" : " ssl") << ";\n"
    << TlsDirectives(options) << "    root " << root_ << ";\n"
    << "    location = /qx/newest { default_type text/plain; }\n"
    << "  }\n"
    << "}\n";
  WriteFile(conf, c.str());
  // Clears the log of an earlier attempt so the failure text matches this launch.
  std::remove((dir_ + "/error.log").c_str());

  // Standard error stays: nginx says there why it did not start.
  return process_.Start({"nginx", "-p", dir_, "-c", conf, "-g", "daemon off;"}, port_, 10000, true);
}

std::string NginxRunner::Url(const std::string& path) const {
  // Always an http URL, even when a certificate turns on TLS; TLS tests build their https address
  // from Port themselves.
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> NginxRunner::AccessLog() const {
  std::vector<std::string> lines;
  std::ifstream in(dir_ + "/access.log");
  // If the log does not exist yet, the loop reads nothing and the result is empty.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> NginxRunner::WaitForAccessLog(size_t n, int ms) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  auto lines = AccessLog();
  // When the time runs out, the lines read last are returned even if there are fewer than n; with
  // ms of 0 or less the log is read only once.
  while (lines.size() < n && std::chrono::steady_clock::now() < end) {
    // The log is read again every 20 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lines = AccessLog();
  }
  return lines;
}

}  // namespace testhttp
