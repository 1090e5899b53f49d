// Negotiate and NTLM with the logged-on user's default credentials through
// SSPI, as the system's own HTTP stack answers a proxy: no prompt, and a
// context kept for the exchange's rounds on one connection.
#define SECURITY_WIN32
#include <windows.h>
#include <security.h>

#include "server/proxy_logon.h"

namespace http {

namespace {

// Holds at most one credentials handle and one security context, for one package at a time.
class SspiLogon final : public ProxyLogon {
 public:
  ~SspiLogon() override { Reset(); }

  std::string Step(const std::string& package, const std::string& proxyHost, const std::string& proxyToken) override {
    // An empty proxy token or another package begins anew, freeing the earlier context and
    // credentials first.
    if (proxyToken.empty() || package != package_) {
      Reset();
      if (!Acquire(package)) return {};
    } else if (!haveContext_) {
      return {};
    }
    return Continue(proxyHost, proxyToken);
  }

 private:
  bool Acquire(const std::string& package) {
    std::wstring name(package.begin(), package.end());
    TimeStamp expiry{};
    // Null principal and auth data take the logged-on user's default credentials.
    if (AcquireCredentialsHandleW(nullptr, name.data(), SECPKG_CRED_OUTBOUND, nullptr, nullptr, nullptr, nullptr,
                                  &credentials_, &expiry) != SEC_E_OK) {
      return false;
    }
    haveCredentials_ = true;
    package_ = package;
    return true;
  }

  std::string Continue(const std::string& proxyHost, const std::string& proxyToken) {
    std::string input = proxyToken;
    // proxyToken is const, so a copy gives the buffer its writable pointer.
    SecBuffer inBuffer{static_cast<unsigned long>(input.size()), SECBUFFER_TOKEN, input.data()};
    SecBufferDesc inDesc{SECBUFFER_VERSION, 1, &inBuffer};
    SecBuffer outBuffer{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &outBuffer};
    std::wstring target = L"HTTP/" + std::wstring(proxyHost.begin(), proxyHost.end());
    unsigned long attributes = 0;
    TimeStamp expiry{};
    // The first round passes no context and no input; later ones pass both, and the context is
    // updated in place. The output token is allocated by SSPI and freed below.
    const SECURITY_STATUS status = InitializeSecurityContextW(
        &credentials_, haveContext_ ? &context_ : nullptr, target.data(), ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_CONNECTION,
        0, SECURITY_NATIVE_DREP, haveContext_ ? &inDesc : nullptr, 0, &context_, &outDesc, &attributes, &expiry);
    // Any other status ends the logon with an empty token.
    if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) return {};
    haveContext_ = true;
    std::string token;
    if (outBuffer.pvBuffer != nullptr) {
      token.assign(static_cast<const char*>(outBuffer.pvBuffer), outBuffer.cbBuffer);
      FreeContextBuffer(outBuffer.pvBuffer);
    }
    return token;
  }

  void Reset() noexcept {
    if (haveContext_) DeleteSecurityContext(&context_);
    if (haveCredentials_) FreeCredentialsHandle(&credentials_);
    // Clearing the flags keeps a later Reset or the destructor from freeing the handles twice.
    haveContext_ = haveCredentials_ = false;
    package_.clear();
  }

  CredHandle credentials_{};
  CtxtHandle context_{};
  bool haveCredentials_ = false;
  bool haveContext_ = false;
  std::string package_;
};

}  // namespace

std::unique_ptr<ProxyLogon> OpenProxyLogon() { return std::make_unique<SspiLogon>(); }

}  // namespace http
