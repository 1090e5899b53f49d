#pragma once
// Failures of the HTTP client. Their messages reach the user in the error
// report of the version check, so they are German and worded like the
// platform's own.
#include "framework/sysutils.h"

// Base of every failure of the HTTP client.
class EIdException : public Exception {
 public:
  using Exception::Exception;
};

// A failure of name resolution or of the connection, with its Windows
// Sockets error number: "Socket-Fehler # 10061\r\nVerbindung abgelehnt."
class EIdSocketError : public EIdException {
 public:
  explicit EIdSocketError(int lastError);
  int LastError() const noexcept { return lastError_; }

 private:
  int lastError_;
};

// The update host closed the connection before the response was complete.
class EIdConnClosedGracefully : public EIdException {
 public:
  EIdConnClosedGracefully();
};

// The update host answered, but not with a success. The message is the status
// line as received; the body of the answer is kept in ErrorMessage.
class EIdHTTPProtocolException : public EIdException {
 public:
  EIdHTTPProtocolException(String statusLine, int errorCode, String errorMessage);
  int ErrorCode;
  String ErrorMessage;
};

// The secure connection to the update host failed: the handshake, or the TLS
// protocol later on.
class EIdTLSError : public EIdException {
 public:
  EIdTLSError();

 protected:
  explicit EIdTLSError(const String& message);
};

// The update host's certificate is not accepted: not from a trusted issuer,
// expired, or not for the update host's name.
class EIdTLSCertificateError : public EIdTLSError {
 public:
  EIdTLSCertificateError();
};

// What is wrong with the answer to a range request.
enum class TIdHTTPRangeFault {
  kNotSatisfiable,   // 416, or a range that can be asked for no entity
  kNoContentRange,   // a 206 without a single Content-Range: none, multipart/byteranges, or one that cannot be read
  kOtherBytes,       // a 206 naming other bytes than those asked for
  kOtherEntity,      // a 206 of another entity: another complete length, another validator than If-Range
  kBodyLength,       // a 206 whose body is longer or shorter than its Content-Range
  kEncoded,          // a 206 of a representation with a Content-Encoding
  kOtherStatus,      // a success other than 200 and 206
};

// The update host does not serve the range asked for as asked: the caller
// takes the whole entity instead. No body byte has reached the target,
// except for kBodyLength (the bytes up to the range's end).
class EIdHTTPRangeError : public EIdException {
 public:
  explicit EIdHTTPRangeError(TIdHTTPRangeFault fault);
  TIdHTTPRangeFault Fault() const noexcept { return fault_; }

 private:
  TIdHTTPRangeFault fault_;
};
