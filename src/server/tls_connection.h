#pragma once
// TLS laid over another stream (a TCP connection, or later a tunnel through
// a proxy), with the platform's TLS: Schannel on Windows, OpenSSL's libssl
// natively. The update host must prove its name with a certificate the
// system trusts; TLS 1.2 is the least accepted. Decrypted bytes come out of
// Receive as they would from a plain connection, so the HTTP client and its
// limits see no difference. Failures: EIdTLSCertificateError for a
// certificate the system does not accept, EIdTLSError for any other failure
// of the TLS protocol, EIdSocketError from the stream below (10060 when the
// handshake runs past its limit).
#include <memory>
#include <string>

#include "framework/text.h"
#include "server/socket.h"

namespace net {

// Makes the handshake with host over transport within timeoutMs in all
// (negative: no limit of its own). The CA certificates of the PEM file
// extraRootsFile, when one is named, are trusted for this connection besides
// the system's (the system's store is not changed).
std::unique_ptr<Stream> OpenTls(std::unique_ptr<Stream> transport, const std::string& host, int timeoutMs,
                                const String& extraRootsFile = String());

}  // namespace net
