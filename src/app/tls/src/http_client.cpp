#include "tls/http_client.h"

#include "tls/tls.h"
#include "openssl_verify.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <strings.h>

namespace tls {
namespace {

// A request may run on a thread that is left to finish unheard when its session ends, so such a
// thread can still be ending when the process exits. OpenSSL's clean-up at exit would then free
// the state under it (and leave that thread's own state unfreed); its state is left to the end of
// the process instead. This runs before main because only the first initialisation decides.
[[maybe_unused]] const bool openssl_state_kept_to_exit =
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool is_token(std::string_view text) {
  static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           extra.find(c) != std::string_view::npos;
  });
}

// A header value may not end the header line early.
bool is_field_value(std::string_view text) {
  return std::none_of(text.begin(), text.end(),
                      [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

std::string_view trim_header_space(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* arg) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_cert_verify_callback(ctx, verify_chain, arg);
  return CURLE_OK;
}

struct exchange_t {
  HttpResponse response;
  std::size_t max_body = std::numeric_limits<std::size_t>::max();
  bool too_large = false;
  CURL* curl = nullptr;
  const HttpRequest* request = nullptr;
  bool streaming = false; // this answer's body goes to the request's sink
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* arg) {
  auto* exchange = static_cast<exchange_t*>(arg);
  const std::size_t total = size * count;
  const std::string_view raw{data, total};
  if (raw.starts_with("HTTP/")) {
    // A new answer begins (after an interim 1xx one).
    exchange->response.headers.clear();
    exchange->streaming = false;
    return total;
  }
  if (raw == "\r\n" || raw == "\n") {
    long status = 0;
    curl_easy_getinfo(exchange->curl, CURLINFO_RESPONSE_CODE, &status);
    if (exchange->request->sink_write && status >= 200 && status <= 299) {
      exchange->streaming = true;
      if (exchange->request->sink_open && !exchange->request->sink_open()) {
        return 0;
      }
    }
    return total;
  }
  if (!raw.empty() && (raw.front() == ' ' || raw.front() == '\t')) {
    if (!exchange->response.headers.empty()) {
      exchange->response.headers.back().second += ' ';
      exchange->response.headers.back().second += trim_header_space(raw);
    }
    return total;
  }
  const auto colon = raw.find(':');
  if (colon == std::string_view::npos) {
    return total;
  }
  const std::string_view name = trim_header_space(raw.substr(0, colon));
  const std::string_view value = trim_header_space(raw.substr(colon + 1));
  // A streamed body is never held, so no room is made for it.
  if (same_name(name, "content-length") && !exchange->request->sink_write) {
    std::size_t length = 0;
    bool digits = !value.empty();
    for (char c : value) {
      digits = digits && c >= '0' && c <= '9' && length < (std::size_t{1} << 40);
      length = length * 10 + static_cast<std::size_t>(c - '0');
    }
    if (digits) {
      exchange->response.body.reserve(std::min({length, exchange->max_body, std::size_t{1} << 28}));
    }
  }
  exchange->response.headers.emplace_back(name, value);
  return total;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* arg) {
  auto* exchange = static_cast<exchange_t*>(arg);
  const std::size_t total = size * count;
  if (exchange->streaming) {
    return exchange->request->sink_write(std::string_view{data, total}) ? total : 0;
  }
  if (total > exchange->max_body - exchange->response.body.size()) {
    exchange->too_large = true;
    return 0;
  }
  exchange->response.body.append(data, total);
  return total;
}

// `texts`: the error first, then its causes, innermost last.
std::exception_ptr nested_error(const std::vector<std::string>& texts, std::size_t at = 0) {
  try {
    if (at + 1 >= texts.size()) {
      throw std::runtime_error(texts.at(at));
    }
    try {
      std::rethrow_exception(nested_error(texts, at + 1));
    } catch (...) {
      std::throw_with_nested(std::runtime_error(texts[at]));
    }
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

HttpResult failure(FailureKind kind, bool after_connect, std::vector<std::string> texts) {
  HttpResult result;
  result.failure = HttpFailure{kind, after_connect, nested_error(texts)};
  return result;
}

FailureKind kind_of(CURLcode code) {
  switch (code) {
  case CURLE_UNSUPPORTED_PROTOCOL:
  case CURLE_URL_MALFORMAT:
  case CURLE_BAD_FUNCTION_ARGUMENT:
    return FailureKind::invalid;
  case CURLE_COULDNT_RESOLVE_HOST:
  case CURLE_COULDNT_RESOLVE_PROXY:
  case CURLE_COULDNT_CONNECT:
    return FailureKind::connect;
  case CURLE_OPERATION_TIMEDOUT:
    return FailureKind::timeout;
  case CURLE_SSL_CONNECT_ERROR:
  case CURLE_PEER_FAILED_VERIFICATION:
  case CURLE_SSL_CERTPROBLEM:
  case CURLE_SSL_CIPHER:
  case CURLE_SSL_ENGINE_NOTFOUND:
  case CURLE_SSL_ENGINE_SETFAILED:
  case CURLE_SSL_CACERT_BADFILE:
  case CURLE_SSL_ISSUER_ERROR:
  case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
  case CURLE_SSL_INVALIDCERTSTATUS:
    return FailureKind::tls;
  default:
    return FailureKind::transfer;
  }
}

struct easy_t {
  CURL* handle = curl_easy_init();
  curl_slist* headers = nullptr;
  ~easy_t() {
    curl_slist_free_all(headers);
    curl_easy_cleanup(handle);
  }
};

} // namespace

struct HttpClient::impl_t {
  std::shared_ptr<const ClientConfig> config;
  ClientOptions options;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  ~impl_t() {
    if (share != nullptr) {
      curl_share_cleanup(share);
    }
  }
};

HttpClient::HttpClient(std::shared_ptr<const ClientConfig> config, ClientOptions options)
    : m_impl(std::make_unique<impl_t>()) {
  global_init();
  m_impl->config = std::move(config);
  m_impl->options = options;
  // The pool is this client's own: a connection verified for one pin never serves another.
  m_impl->share = curl_share_init();
  if (m_impl->share == nullptr) {
    throw std::runtime_error("the HTTP client could not be made");
  }
  curl_share_setopt(m_impl->share, CURLSHOPT_LOCKFUNC,
                    +[](CURL*, curl_lock_data data, curl_lock_access, void* arg) {
                      static_cast<impl_t*>(arg)->locks.at(data).lock();
                    });
  curl_share_setopt(m_impl->share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data data, void* arg) {
    static_cast<impl_t*>(arg)->locks.at(data).unlock();
  });
  curl_share_setopt(m_impl->share, CURLSHOPT_USERDATA, m_impl.get());
  curl_share_setopt(m_impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(m_impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(m_impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

HttpClient::~HttpClient() = default;

const ClientOptions& HttpClient::options() const {
  return m_impl->options;
}

const std::shared_ptr<const ClientConfig>& HttpClient::config() const {
  return m_impl->config;
}

HttpResult HttpClient::send(const HttpRequest& request) const {
  const std::string what = "error sending request for url (" + request.url + ")";
  if (!is_token(request.method)) {
    return failure(FailureKind::invalid, false, {what, "invalid HTTP method"});
  }
  easy_t easy;
  if (easy.handle == nullptr) {
    return failure(FailureKind::invalid, false, {what, "the request could not be made"});
  }
  CURL* curl = easy.handle;
  const auto& options = m_impl->options;
  char error_text[CURL_ERROR_SIZE] = {};
  exchange_t exchange;
  exchange.curl = curl;
  exchange.request = &request;
  if (request.max_body) {
    exchange.max_body = *request.max_body;
  }
  verify_t verify;
  verify.verifier = m_impl->config && m_impl->config->verifier ? m_impl->config->verifier.get()
                                                                 : nullptr;

  curl_easy_setopt(curl, CURLOPT_SHARE, m_impl->share);
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(curl, CURLOPT_SSLVERSION,
                   static_cast<long>(CURL_SSLVERSION_TLSv1_2) |
                       static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(request.timeout.value_or(options.request_timeout).count()));
  curl_easy_setopt(curl, CURLOPT_MAXAGE_CONN,
                   std::max(1L, static_cast<long>(options.idle_timeout.count() / 1000)));
  if (!options.use_proxy_settings) {
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
  }
  if (verify.verifier != nullptr) {
    // The verifier decides alone; the host name is its business.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    // The verifier replaces the library's chain check, so the default CA bundle is not needed:
    // loading it for every connection costs far more than the whole exchange.
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, on_ssl_ctx);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &verify);
    if (CURLU* url = curl_url()) {
      char* host = nullptr;
      if (curl_url_set(url, CURLUPART_URL, request.url.c_str(), 0) == CURLUE_OK &&
          curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr) {
        verify.host = host;
        if (verify.host.size() > 2 && verify.host.front() == '[') {
          verify.host = verify.host.substr(1, verify.host.size() - 2);
        }
      }
      curl_free(host);
      curl_url_cleanup(url);
    }
  }

  bool has_accept = false;
  bool has_type = false;
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name) || !is_field_value(value)) {
      continue;
    }
    has_accept = has_accept || same_name(name, "accept");
    has_type = has_type || same_name(name, "content-type");
    // "Name;" sends a header with an empty value; "Name: " would remove it.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    easy.headers = curl_slist_append(easy.headers, line.c_str());
  }
  // Only what the caller gave: no default Accept, Content-Type or Expect of the library.
  if (!has_accept) {
    easy.headers = curl_slist_append(easy.headers, "Accept:");
  }
  if (!has_type) {
    easy.headers = curl_slist_append(easy.headers, "Content-Type:");
  }
  easy.headers = curl_slist_append(easy.headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, easy.headers);

  const bool carries_body = !request.body.empty() || request.method == "POST" ||
                            request.method == "PUT" || request.method == "PATCH";
  // The library resends a request whose reused connection dies before any reply; only a
  // request that can be repeated safely may go over a reused connection.
  if (request.method != "GET" && request.method != "HEAD") {
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
  }
  if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (request.method == "GET" && !carries_body) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (carries_body && request.method != "HEAD") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
  }
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);

  const CURLcode code = curl_easy_perform(curl);
  if (code == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    exchange.response.status = static_cast<int>(status);
    HttpResult result;
    result.response = std::move(exchange.response);
    return result;
  }
  if (exchange.too_large) {
    auto result = failure(FailureKind::too_large, true,
                          {what, "the answer's body is larger than " +
                                     std::to_string(exchange.max_body) + " bytes"});
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (result.failure) {
      result.failure->status = static_cast<int>(status);
    }
    return result;
  }
  std::vector<std::string> texts{what, error_text[0] != '\0' ? error_text : curl_easy_strerror(code)};
  if (!verify.reason.empty()) {
    texts.push_back(verify.reason);
  }
  FailureKind kind = kind_of(code);
  if (!verify.reason.empty()) {
    kind = FailureKind::tls;
  }
  bool after_connect = false;
  if (kind == FailureKind::timeout) {
    curl_off_t connected = 0;
    curl_off_t secured = 0;
    curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connected);
    curl_easy_getinfo(curl, CURLINFO_APPCONNECT_TIME_T, &secured);
    const bool https = request.url.size() >= 8 && strncasecmp(request.url.data(), "https://", 8) == 0;
    after_connect = https ? secured > 0 : connected > 0;
  } else if (kind == FailureKind::transfer) {
    after_connect = true;
  }
  auto result = failure(kind, after_connect, std::move(texts));
  if (result.failure) {
    result.failure->certificate_refused = !verify.reason.empty();
  }
  return result;
}

std::string HttpFailure::describe() const {
  return tls::describe(error);
}

std::string describe(const std::exception& error) {
  std::string text = error.what();
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception& cause) {
    text += ": " + describe(cause);
  } catch (...) {
    text += ": unknown error";
  }
  return text;
}

std::string describe(const std::exception_ptr& error) {
  if (!error) {
    return {};
  }
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    return describe(caught);
  } catch (...) {
    return "unknown error";
  }
}

} // namespace tls
