/*
 * Answers a proxy's 407 with a Proxy-Authorization value: each Proxy-Authenticate value becomes a
 * scheme and a decoded token, a logon under way goes on, else Negotiate, then NTLM, then Basic is
 * tried. ProxyAuthenticator keeps its last scheme and a round count across calls until Succeeded.
 */
#include "server/proxy_auth.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "framework/text.h"

namespace http {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A connection-based logon needs three messages at most; more means the
// proxy keeps refusing.
constexpr int kMaxRounds = 3;

struct Challenge {
  std::string scheme;  // as we write it: "Negotiate", "NTLM", "Basic"
  std::string token;   // the proxy's token, decoded; empty for a first challenge
};

// The first word of a Proxy-Authenticate value, and the token after it.
Challenge ReadChallenge(std::string_view value) {
  const size_t blank = value.find(' ');
  const std::string_view word = value.substr(0, blank);
  Challenge challenge;
  for (const char* scheme : {"Negotiate", "NTLM", "Basic"}) {
    if (EqualsAsciiNoCase(word, scheme)) challenge.scheme = scheme;
  }
  // What follows Basic is its realm, not a token, so it is not decoded.
  if (blank != std::string_view::npos && challenge.scheme != "Basic") {
    std::string_view rest = value.substr(blank + 1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    challenge.token = Base64Decode(rest);
  }
  return challenge;
}

}  // namespace

ProxyAuthenticator::ProxyAuthenticator(Proxy proxy, std::unique_ptr<ProxyLogon> logon)
    : proxy_(std::move(proxy)), logon_(std::move(logon)) {}

std::string ProxyAuthenticator::Answer(const ResponseHead& challenge) {
  // Counted from the last Succeeded: the fourth 407 in a row gets an empty answer.
  if (++rounds_ > kMaxRounds) return {};
  std::vector<Challenge> offered;
  for (std::string_view value : challenge.FindAll("Proxy-Authenticate")) offered.push_back(ReadChallenge(value));
  // A logon under way goes on with the proxy's next token.
  for (const Challenge& c : offered) {
    // A logon continues only on a challenge carrying a token; an empty token from logon_ ends it
    // with an empty answer.
    if (c.scheme == scheme_ && !c.token.empty() && logon_) {
      const std::string token = logon_->Step(c.scheme, proxy_.host, c.token);
      return token.empty() ? std::string() : c.scheme + " " + Base64Encode(token);
    }
  }
  // A bare challenge after a Negotiate or NTLM answer means the proxy refused our last token, so
  // nothing is tried again.
  if (!scheme_.empty() && scheme_ != "Basic") return {};  // refused after our last token
  // Negotiate comes before NTLM whatever order the proxy lists them in; one whose first token the
  // logon cannot make is skipped.
  for (const char* preferred : {"Negotiate", "NTLM"}) {
    for (const Challenge& c : offered) {
      if (c.scheme != preferred || !logon_) continue;
      const std::string token = logon_->Step(c.scheme, proxy_.host, {});
      if (token.empty()) continue;
      scheme_ = c.scheme;
      return scheme_ + " " + Base64Encode(token);
    }
  }
  for (const Challenge& c : offered) {
    // Basic goes out only while no scheme has been answered, so credentials once sent are not
    // resent on a later 407.
    if (c.scheme == "Basic" && !proxy_.basicCredentials.empty() && scheme_.empty()) {
      scheme_ = "Basic";
      return "Basic " + Base64Encode(proxy_.basicCredentials);
    }
  }
  return {};
}

void ProxyAuthenticator::Succeeded() {
  rounds_ = 0;
  if (scheme_ != "Basic") scheme_.clear();
}

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  // Every three bytes become four characters: five bytes reserve (5 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kAlphabet[(group >> 18) & 63]);
    out.push_back(kAlphabet[(group >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? kAlphabet[group & 63] : '=');
  }
  return out;
}

std::string Base64Decode(std::string_view text) {
  std::string out;
  uint32_t group = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    const char* at = std::char_traits<char>::find(kAlphabet, 64, c);
    // Any character outside the alphabet, a blank included, makes the whole text count as not
    // Base64.
    if (at == nullptr) return {};
    group = (group << 6) | static_cast<uint32_t>(at - kAlphabet);
    bits += 6;
    // Example: "TWE=" gives 18 bits, the bytes 'M' and 'a', with two bits left over and dropped.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((group >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace http
