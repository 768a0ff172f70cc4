// The pairing client against a scripted host of another make (peers/host_peer.py): the SHA-1
// generation, every refusal with its log line and its unpair, the lengths at the limits, and
// the form of every request.

#include "host_peer.h"
#include "identitymanager.h"
#include "log_capture.h"
#include "nvhttp.h"
#include "pairing_run.h"

#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

using tp_backend_test::HostPeer;
using tp_backend_test::LogCapture;
using tp_backend_test::PairingOutcome;
using tp_backend_test::PairingRun;

namespace {

// A certificate the caller held before the attempt, to see that a refusal leaves it alone.
QSslCertificate earlierCertificate()
{
  return QSslCertificate(IdentityManager::get()->getCertificate());
}

std::string peerConfig(const std::string& appVersion, const std::string& pin, const std::string& extra = {})
{
  return R"({"appversion":")" + appVersion + R"(","pin":")" + pin + "\"" + (extra.empty() ? "" : "," + extra) + "}";
}

PairingOutcome pairWith(const HostPeer& peer, const QString& appVersion, const QString& pin,
                        const QSslCertificate& before = QSslCertificate())
{
  const NvComputer record = tp_backend_test::hostRecord(peer.httpPort());
  PairingRun run(record, appVersion, pin, before);
  return run.wait();
}

std::vector<std::string> eventsStarting(const HostPeer& peer, const std::string& word)
{
  std::vector<std::string> out;
  for (const std::string& line : peer.events()) {
    if (line.rfind(word + " ", 0) == 0) {
      out.push_back(line.substr(word.size() + 1));
    }
  }
  return out;
}

} // namespace

TEST(PairingPeer, GenerationSixPairsWithSha1AndEveryRequestHasItsForm)
{
  HostPeer peer(peerConfig("6.0.0.0", "5819"));
  ASSERT_NE(peer.httpPort(), 0) << peer.errors();
  LogCapture log;
  const PairingOutcome outcome = pairWith(peer, QStringLiteral("6.0.0.0"), QStringLiteral("5819"));
  ASSERT_EQ(outcome.result, NvPairingManager::Paired) << outcome.error << peer.errors();
  EXPECT_EQ(outcome.cert.toPem().toStdString(), peer.certPem());
  EXPECT_TRUE(log.contains(QtInfoMsg, "Pairing with server generation: 6"));
  EXPECT_TRUE(log.at(QtCriticalMsg).empty());

  // The stage 3 answer: 20 digest bytes, then 12 zero bytes, which the host matched against
  // the client's secret of stage 4.
  const std::vector<std::string> stage3 = eventsStarting(peer, "STAGE3");
  ASSERT_EQ(stage3.size(), 1u);
  ASSERT_EQ(stage3[0].size(), 64u);
  EXPECT_EQ(stage3[0].substr(40), std::string(24, '0'));
  EXPECT_NE(stage3[0].substr(0, 40), std::string(40, '0'));
  EXPECT_EQ(eventsStarting(peer, "PROOF"), std::vector<std::string>{"ok"});
  EXPECT_EQ(eventsStarting(peer, "CLIENTSIG"), std::vector<std::string>{"ok"});
  EXPECT_EQ(eventsStarting(peer, "PAIRED"), std::vector<std::string>{"1"});

  const std::string id = IdentityManager::get()->getUniqueId().toStdString();
  const std::string head = "/pair\\?uniqueid=" + id + "&uuid=([0-9a-f]{32})&devicename=quib&updateState=1&";
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"http", head + "phrase=getservercert&salt=[0-9a-f]{32}&clientcert=[0-9a-f]+"},
      {"http", head + "clientchallenge=[0-9a-f]{32}"},
      {"http", head + "serverchallengeresp=[0-9a-f]{64}"},
      {"http", head + "clientpairingsecret=[0-9a-f]{544}"},
      {"https", head + "phrase=pairchallenge"},
  };
  std::vector<std::string> pairs;
  for (const std::string& request : peer.requests()) {
    if (request.find(" /pair?") != std::string::npos) {
      pairs.push_back(request);
    }
  }
  ASSERT_EQ(pairs.size(), expected.size());
  std::set<std::string> uuids;
  for (size_t i = 0; i < pairs.size(); i++) {
    SCOPED_TRACE(pairs[i]);
    std::smatch match;
    const std::string target = pairs[i].substr(pairs[i].find(' ') + 1);
    EXPECT_EQ(pairs[i].substr(0, pairs[i].find(' ')), expected[i].first);
    ASSERT_TRUE(std::regex_match(target, match, std::regex(expected[i].second)));
    uuids.insert(match[1]);
  }
  EXPECT_EQ(uuids.size(), pairs.size()) << "a uuid was used twice";
  // The certificate sent in stage 1 is the identity's PEM text.
  const std::string first = pairs[0];
  EXPECT_EQ(QByteArray::fromHex(QByteArray::fromStdString(first.substr(first.find("clientcert=") + 11))),
            IdentityManager::get()->getCertificate());
  EXPECT_TRUE(peer.requestsTo("/unpair").empty());
}

namespace {

struct DigestCase {
  const char* name;
  std::string hostVersion; // picks the peer's digest
  QString clientVersion;   // what the record holds
  std::string extra;       // further peer settings
  int result;
  std::string generationLine;
};

void PrintTo(const DigestCase& c, std::ostream* os)
{
  *os << c.name;
}

class PairingDigest : public testing::TestWithParam<DigestCase> {};

} // namespace

TEST_P(PairingDigest, TheVersionsFirstFieldPicksTheDigestAndLengthsAtTheLimitPass)
{
  const DigestCase& c = GetParam();
  HostPeer peer(peerConfig(c.hostVersion, "0042", c.extra));
  ASSERT_NE(peer.httpPort(), 0) << peer.errors();
  LogCapture log;
  const PairingOutcome outcome = pairWith(peer, c.clientVersion, QStringLiteral("0042"));
  EXPECT_EQ(outcome.result, c.result) << outcome.error << peer.errors();
  EXPECT_TRUE(log.contains(QtInfoMsg, c.generationLine));
}

INSTANTIATE_TEST_SUITE_P(
    Versions, PairingDigest,
    testing::Values(
        DigestCase{"Sha256Engine", "7.1.431.-1", "7.1.431.-1", "", NvPairingManager::Paired,
                   "Pairing with server generation: 7"},
        DigestCase{"Sha256Later", "7.0", "12.0.1", "", NvPairingManager::Paired, "Pairing with server generation: 12"},
        DigestCase{"Sha1Six", "6.0", "6.2", "", NvPairingManager::Paired, "Pairing with server generation: 6"},
        DigestCase{"Sha1Empty", "6.0", "", "", NvPairingManager::Paired, "Pairing with server generation: 0"},
        DigestCase{"Sha1NotANumber", "6.0", "seven.1", "", NvPairingManager::Paired,
                   "Pairing with server generation: 0"},
        // The two sides hash differently, which reads as another PIN.
        DigestCase{"DigestsDiffer", "6.0", "7.0", "", NvPairingManager::WrongPin, "Pairing with server generation: 7"},
        DigestCase{"Sha256ResponseOf48", "7.0", "7.0", R"("challenge_length":48)", NvPairingManager::Paired,
                   "Pairing with server generation: 7"},
        DigestCase{"Sha1ResponseOf36", "6.0", "6.0", R"("challenge_length":36)", NvPairingManager::Paired,
                   "Pairing with server generation: 6"}),
    [](const testing::TestParamInfo<DigestCase>& info) { return std::string(info.param.name); });

namespace {

struct RefusalCase {
  const char* name;
  std::string hostVersion;
  std::string extra;
  QString pin; // the host's is "7305"
  std::string critical;
  bool unpairs;
  int result;
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
  *os << c.name;
}

class PairingRefusal : public testing::TestWithParam<RefusalCase> {};

} // namespace

TEST_P(PairingRefusal, LogsItsLineUnpairsAsItSaysAndKeepsTheCallersCertificate)
{
  const RefusalCase& c = GetParam();
  HostPeer peer(peerConfig(c.hostVersion, "7305", c.extra));
  ASSERT_NE(peer.httpPort(), 0) << peer.errors();
  LogCapture log;
  const QSslCertificate before = earlierCertificate();
  const PairingOutcome outcome = pairWith(peer, QString::fromStdString(c.hostVersion), c.pin, before);
  EXPECT_EQ(outcome.result, c.result) << outcome.error << peer.errors();
  EXPECT_EQ(log.at(QtCriticalMsg), std::vector<std::string>{c.critical});
  const std::vector<std::string> unpairs = peer.requestsTo("/unpair");
  ASSERT_EQ(unpairs.size(), c.unpairs ? 1u : 0u);
  if (c.unpairs) {
    EXPECT_TRUE(std::regex_match(
        unpairs[0],
        std::regex("/unpair\\?uniqueid=" + IdentityManager::get()->getUniqueId().toStdString() + "&uuid=[0-9a-f]{32}")))
        << unpairs[0];
    // Sent over plain HTTP, after the failed stage.
    EXPECT_EQ(peer.requests().back().substr(0, 5), "http ");
  }
  EXPECT_EQ(outcome.cert, before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PairingRefusal,
    testing::Values(RefusalCase{"Stage1NotPaired", "7.0", R"("fault":"stage1_unpaired")", "7305",
                                "Failed pairing at stage #1", false, NvPairingManager::Failed},
                    RefusalCase{"Stage1NoCertificate", "7.0", R"("fault":"plaincert_empty")", "7305",
                                "Server likely already pairing", true, NvPairingManager::AlreadyPairing},
                    RefusalCase{"Stage1CertificateUnreadable", "6.0", R"("fault":"plaincert_garbage")", "7305",
                                "Failed to parse plaincert", true, NvPairingManager::Failed},
                    RefusalCase{"Stage2NotPaired", "7.0", R"("fault":"stage2_unpaired")", "7305",
                                "Failed pairing at stage #2", true, NvPairingManager::Failed},
                    RefusalCase{"Stage2Sha256ResponseOf47", "7.0", R"("challenge_length":47)", "7305",
                                "Invalid challengeresponse at stage #2", true, NvPairingManager::Failed},
                    RefusalCase{"Stage2Sha1ResponseOf35", "6.0", R"("challenge_length":35)", "7305",
                                "Invalid challengeresponse at stage #2", true, NvPairingManager::Failed},
                    RefusalCase{"Stage3NotPaired", "7.0", R"("fault":"stage3_unpaired")", "7305",
                                "Failed pairing at stage #3", true, NvPairingManager::Failed},
                    RefusalCase{"Stage3SecretOf16", "7.0", R"("secret_length":16)", "7305",
                                "Invalid pairingsecret at stage #3", true, NvPairingManager::Failed},
                    // 17 bytes pass the length check; the one signature byte left does not verify.
                    RefusalCase{"Stage3SecretOf17", "7.0", R"("secret_length":17)", "7305", "MITM detected", true,
                                NvPairingManager::Failed},
                    RefusalCase{"SignatureSpoiledRightPin", "7.0", R"("fault":"bad_signature")", "7305",
                                "MITM detected", true, NvPairingManager::Failed},
                    // The signature check comes before the PIN check.
                    RefusalCase{"SignatureSpoiledWrongPin", "6.0", R"("fault":"bad_signature")", "1111",
                                "MITM detected", true, NvPairingManager::Failed},
                    RefusalCase{"WrongPinSha256", "7.0", "", "1111", "Incorrect PIN", true, NvPairingManager::WrongPin},
                    RefusalCase{"WrongPinSha1", "6.0", "", "7350", "Incorrect PIN", true, NvPairingManager::WrongPin},
                    RefusalCase{"Stage4NotPaired", "6.0", R"("fault":"stage4_unpaired")", "7305",
                                "Failed pairing at stage #4", true, NvPairingManager::Failed},
                    RefusalCase{"Stage5NotPaired", "7.0", R"("fault":"stage5_unpaired")", "7305",
                                "Failed pairing at stage #5", true, NvPairingManager::Failed}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(PairingPeer, ErrorRepliesAndAFailedUnpairLeaveAsExceptions)
{
  struct Case {
    const char* name;
    std::string extra;
    std::string error;
  };
  const Case cases[] = {
      {"status in the reply",
       R"("replies":[{"path":"/pair","query":"phrase=getservercert",)"
       R"("body":"<root status_code=\"503\" status_message=\"Busy pairing\"/>"}])",
       "host: Busy pairing (Error 503)"},
      {"no root element", R"("replies":[{"path":"/pair","query":"clientchallenge=","body":"<html/>"}])",
       "host: Malformed XML (missing root element) (Error -1)"},
      // The unpair's own failure replaces the already-pairing result.
      {"unpair refused in transport",
       R"("fault":"plaincert_empty","replies":[{"path":"/unpair","status":503,"body":"busy"}])", "transport: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostPeer peer(peerConfig("7.0", "7305", c.extra));
    ASSERT_NE(peer.httpPort(), 0) << peer.errors();
    const QSslCertificate before = earlierCertificate();
    const PairingOutcome outcome = pairWith(peer, QStringLiteral("7.0"), QStringLiteral("7305"), before);
    EXPECT_EQ(outcome.result, -1);
    if (c.error == std::string("transport: ")) {
      EXPECT_EQ(outcome.error.rfind(c.error, 0), 0u) << outcome.error;
    } else {
      EXPECT_EQ(outcome.error, c.error);
    }
    EXPECT_EQ(outcome.cert, before);
  }
}

// The reply table that the host tasks' tests lean on: "503 once", then the host as usual, and
// its HTTPS side refusing a client it has not paired.
TEST(PairingPeer, TheScriptedHostsReplyTableAnswersAsManyTimesAsItSays)
{
  HostPeer peer(peerConfig("7.0", "7305", R"("replies":[{"path":"/serverinfo","status":503,"times":1}])"));
  ASSERT_NE(peer.httpPort(), 0) << peer.errors();
  try {
    tp_backend_test::hostRecord(peer.httpPort());
    ADD_FAILURE() << "no exception";
  } catch (const QtNetworkReplyException& e) {
    EXPECT_EQ(e.getError(), QNetworkReply::ServiceUnavailableError);
  }
  const NvComputer record = tp_backend_test::hostRecord(peer.httpPort());
  EXPECT_EQ(record.pairingState, NvComputer::NotPaired);
  EXPECT_EQ(record.activeHttpsPort, peer.httpsPort());

  NvHTTP https(NvAddress(QStringLiteral("127.0.0.1"), static_cast<unsigned short>(peer.httpPort())),
               static_cast<unsigned short>(peer.httpsPort()),
               QSslCertificate(QByteArray::fromStdString(peer.certPem())), true);
  try {
    https.getServerInfo(NvHTTP::LogError, false);
    ADD_FAILURE() << "no exception";
  } catch (const GfeHttpResponseException& e) {
    EXPECT_EQ(e.getStatusCode(), 401);
  }
}
