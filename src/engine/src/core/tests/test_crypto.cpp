// The crypto helpers against the openssl command-line tool and published test vectors.

// The failing-generator test swaps in a random method through OpenSSL's older interface.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "core/crypto.h"
#include "core/tests/test_crypto_tools.h"

namespace {

using test::from_hex;
using test::run;
using test::to_hex;

std::string_view view(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

crypto::aes_t aes(std::string_view hex) {
  const auto bytes = from_hex(hex);
  return crypto::aes_t(bytes.begin(), bytes.end());
}

// The openssl tool's enc over a file; the output file's bytes.
std::string openssl_enc(const test::scratch_dir_t& dir, const std::string& cipher,
                        const std::string& key_hex, const std::string& iv_hex, bool nopad,
                        std::string_view plaintext) {
  const auto in = dir / "plain.bin";
  const auto out = dir / "cipher.bin";
  test::write_bytes(in, plaintext);
  std::string cmd = "openssl enc -" + cipher + " -e -K " + key_hex;
  if (!iv_hex.empty()) {
    cmd += " -iv " + iv_hex;
  }
  if (nopad) {
    cmd += " -nopad";
  }
  cmd += " -in " + in + " -out " + out;
  EXPECT_EQ(run(cmd).status, 0) << cmd;
  return test::read_bytes(out);
}

TEST(CryptoEcb, MatchesOpensslAndRoundTrips) {
  test::scratch_dir_t dir;
  const std::string key_hex = "000102030405060708090a0b0c0d0e0f";
  struct case_t {
    std::size_t size;
    bool padding;
  };
  for (auto c : {case_t{16, false}, case_t{64, false}, case_t{0, true}, case_t{16, true},
                 case_t{33, true}}) {
    SCOPED_TRACE(std::to_string(c.size) + (c.padding ? " padded" : " unpadded"));
    const auto plaintext = test::seeded_bytes(c.size, 7 + c.size);
    crypto::cipher::ecb_t ecb(aes(key_hex), c.padding);
    std::vector<std::uint8_t> cipher;
    ASSERT_EQ(ecb.encrypt(plaintext, cipher), 0);
    EXPECT_EQ(view(cipher), openssl_enc(dir, "aes-128-ecb", key_hex, "", !c.padding, plaintext));
    // Every call stands alone: the same input gives the same output again.
    std::vector<std::uint8_t> again;
    ASSERT_EQ(ecb.encrypt(plaintext, again), 0);
    EXPECT_EQ(again, cipher);
    std::vector<std::uint8_t> plain;
    ASSERT_EQ(ecb.decrypt(view(cipher), plain), 0);
    EXPECT_EQ(view(plain), plaintext);
  }
}

TEST(CryptoEcb, RefusesBadInput) {
  std::vector<std::uint8_t> out{1, 2, 3};
  crypto::cipher::ecb_t unpadded(crypto::aes_t(16, 1), false);
  EXPECT_EQ(unpadded.encrypt(std::string(17, 'x'), out), -1);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(unpadded.decrypt(std::string(15, 'x'), out), -1);
  // A failed call leaves nothing behind for the next one.
  EXPECT_EQ(unpadded.encrypt(std::string(16, 'x'), out), 0);
  EXPECT_EQ(out.size(), 16u);
  crypto::cipher::ecb_t short_key(crypto::aes_t(15, 1), false);
  EXPECT_EQ(short_key.encrypt(std::string(16, 'x'), out), -1);
  // Padding that does not check out on decryption is an error, not a plaintext.
  crypto::cipher::ecb_t padded(crypto::aes_t(16, 1), true);
  EXPECT_EQ(padded.decrypt(std::string(16, 'x'), out), -1);
}

TEST(CryptoCbc, MatchesOpensslWithChangingIvs) {
  test::scratch_dir_t dir;
  const std::string key_hex = "2b7e151628aed2a6abf7158809cf4f3c";
  crypto::cipher::cbc_t cbc(aes(key_hex), true);
  const std::vector<std::string> ivs{"000102030405060708090a0b0c0d0e0f",
                                     "f0e0d0c0b0a090807060504030201000"};
  for (std::size_t size : {0u, 16u, 100u, 1024u}) {
    for (const auto& iv_hex : ivs) {
      SCOPED_TRACE(std::to_string(size) + " bytes, iv " + iv_hex);
      const auto plaintext = test::seeded_bytes(size, 11 + size);
      std::vector<std::uint8_t> out(size + 32);
      const int len = cbc.encrypt(plaintext, out.data(), aes(iv_hex));
      // Rounded up to the next block, a whole block more when already a multiple.
      ASSERT_EQ(len, static_cast<int>(size / 16 * 16 + 16));
      out.resize(static_cast<std::size_t>(len));
      EXPECT_EQ(view(out), openssl_enc(dir, "aes-128-cbc", key_hex, iv_hex, false, plaintext));
    }
  }
  std::uint8_t out[32];
  EXPECT_EQ(cbc.encrypt("x", out, crypto::aes_t(15, 0)), -1);
  crypto::cipher::cbc_t short_key(crypto::aes_t(8, 0), true);
  EXPECT_EQ(short_key.encrypt("x", out, crypto::aes_t(16, 0)), -1);
}

// Published AES-128-GCM test cases (no additional data).
TEST(CryptoGcm, KnownVectors) {
  struct vector_t {
    const char* key;
    const char* iv;
    const char* plain;
    const char* cipher;
    const char* tag;
  };
  const vector_t vectors[] = {
      {"00000000000000000000000000000000", "000000000000000000000000", "", "",
       "58e2fccefa7e3061367f1d57a4e7455a"},
      {"00000000000000000000000000000000", "000000000000000000000000",
       "00000000000000000000000000000000", "0388dace60b6a392f328c2b971b2fe78",
       "ab6e47d42cec13bdf53a67b21257bddf"},
      {"feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
       "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
       "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
       "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985",
       "4d5c2af327cd64a62cf35abd2ba6fab4"},
  };
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.key);
    crypto::cipher::gcm_t enc(aes(v.key), false);
    crypto::cipher::gcm_t dec(aes(v.key), false);
    const auto plain = from_hex(v.plain);
    std::vector<std::uint8_t> tagged(16 + plain.size());
    ASSERT_EQ(enc.encrypt(plain, tagged.data(), aes(v.iv)), static_cast<int>(plain.size()));
    EXPECT_EQ(to_hex(tagged), std::string{v.tag} + v.cipher);
    std::vector<std::uint8_t> out;
    ASSERT_EQ(dec.decrypt(view(tagged), out, aes(v.iv)), 0);
    EXPECT_EQ(view(out), plain);
    tagged[0] ^= 1;
    EXPECT_EQ(dec.decrypt(view(tagged), out, aes(v.iv)), -1);
  }
}

TEST(CryptoDigest, Sha256MatchesVectorAndOpenssl) {
  EXPECT_EQ(to_hex(crypto::hash("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(to_hex(crypto::hash("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  test::scratch_dir_t dir;
  const auto data = test::seeded_bytes(100000, 3);
  test::write_bytes(dir / "data.bin", data);
  const auto cli = run("openssl dgst -sha256 -r " + (dir / "data.bin"));
  ASSERT_EQ(cli.status, 0);
  EXPECT_EQ(to_hex(crypto::hash(data)), cli.out.substr(0, 64));
}

TEST(CryptoDigest, PairingKeyIsSaltThenPin) {
  test::scratch_dir_t dir;
  std::array<std::uint8_t, 16> salt;
  for (std::size_t i = 0; i < salt.size(); ++i) {
    salt[i] = static_cast<std::uint8_t>(0xF0 + i);
  }
  const std::string pin = "4921";
  test::write_bytes(dir / "input.bin", std::string(salt.begin(), salt.end()) + pin);
  const auto cli = run("openssl dgst -sha256 -r " + (dir / "input.bin"));
  ASSERT_EQ(cli.status, 0);
  const auto key = crypto::gen_aes_key(salt, pin);
  ASSERT_EQ(key.size(), 16u);
  EXPECT_EQ(to_hex(key), cli.out.substr(0, 32));
}

// One RSA host identity for the tests that need a key: generation is slow under sanitizers.
class CryptoHostCreds : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    creds_ = new crypto::creds_t{crypto::gen_creds("Tallowfen Host", 2048)};
  }
  static void TearDownTestSuite() {
    delete creds_;
    creds_ = nullptr;
  }

  void SetUp() override {
    ASSERT_FALSE(creds_->x509.empty());
    ASSERT_FALSE(creds_->pkey.empty());
    cert_path_ = dir_ / "cert.pem";
    key_path_ = dir_ / "key.pem";
    test::write_bytes(cert_path_, creds_->x509);
    test::write_bytes(key_path_, creds_->pkey);
  }

  static crypto::creds_t* creds_;
  test::scratch_dir_t dir_;
  std::string cert_path_;
  std::string key_path_;
};

crypto::creds_t* CryptoHostCreds::creds_ = nullptr;

TEST_F(CryptoHostCreds, CertificateIsSelfSignedRsa2048Sha256For7300Days) {
  const auto text = run("openssl x509 -in " + cert_path_ + " -noout -text");
  ASSERT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("Version: 3 (0x2)"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("Signature Algorithm: sha256WithRSAEncryption"), std::string::npos);
  EXPECT_NE(text.out.find("Public-Key: (2048 bit)"), std::string::npos);
  EXPECT_EQ(text.out.find("X509v3 extensions"), std::string::npos);

  const auto names = run("openssl x509 -in " + cert_path_ + " -noout -subject -issuer");
  EXPECT_EQ(names.out, "subject=CN = Tallowfen Host\nissuer=CN = Tallowfen Host\n");

  EXPECT_EQ(run("openssl verify -CAfile " + cert_path_ + " " + cert_path_).status, 0);

  // Valid for 630,720,000 seconds from now: not expired a minute before, expired a minute
  // after.
  EXPECT_EQ(run("openssl x509 -in " + cert_path_ + " -noout -checkend 630719940").status, 0);
  EXPECT_EQ(run("openssl x509 -in " + cert_path_ + " -noout -checkend 630720060").status, 1);

  // A non-negative serial of at most 159 bits.
  auto serial = run("openssl x509 -in " + cert_path_ + " -noout -serial").out;
  ASSERT_TRUE(serial.starts_with("serial=")) << serial;
  serial = serial.substr(7, serial.find('\n') - 7);
  EXPECT_LE(serial.size(), 40u);
  if (serial.size() == 40) {
    EXPECT_LT(serial[0], '8') << serial;
  }

  // The key is unencrypted PKCS#8 and belongs to the certificate.
  EXPECT_TRUE(creds_->pkey.starts_with("-----BEGIN PRIVATE KEY-----\n"));
  const auto cert_pub = run("openssl x509 -in " + cert_path_ + " -noout -pubkey");
  const auto key_pub = run("openssl pkey -in " + key_path_ + " -pubout");
  ASSERT_EQ(key_pub.status, 0);
  EXPECT_EQ(cert_pub.out, key_pub.out);
}

TEST_F(CryptoHostCreds, PemRoundTripsAndBadPemIsEmpty) {
  auto cert = crypto::x509(creds_->x509);
  auto key = crypto::pkey(creds_->pkey);
  ASSERT_TRUE(cert);
  ASSERT_TRUE(key);
  EXPECT_EQ(crypto::pem(cert), creds_->x509);
  EXPECT_EQ(crypto::pem(key), creds_->pkey);

  ERR_clear_error();
  for (std::string_view bad : {std::string_view{}, std::string_view{"garbage"},
                               std::string_view{creds_->x509}.substr(0, 200)}) {
    EXPECT_FALSE(crypto::x509(bad));
    EXPECT_FALSE(crypto::pkey(bad));
  }
  // A failed parse leaves nothing on the thread's error queue for a later TLS call to trip on.
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(CryptoHostCreds, SignaturesInteroperateWithOpenssl) {
  auto cert = crypto::x509(creds_->x509);
  auto key = crypto::pkey(creds_->pkey);
  const auto data = test::seeded_bytes(5000, 21);
  test::write_bytes(dir_ / "data.bin", data);
  run("openssl x509 -in " + cert_path_ + " -noout -pubkey > " + (dir_ / "pub.pem"));

  // Ours, checked by the tool.
  const auto ours = crypto::sign256(key, data);
  ASSERT_FALSE(ours.empty());
  test::write_bytes(dir_ / "ours.sig", view(ours));
  const auto checked = run("openssl dgst -sha256 -verify " + (dir_ / "pub.pem") + " -signature " +
                           (dir_ / "ours.sig") + " " + (dir_ / "data.bin"));
  EXPECT_EQ(checked.status, 0);
  EXPECT_EQ(checked.out, "Verified OK\n");

  // The tool's, checked by us.
  ASSERT_EQ(run("openssl dgst -sha256 -sign " + key_path_ + " -out " + (dir_ / "cli.sig") + " " +
                (dir_ / "data.bin"))
                .status,
            0);
  const auto cli_sig = test::read_bytes(dir_ / "cli.sig");
  EXPECT_TRUE(crypto::verify256(cert, data, cli_sig));
  auto tampered = data;
  tampered[100] ^= 1;
  EXPECT_FALSE(crypto::verify256(cert, tampered, cli_sig));
  EXPECT_FALSE(crypto::verify(cert, data, cli_sig, EVP_sha1()));
  EXPECT_TRUE(crypto::sign256(crypto::pkey_t{}, data).empty());

  // The raw signature value, as the tool prints it.
  const auto text = run("openssl x509 -in " + cert_path_ + " -noout -text").out;
  const auto at = text.rfind("Signature Value:");
  ASSERT_NE(at, std::string::npos);
  std::string hex;
  for (char c : text.substr(at + 16)) {
    if (std::isxdigit(static_cast<unsigned char>(c))) {
      hex.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
  }
  EXPECT_EQ(to_hex(crypto::signature(cert)), hex);
}

// Small certificates for the paired-client checks, made directly with the library: P-256
// keys are quick, and validity dates can lie in the past or the future.
struct test_cert_t {
  crypto::pkey_t key;
  crypto::x509_t cert;
};

crypto::pkey_t ec_key() {
  return crypto::pkey_t{EVP_EC_gen("P-256")};
}

crypto::x509_t make_cert(const char* cn, EVP_PKEY* key, const test_cert_t* issuer, long not_before,
                         long not_after, int serial, bool ca = false) {
  crypto::x509_t cert{X509_new()};
  X509_set_version(cert.get(), 2);
  if (ca) {
    X509_EXTENSION* ext =
        X509V3_EXT_conf_nid(nullptr, nullptr, NID_basic_constraints, "critical,CA:TRUE");
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), not_before);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), not_after);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer->cert.get()) : name);
  X509_sign(cert.get(), issuer ? issuer->key.get() : key, EVP_sha256());
  return cert;
}

test_cert_t self_signed(const char* cn, long not_before = -60, long not_after = 86400) {
  test_cert_t t{ec_key(), {}};
  t.cert = make_cert(cn, t.key.get(), nullptr, not_before, not_after, 1);
  return t;
}

crypto::x509_t copy(const test_cert_t& t) {
  X509_up_ref(t.cert.get());
  return crypto::x509_t{t.cert.get()};
}

TEST(CryptoCertChain, TrustsExactlyThePairedCertificates) {
  const auto a = self_signed("player a");
  const auto b = self_signed("player b");
  const auto expired = self_signed("expired", -200 * 86400L, -100 * 86400L);
  const auto future = self_signed("not yet", 100 * 86400L, 200 * 86400L);
  const auto stranger = self_signed("stranger");
  // Signed with a's key but not a itself.
  test_cert_t child{ec_key(), {}};
  child.cert = make_cert("child", child.key.get(), &a, -60, 86400, 7);
  // Issued by an authority nobody paired.
  const auto ca = self_signed("some authority");
  auto orphan_key = ec_key();
  auto orphan = make_cert("orphan", orphan_key.get(), &ca, -60, 86400, 9);

  crypto::cert_chain_t chain;
  EXPECT_EQ(chain.verify(a.cert.get()), "Client certificate identity is not paired");

  chain.add(copy(a));
  chain.add(copy(expired));
  chain.add(copy(future));
  chain.add(copy(b));

  EXPECT_EQ(chain.verify(a.cert.get()), std::nullopt);
  EXPECT_EQ(chain.verify(b.cert.get()), std::nullopt);
  // Paired clients are trusted by identity, whatever their dates say.
  EXPECT_EQ(chain.verify(expired.cert.get()), std::nullopt);
  EXPECT_EQ(chain.verify(future.cert.get()), std::nullopt);

  EXPECT_EQ(chain.verify(stranger.cert.get()),
            std::string{X509_verify_cert_error_string(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT)});
  EXPECT_EQ(chain.verify(orphan.get()), std::string{X509_verify_cert_error_string(
                                            X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY)});
  // The child chains up to a, so a's entry rejects it; any later entry that cannot place it
  // at all answers for itself.
  EXPECT_EQ(chain.verify(child.cert.get()), std::string{X509_verify_cert_error_string(
                                                X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY)});
  // Alone: a plain client certificate cannot issue, so the child is no CA's; a paired
  // certificate that may issue rejects it as not itself.
  crypto::cert_chain_t only_a;
  only_a.add(copy(a));
  EXPECT_EQ(only_a.verify(child.cert.get()),
            std::string{X509_verify_cert_error_string(X509_V_ERR_INVALID_CA)});
  test_cert_t authority{ec_key(), {}};
  authority.cert = make_cert("authority", authority.key.get(), nullptr, -60, 86400, 3, true);
  test_cert_t issued{ec_key(), {}};
  issued.cert = make_cert("issued", issued.key.get(), &authority, -60, 86400, 4);
  crypto::cert_chain_t only_authority;
  only_authority.add(copy(authority));
  EXPECT_EQ(only_authority.verify(authority.cert.get()), std::nullopt);
  EXPECT_EQ(only_authority.verify(issued.cert.get()),
            std::string{X509_verify_cert_error_string(X509_V_ERR_CERT_REJECTED)});

  chain.clear();
  EXPECT_EQ(chain.verify(a.cert.get()), "Client certificate identity is not paired");
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(CryptoRandom, BytesAndAlphabetText) {
  const auto a = crypto::rand(32);
  const auto b = crypto::rand(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(crypto::rand(0), std::string{});

  const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!%&()=-";
  const auto text = crypto::rand_alphabet(16, alphabet);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->size(), 16u);
  EXPECT_TRUE(std::all_of(text->begin(), text->end(),
                          [&](char c) { return alphabet.find(c) != std::string::npos; }));
  EXPECT_EQ(crypto::rand_alphabet(4, "z"), "zzzz");
  EXPECT_EQ(crypto::rand_alphabet(4, ""), std::nullopt);
}

// A byte taken modulo the alphabet size favours the first 256 mod size characters (for 69
// characters, the first 49 by a third; for 200, the first 56 twice over). Every character
// must come out equally often.
TEST(CryptoRandom, AlphabetTextIsUnbiased) {
  for (std::size_t size : {69u, 200u, 300u}) {
    SCOPED_TRACE(size);
    std::string alphabet;
    for (std::size_t i = 0; i < size; ++i) {
      alphabet.push_back(static_cast<char>(i % 256));
    }
    // Above 256 characters the draw is wider than a byte; the text then only repeats
    // characters, so only its length is checked.
    const std::size_t per_char = 3000;
    const auto text = crypto::rand_alphabet(size * per_char, alphabet);
    ASSERT_TRUE(text);
    std::vector<double> counts(size, 0);
    if (size <= 256) {
      for (unsigned char c : *text) {
        counts[c] += 1;
      }
      const std::size_t favoured = 256 % size;
      double low = 0;
      double high = 0;
      for (std::size_t i = 0; i < size; ++i) {
        (i < favoured ? low : high) += counts[i];
      }
      low /= static_cast<double>(favoured);
      high /= static_cast<double>(size - favoured);
      EXPECT_NEAR(low / high, 1.0, 0.05);
    } else {
      EXPECT_EQ(text->size(), size * per_char);
    }
  }
}

// Swaps in a random generator that always fails, for the duration of one scope.
class failing_rand_t {
public:
  failing_rand_t() {
    method_.bytes = [](unsigned char*, int) { return 0; };
    method_.status = [] { return 0; };
    RAND_set_rand_method(&method_);
  }
  ~failing_rand_t() { RAND_set_rand_method(nullptr); }

private:
  RAND_METHOD method_{};
};

TEST(CryptoRandom, GeneratorFailureIsAnError) {
  failing_rand_t failing;
  EXPECT_EQ(crypto::rand(16), std::nullopt);
  EXPECT_EQ(crypto::rand_alphabet(16, "abc"), std::nullopt);
  const auto creds = crypto::gen_creds("Tallowfen Host", 1024);
  EXPECT_TRUE(creds.x509.empty());
  EXPECT_TRUE(creds.pkey.empty());
}

} // namespace
