#pragma once
// A TLS front for the scripted test server (natively, with OpenSSL): accepts
// TLS on 127.0.0.1, opens a plain connection to the backend port for each
// client and relays the bytes both ways, one TLS record per piece the
// backend sends, so stalls and drips keep their shape. When the backend
// closes, the front closes the client's connection with or without the TLS
// close_notify, as told.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testhttp {

struct TlsFrontSettings {
  std::string certificateFile;  // PEM, the server's certificate
  std::string keyFile;          // PEM, its key
  bool closeNotify = true;      // end the TLS session in order when the backend closes
  bool onlyTls10 = false;       // offer nothing newer than TLS 1.0
};

class TlsFront {
 public:
  TlsFront(uint16_t backendPort, TlsFrontSettings settings);
  ~TlsFront();
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;

  uint16_t Port() const { return port_; }
  // Connections whose TLS handshake completed.
  int Handshakes() const { return handshakes_.load(); }

 private:
  struct Context;
  void AcceptLoop();
  void Relay(int client);

  uint16_t backendPort_;
  TlsFrontSettings settings_;
  std::unique_ptr<Context> context_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> handshakes_{0};
  std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::thread acceptThread_;
};

}  // namespace testhttp
