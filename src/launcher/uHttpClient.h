#pragma once
// The launcher's HTTP client: plain GETs over HTTPS whose server certificate and host
// name are always verified, with the whole body received into memory.
#include <cstdint>
#include <string>

#include "foundation/uException.h"

// What the window does while a transfer runs: the events of each transfer, and pending
// window-system events between waits, so the splash stays drawn.
class ITransferView {
public:
  virtual ~ITransferView() = default;
  // AExpected is the announced length of the body, 0 when the server gave none.
  virtual void WorkBegin(int ATag, int64_t AExpected) = 0;
  virtual void Work(int ATag, int64_t AReceived) = 0;
  virtual void WorkEnd(int ATag) = 0;
  virtual void Idle() = 0;
};

// Any failure of a transfer: name lookup, connection, TLS, a timeout, a status other
// than 2xx, an address that is not HTTPS.
class EHttpError : public Exception {
public:
  using Exception::Exception;
};

class THttpClient {
public:
  static constexpr long ConnectTimeoutMs = 3000;

  // AView may be null. ACaFile, when not empty, names a PEM file of certificates that
  // are trusted besides the system's store.
  THttpClient(ITransferView* AView, std::string ACaFile);

  // GET with Accept "text/html, */*", redirects followed (HTTPS only), no proxy.
  // ATag is handed to the view. AReadTimeoutMs > 0 ends the transfer when no byte
  // arrives for that long once connected; 0 waits as long as the connection stands.
  // An answer of more than AMaxBytes fails: what a server sends is held in memory.
  std::string Get(const std::string& AUrl, int ATag, long AReadTimeoutMs, int64_t AMaxBytes) const;

private:
  ITransferView* FView;
  std::string FCaFile;
};
