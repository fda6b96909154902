#include "uHttpClient.h"

#include <algorithm>

#include <chrono>
#include <curl/curl.h>
#include <memory>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace {
using TClock = std::chrono::steady_clock;

// libcurl's process-wide set-up, done once before the first transfer.
void EnsureCurl() {
  static const bool Done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)Done;
}

struct TEasyFree {
  void operator()(CURL* A) const { curl_easy_cleanup(A); }
};
struct TMultiFree {
  void operator()(CURLM* A) const { curl_multi_cleanup(A); }
};
struct TListFree {
  void operator()(curl_slist* A) const { curl_slist_free_all(A); }
};

// The state of one transfer, which the callbacks share.
struct TTransfer {
  CURL* Easy = nullptr;
  ITransferView* View = nullptr;
  int Tag = 0;
  std::string Body;
  bool Begun = false;
  // Set once a connection stands; the read timeout counts from there.
  bool Connected = false;
  TClock::time_point LastActivity;
  const std::string* CaFile = nullptr;
  std::string CaError;
  size_t MaxBytes = 0;
};

size_t OnHeader(char* AData, size_t ASize, size_t ACount, void* AState) {
  auto* T = static_cast<TTransfer*>(AState);
  const size_t Length = ASize * ACount;
  T->LastActivity = TClock::now();
  // A new status line starts another answer (after a redirect): only the last one's
  // body is the result.
  if (Length >= 5 && std::string(AData, 5) == "HTTP/") T->Body.clear();
  return Length;
}

size_t OnBody(char* AData, size_t ASize, size_t ACount, void* AState) {
  auto* T = static_cast<TTransfer*>(AState);
  const size_t Length = ASize * ACount;
  T->LastActivity = TClock::now();
  if (!T->Begun) {
    T->Begun = true;
    curl_off_t Expected = -1;
    curl_easy_getinfo(T->Easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &Expected);
    if (T->View) T->View->WorkBegin(T->Tag, Expected > 0 ? Expected : 0);
  }
  if (T->Body.size() + Length > T->MaxBytes) return 0; // libcurl ends it as a write error
  T->Body.append(AData, Length);
  if (T->View) T->View->Work(T->Tag, static_cast<int64_t>(T->Body.size()));
  return Length;
}

int OnConnected(void* AState, char*, char*, int, int) {
  auto* T = static_cast<TTransfer*>(AState);
  T->Connected = true;
  T->LastActivity = TClock::now();
  return CURL_PREREQFUNC_OK;
}

// Adds the certificates of the CA file to the store that libcurl has already filled
// from the system's, so a private update server can be trusted without trusting less.
CURLcode OnSslContext(CURL*, void* AContext, void* AState) {
  auto* T = static_cast<TTransfer*>(AState);
  if (T->CaFile->empty()) return CURLE_OK;
  X509_STORE* Store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(AContext));
  if (!Store || X509_STORE_load_file(Store, T->CaFile->c_str()) != 1) {
    char Text[256] = {};
    ERR_error_string_n(ERR_get_error(), Text, sizeof Text);
    ERR_clear_error();
    T->CaError = "cannot read the CA file " + *T->CaFile + ": " + Text;
    return CURLE_SSL_CACERT_BADFILE;
  }
  return CURLE_OK;
}

template <typename T> void Set(CURL* AEasy, CURLoption AOption, T AValue) {
  if (const CURLcode Code = curl_easy_setopt(AEasy, AOption, AValue))
    throw EHttpError(std::string("HTTP client set-up failed: ") + curl_easy_strerror(Code));
}
} // namespace

THttpClient::THttpClient(ITransferView* AView, std::string ACaFile)
    : FView(AView), FCaFile(std::move(ACaFile)) {}

std::string THttpClient::Get(const std::string& AUrl, int ATag, long AReadTimeoutMs,
                             int64_t AMaxBytes) const {
  EnsureCurl();
  std::unique_ptr<CURL, TEasyFree> Easy(curl_easy_init());
  std::unique_ptr<CURLM, TMultiFree> Multi(curl_multi_init());
  if (!Easy || !Multi) throw EHttpError("HTTP client set-up failed");
  std::unique_ptr<curl_slist, TListFree> Headers(
      curl_slist_append(nullptr, "Accept: text/html, */*"));
  if (!Headers) throw EHttpError("HTTP client set-up failed");

  TTransfer T;
  T.Easy = Easy.get();
  T.View = FView;
  T.Tag = ATag;
  T.CaFile = &FCaFile;
  T.MaxBytes = static_cast<size_t>(std::max<int64_t>(AMaxBytes, 0));
  char ErrorText[CURL_ERROR_SIZE] = {};
  CURL* E = Easy.get();
  Set(E, CURLOPT_ERRORBUFFER, ErrorText);
  Set(E, CURLOPT_URL, AUrl.c_str());
  Set(E, CURLOPT_HTTPGET, 1L);
  Set(E, CURLOPT_HTTPHEADER, Headers.get());
  // What is fetched here decides which program runs next: only verified HTTPS, also
  // after a redirect, and never through a proxy the environment might name.
  Set(E, CURLOPT_PROTOCOLS_STR, "https");
  Set(E, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  Set(E, CURLOPT_SSL_VERIFYPEER, 1L);
  Set(E, CURLOPT_SSL_VERIFYHOST, 2L);
  Set(E, CURLOPT_PROXY, "");
  // The store is extended per transfer; a cached one would carry it elsewhere. A
  // libcurl without the cache knows no such option, and needs none.
  curl_easy_setopt(E, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  Set(E, CURLOPT_SSL_CTX_FUNCTION, OnSslContext);
  Set(E, CURLOPT_SSL_CTX_DATA, &T);
  Set(E, CURLOPT_FOLLOWLOCATION, 1L);
  Set(E, CURLOPT_MAXREDIRS, 15L);
  Set(E, CURLOPT_CONNECTTIMEOUT_MS, ConnectTimeoutMs);
  // An announced length past the limit fails before any byte is taken.
  Set(E, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(std::max<int64_t>(AMaxBytes, 0)));
  Set(E, CURLOPT_NOSIGNAL, 1L);
  Set(E, CURLOPT_HEADERFUNCTION, OnHeader);
  Set(E, CURLOPT_HEADERDATA, &T);
  Set(E, CURLOPT_WRITEFUNCTION, OnBody);
  Set(E, CURLOPT_WRITEDATA, &T);
  Set(E, CURLOPT_PREREQFUNCTION, OnConnected);
  Set(E, CURLOPT_PREREQDATA, &T);

  if (curl_multi_add_handle(Multi.get(), E) != CURLM_OK)
    throw EHttpError("HTTP client set-up failed");
  // Taken off before either handle goes, on every path.
  struct TDetach {
    CURLM* M;
    CURL* E;
    ~TDetach() { curl_multi_remove_handle(M, E); }
  } Detach{Multi.get(), E};

  // The end of each transfer reaches the view, also when it fails.
  struct TEnd {
    const TTransfer& T;
    ~TEnd() {
      if (T.Begun && T.View) T.View->WorkEnd(T.Tag);
    }
  } End{T};

  bool TimedOut = false;
  for (int Running = 1;;) {
    if (const CURLMcode Code = curl_multi_perform(Multi.get(), &Running))
      throw EHttpError(std::string("HTTP client failed: ") + curl_multi_strerror(Code));
    if (!Running) break;
    if (AReadTimeoutMs > 0 && T.Connected &&
        TClock::now() - T.LastActivity > std::chrono::milliseconds(AReadTimeoutMs)) {
      TimedOut = true;
      break;
    }
    if (FView) FView->Idle();
    // Short waits keep the window's events and the read timeout going.
    curl_multi_poll(Multi.get(), nullptr, 0, 50, nullptr);
  }
  if (TimedOut)
    throw EHttpError("Read timed out: no data for " + std::to_string(AReadTimeoutMs) + " ms from " +
                     AUrl);

  CURLcode Result = CURLE_OK;
  int Left = 0;
  while (CURLMsg* Message = curl_multi_info_read(Multi.get(), &Left))
    if (Message->msg == CURLMSG_DONE) Result = Message->data.result;
  if (Result != CURLE_OK) {
    std::string Text = curl_easy_strerror(Result);
    if (!T.CaError.empty())
      Text += ": " + T.CaError;
    else if (ErrorText[0])
      Text += ": " + std::string(ErrorText);
    throw EHttpError(Text + " (" + AUrl + ")");
  }
  long Status = 0;
  curl_easy_getinfo(E, CURLINFO_RESPONSE_CODE, &Status);
  if (Status < 200 || Status > 299)
    throw EHttpError("HTTP status " + std::to_string(Status) + " from " + AUrl);
  return std::move(T.Body);
}
