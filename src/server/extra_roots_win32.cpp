#include "server/extra_roots_win32.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "server/exceptions.h"

namespace net {

namespace {

struct FileClose {
  void operator()(FILE* f) const { std::fclose(f); }
};

std::string ReadSmallFile(const String& path) {
  const std::unique_ptr<FILE, FileClose> file(::_wfopen(path.c_str(), L"rb"));
  if (!file) throw EIdTLSError();
  std::string out;
  char buffer[4096];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;) {
    out.append(buffer, got);
    if (out.size() > (1u << 20)) throw EIdTLSError();  // no CA file is that large
  }
  return out;
}

}  // namespace

ExtraRoots::ExtraRoots(const String& pemFile) {
  store_ = ::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  if (store_ == nullptr) throw EIdTLSError();
  const std::string pem = ReadSmallFile(pemFile);
  static constexpr char kEnd[] = "-----END CERTIFICATE-----";
  int added = 0;
  for (size_t from = 0, end; (end = pem.find(kEnd, from)) != std::string::npos; from = end + sizeof kEnd - 1) {
    const std::string block = pem.substr(from, end + sizeof kEnd - 1 - from);
    DWORD size = 0;
    if (!::CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                                &size, nullptr, nullptr)) {
      continue;
    }
    std::vector<BYTE> der(size);
    if (::CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                               &size, nullptr, nullptr) &&
        ::CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, der.data(), size, CERT_STORE_ADD_ALWAYS,
                                           nullptr)) {
      ++added;
    }
  }
  if (added == 0) {
    ::CertCloseStore(store_, 0);
    throw EIdTLSError();
  }
}

ExtraRoots::~ExtraRoots() { ::CertCloseStore(store_, 0); }

bool ExtraRoots::EndsChain(const CERT_CHAIN_CONTEXT* chain) const {
  if (chain->cChain == 0 || chain->rgpChain[0]->cElement == 0) return false;
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
  const CERT_CONTEXT* root = simple->rgpElement[simple->cElement - 1]->pCertContext;
  const CERT_CONTEXT* found =
      ::CertFindCertificateInStore(store_, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, root, nullptr);
  if (found == nullptr) return false;
  ::CertFreeCertificateContext(found);
  return true;
}

ChainStores::ChainStores(HCERTSTORE received, const ExtraRoots* extra) : store_(received) {
  if (extra == nullptr) return;
  collection_ = ::CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
  if (collection_ == nullptr) throw EIdTLSError();
  if (!::CertAddStoreToCollection(collection_, received, 0, 0) ||
      !::CertAddStoreToCollection(collection_, extra->Store(), 0, 0)) {
    ::CertCloseStore(collection_, 0);
    throw EIdTLSError();
  }
  store_ = collection_;
}

ChainStores::~ChainStores() {
  if (collection_ != nullptr) ::CertCloseStore(collection_, 0);
}

}  // namespace net
