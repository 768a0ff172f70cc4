#pragma once
// A GameStream client's side of PIN pairing, written on OpenSSL and libcurl: the /pair
// steps against a host service's plain HTTP port, for tests in and out of the engine.

#include <future>
#include <sstream>
#include <string>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

namespace pairing_test {

namespace pt = boost::property_tree;

struct reply_t {
  long code = 0;
  CURLcode result = CURLE_OK;
  std::string body;
  std::string headers;
};

inline std::size_t collect(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// One GET; with a certificate and key, over TLS with that client certificate; with from,
// from that local address (a loopback address other than 127.0.0.1 stands for another peer).
inline reply_t get(const std::string& url, const std::string& cert = {},
                   const std::string& key = {}, const std::string& from = {}) {
  reply_t reply;
  CURL* curl = curl_easy_init();
  if (!from.empty()) {
    curl_easy_setopt(curl, CURLOPT_INTERFACE, ("host!" + from).c_str());
  }
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (!cert.empty()) {
    curl_easy_setopt(curl, CURLOPT_SSLCERT, cert.c_str());
    curl_easy_setopt(curl, CURLOPT_SSLKEY, key.c_str());
  }
  reply.result = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.code);
  curl_easy_cleanup(curl);
  return reply;
}

inline std::string hex(const std::string& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

inline std::string unhex(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  }
  return out;
}

inline std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n));
  return out;
}

inline std::string sha256(const std::string& data) {
  unsigned char md[32];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(md), len);
}

inline std::string aes_ecb(const std::string& key, const std::string& data, bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr,
                    reinterpret_cast<const unsigned char*>(key.data()), nullptr, encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::string out(data.size() + 16, '\0');
  int len = 0, fin = 0;
  EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                   reinterpret_cast<const unsigned char*>(data.data()),
                   static_cast<int>(data.size()));
  EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &fin);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(len + fin));
  return out;
}

inline X509* load_cert(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return cert;
}

inline std::string cert_signature(const std::string& pem) {
  X509* cert = load_cert(pem);
  const ASN1_BIT_STRING* sig = nullptr;
  X509_get0_signature(&sig, nullptr, cert);
  std::string out(reinterpret_cast<const char*>(ASN1_STRING_get0_data(sig)),
                  static_cast<std::size_t>(ASN1_STRING_length(sig)));
  X509_free(cert);
  return out;
}

inline std::string rsa_sign(const std::string& key_pem, const std::string& data) {
  BIO* bio = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key);
  std::size_t len = 0;
  EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()),
                 data.size());
  std::string out(len, '\0');
  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                 reinterpret_cast<const unsigned char*>(data.data()), data.size());
  out.resize(len);
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return out;
}

inline bool rsa_verify(const std::string& cert_pem, const std::string& data,
                       const std::string& sig) {
  X509* cert = load_cert(cert_pem);
  EVP_PKEY* key = X509_get0_pubkey(cert);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key);
  const int ok =
      EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size());
  EVP_MD_CTX_free(ctx);
  X509_free(cert);
  return ok == 1;
}

inline pt::ptree xml(const reply_t& reply) {
  pt::ptree tree;
  std::istringstream in{reply.body};
  pt::read_xml(in, tree);
  return tree;
}
inline int status_of(const reply_t& reply) {
  return xml(reply).get<int>("root.<xmlattr>.status_code", -1);
}
inline std::string message_of(const reply_t& reply) {
  return xml(reply).get<std::string>("root.<xmlattr>.status_message", "");
}

// Step 1, which the host holds until the operator answers with the PIN. http_base is
// "http://host:port" of the host's plain port.
inline std::future<reply_t> step1(const std::string& http_base, const std::string& uniqueid,
                                  const std::string& cert_pem, const std::string& salt_hex,
                                  const std::string& device, const std::string& from = {}) {
  const auto url = http_base + "/pair?uniqueid=" + uniqueid + "&devicename=" + device +
                   "&updateState=1&phrase=getservercert&salt=" + salt_hex +
                   "&clientcert=" + hex(cert_pem);
  return std::async(std::launch::async, [url, from] { return get(url, {}, {}, from); });
}

// The client's side of a pairing after its step 1 was answered; the paired flag of step 4.
inline bool steps_2_to_4(const std::string& http_base, const std::string& uniqueid,
                         const std::string& cert_pem, const std::string& key_pem,
                         const std::string& aes_key, const std::string& server_cert) {
  const auto pair_url = http_base + "/pair?uniqueid=" + uniqueid + "&devicename=t&updateState=1&";
  const auto challenge = random_bytes(16);
  auto r2 = get(pair_url + "clientchallenge=" + hex(aes_ecb(aes_key, challenge, true)));
  EXPECT_EQ(status_of(r2), 200) << r2.body;
  const auto response =
      aes_ecb(aes_key, unhex(xml(r2).get<std::string>("root.challengeresponse")), false);
  EXPECT_EQ(response.size(), 48u);
  const auto server_hash = response.substr(0, 32);
  const auto server_challenge = response.substr(32, 16);

  const auto client_secret = random_bytes(16);
  const auto client_hash = sha256(server_challenge + cert_signature(cert_pem) + client_secret);
  auto r3 = get(pair_url + "serverchallengeresp=" + hex(aes_ecb(aes_key, client_hash, true)));
  EXPECT_EQ(status_of(r3), 200) << r3.body;
  const auto pairing_secret = unhex(xml(r3).get<std::string>("root.pairingsecret"));
  const auto server_secret = pairing_secret.substr(0, 16);
  // The host proves it knows the PIN and holds its certificate's key.
  EXPECT_EQ(sha256(challenge + cert_signature(server_cert) + server_secret), server_hash);
  EXPECT_TRUE(rsa_verify(server_cert, server_secret, pairing_secret.substr(16)));

  auto r4 = get(pair_url +
                "clientpairingsecret=" + hex(client_secret + rsa_sign(key_pem, client_secret)));
  EXPECT_EQ(status_of(r4), 200) << r4.body;
  return xml(r4).get<int>("root.paired", -1) == 1;
}

} // namespace pairing_test
