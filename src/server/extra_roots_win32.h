#pragma once
// The CA certificates of a PEM file, trusted by one TLS connection besides
// the system's roots, in a memory store of their own: the system's stores
// are never changed. Used by update-publish verify --ca; the updater names
// no such file.
#include "framework/win32/win32_api.h"

#include <wincrypt.h>

#include "framework/text.h"

namespace net {

class ExtraRoots {
 public:
  // Raises EIdTLSError when the file cannot be read or holds no certificate.
  explicit ExtraRoots(const String& pemFile);
  ~ExtraRoots();
  ExtraRoots(const ExtraRoots&) = delete;
  ExtraRoots& operator=(const ExtraRoots&) = delete;

  // The certificates, to build chains through.
  HCERTSTORE Store() const { return store_; }
  // Whether the first chain of `chain` ends in one of them.
  bool EndsChain(const CERT_CHAIN_CONTEXT* chain) const;

 private:
  HCERTSTORE store_ = nullptr;
};

// The certificates the update host sent, and with extra roots those too: a
// collection store to build the chain through. Raises EIdTLSError.
class ChainStores {
 public:
  ChainStores(HCERTSTORE received, const ExtraRoots* extra);
  ~ChainStores();
  ChainStores(const ChainStores&) = delete;
  ChainStores& operator=(const ChainStores&) = delete;
  HCERTSTORE Store() const { return store_; }

 private:
  HCERTSTORE store_;
  HCERTSTORE collection_ = nullptr;
};

}  // namespace net
