// Clips of the host's rewind recording: the three clip messages byte for byte, the picture size
// of an MP4, the launcher's clip state and "clip_status" lines, and the clip download, save and
// editor hand-off against a loopback HTTPS host that demands the player's client certificate
// and serves MP4 files made with ffmpeg.

#include "clipdownload.h"
#include "clipfiles.h"
#include "clipproto.h"
#include "identitymanager.h"
#include "kept_certificate.h"
#include "kept_identity.h"
#include "playerlauncher.h"
#include "stdincommand.h"
#include "stdout_capture.h"
#include "support.h"
#include "toolsbar.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using tp_test::readFile;
using tp_test::TempDir;
using tp_test::writeFile;

std::vector<unsigned char> stateMessage(std::uint8_t flags, std::uint32_t epoch, size_t length = 56)
{
  std::vector<unsigned char> m(length, 0);
  m[0] = 1;
  m[1] = flags;
  for (int i = 0; i < 4; ++i) {
    m[4 + i] = static_cast<unsigned char>(epoch >> (8 * i));
  }
  return m;
}

std::array<unsigned char, 16> clipId(unsigned char seed)
{
  std::array<unsigned char, 16> id{};
  for (size_t i = 0; i < id.size(); ++i) {
    id[i] = static_cast<unsigned char>(seed + i * 0x11);
  }
  return id;
}

std::vector<unsigned char> statusMessage(std::uint8_t code, std::uint16_t sequence, std::uint32_t durationMs,
                                         const std::array<unsigned char, 16>& id = {}, size_t length = 32)
{
  std::vector<unsigned char> m(32, 0);
  m[0] = 1;
  m[1] = code;
  m[2] = static_cast<unsigned char>(sequence);
  m[3] = static_cast<unsigned char>(sequence >> 8);
  for (int i = 0; i < 4; ++i) {
    m[8 + i] = static_cast<unsigned char>(durationMs >> (8 * i));
  }
  std::copy(id.begin(), id.end(), m.begin() + 16);
  m.resize(length);
  return m;
}

std::string hex(const std::array<unsigned char, 16>& id)
{
  return ClipProto::clipIdHex(id);
}

std::string box(const std::string& type, const std::string& payload)
{
  const std::uint32_t size = static_cast<std::uint32_t>(8 + payload.size());
  std::string out;
  for (int shift : {24, 16, 8, 0}) {
    out.push_back(static_cast<char>(size >> shift));
  }
  return out + type + payload;
}

// A track header payload of version 0 or 1 with a picture of w × h.
std::string trackHeader(int version, int w, int h, size_t cut = 0)
{
  const size_t at = version == 1 ? 88 : 76;
  std::string p(at + 8, '\0');
  p[0] = static_cast<char>(version);
  p[at] = static_cast<char>(w >> 8);
  p[at + 1] = static_cast<char>(w);
  p[at + 4] = static_cast<char>(h >> 8);
  p[at + 5] = static_cast<char>(h);
  return p.substr(0, p.size() - cut);
}

// The size found, with `ok` for whether one was; 0 by 0 when none.
struct FoundSize {
  bool ok = false;
  int width = 0;
  int height = 0;
};

FoundSize sizeOf(const std::string& bytes)
{
  const auto size = ClipProto::mp4Size(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  if (!size) {
    return {};
  }
  return {true, static_cast<int>(size->width), static_cast<int>(size->height)};
}

// Longer than any fetch or let-go of a clip worker may take.
constexpr int k_WorkersEndMs = ClipDownload::k_TimeoutMs + 30000;

// Lets posted deletions (finished worker threads) run while waiting for `done`.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 60000)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void clearCard()
{
  Tools::Bar::instance().postClip(Tools::ClipPhase::Idle, 0, "");
}

// What the launcher last posted to the bar's clip card, before the window thread drains it.
Tools::ClipPhase postedPhase()
{
  Tools::Bar& bar = Tools::Bar::instance();
  std::lock_guard<std::mutex> lock(bar.postLock);
  return bar.postedPhase;
}

std::uint32_t postedDuration()
{
  Tools::Bar& bar = Tools::Bar::instance();
  std::lock_guard<std::mutex> lock(bar.postLock);
  return bar.postedDurationMs;
}

bool waitForCard()
{
  return waitUntil([] { return postedPhase() != Tools::ClipPhase::Idle; });
}

std::string cardText()
{
  Tools::Bar& bar = Tools::Bar::instance();
  std::lock_guard<std::mutex> lock(bar.postLock);
  return bar.postedText;
}

// The process's bar running on a case's callbacks: started as a fresh process has it, without
// the actions that earlier cases posted and never drained, and stopped however the case ends.
class RunningBar {
public:
  explicit RunningBar(Tools::Host host)
  {
    Tools::Bar::instance().resetForTest();
    Tools::Bar::instance().start(std::move(host), Tools::Platform::Mac, 0);
  }
  ~RunningBar() { Tools::Bar::instance().stop(); }
  RunningBar(const RunningBar&) = delete;
  RunningBar& operator=(const RunningBar&) = delete;
};

std::vector<std::string> lines(const std::string& text)
{
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    out.push_back(text.substr(start, end - start));
  }
  return out;
}

QJsonObject json(const std::string& line)
{
  return QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
}

// The "clip" lines among the status lines.
std::vector<std::string> clipLines(const std::string& text)
{
  std::vector<std::string> out;
  for (const std::string& line : lines(text)) {
    if (json(line).value(QStringLiteral("event")).toString() == QStringLiteral("clip")) {
      out.push_back(line);
    }
  }
  return out;
}

// The host's certificates, the player's identity, two MP4 files and the HTTPS peer serving
// the clips given.
class ClipHost {
public:
  ClipHost()
  {
    QString error;
    const tp_test::KeptIdentity identity(tp_test::KeptIdentity::Place::Folder, identityDir().toStdString());
    if (!IdentityManager::useDirectory(identityDir(), &error)) {
      ADD_FAILURE() << error.toStdString();
    }
    for (const char* name : {"host", "other"}) {
      const std::string base = m_Dir.file(name);
      EXPECT_TRUE(test::kept_certificate(name, base + ".key", base + ".pem"));
    }
    const auto encoded = tp_test::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=10",
                                       "-t", "2", "-c:v", "mpeg4", "-y", mp4()});
    EXPECT_EQ(encoded.status, 0) << encoded.err;
  }

  ~ClipHost()
  {
    // The launchers' clip workers end against this host, within the case that started them:
    // one still running would write into a later case, or run past the program's end.
    EXPECT_TRUE(PlayerLauncher::waitForClipWorkers(k_WorkersEndMs)) << "a clip worker is still running";
    if (m_Pid > 0) {
      kill(m_Pid, SIGTERM);
      tp_test::waitFor(m_Pid, 10000);
    }
  }

  QString identityDir() const { return QString::fromStdString(m_Dir.file("identity")); }
  std::string mp4() const { return m_Dir.file("clip.mp4"); }
  std::string file(const std::string& name) const { return m_Dir.file(name); }
  QSslCertificate cert(const char* name) const
  {
    return QSslCertificate(QByteArray::fromStdString(readFile(m_Dir.file(name) + ".pem")));
  }

  // `routes` is the JSON object of the peer's "clips".
  void serve(const std::string& routes)
  {
    writeFile(m_Dir.file("peer.json"), "{\"cert\":\"" + m_Dir.file("host.pem") + "\",\"key\":\"" +
                                           m_Dir.file("host.key") + "\",\"client_ca\":\"" +
                                           identityDir().toStdString() + "/client.pem\",\"clips\":" + routes + "}");
    m_Pid = tp_test::spawn({"/usr/bin/python3", TP_CLIP_PEER_SCRIPT, m_Dir.file("peer.json")}, tp_test::RunOptions(),
                           m_Dir.file("peer.out"), m_Dir.file("peer.err"));
    waitUntil([this] {
      const std::string out = readFile(m_Dir.file("peer.out"));
      const auto at = out.find("PORT ");
      if (at == std::string::npos || out.find('\n', at) == std::string::npos) {
        return false;
      }
      m_Port = std::stoi(out.substr(at + 5));
      return true;
    }, 20000);
    ASSERT_GT(m_Port, 0) << readFile(m_Dir.file("peer.err"));
  }

  int port() const { return m_Port; }
  // "REQUEST <path> <client CN>" lines.
  std::vector<std::string> requests() const { return lines(readFile(m_Dir.file("peer.out"))); }

  PlayerOptions options(bool editor) const
  {
    PlayerOptions options;
    options.command = PlayerOptions::CommandStream;
    options.host = QStringLiteral("127.0.0.1");
    options.httpsPort = static_cast<unsigned short>(m_Port);
    options.name = QStringLiteral("Brackenholt Den");
    options.identityDir = identityDir();
    options.clipEditor = editor;
    options.controlStdin = editor;
    return options;
  }

private:
  TempDir m_Dir;
  int m_Pid = -1;
  int m_Port = 0;
};

// Makes the clip `id` the ready one, as the host's statuses would; the request's sequence.
std::uint16_t makeReady(PlayerLauncher& launcher, std::uint16_t& sequence, const std::array<unsigned char, 16>& id,
                        std::uint32_t durationMs = 30000)
{
  const auto state = stateMessage(ClipProto::k_FlagClipsPossible, 9);
  launcher.onRewindState(state.data(), static_cast<unsigned short>(state.size()));
  EXPECT_FALSE(launcher.requestClip()); // not connected: nothing is sent, but the request counts
  ++sequence;
  const auto ready = statusMessage(2, sequence, durationMs, id);
  launcher.onClipStatus(ready.data(), static_cast<unsigned short>(ready.size()));
  return sequence;
}

// The test's home names no videos folder of its own: the desktop's default, ~/Videos.
QString savedFolder()
{
  return qEnvironmentVariable("HOME") + QStringLiteral("/Videos/Kestrove");
}

std::string probeSize(const std::string& path)
{
  return tp_test::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height",
                       "-of", "csv=p=0", path})
      .out;
}

TEST(ClipProto, RewindStateLengthsAndVersion)
{
  auto state = stateMessage(0x0C, 0x04030201, 64);
  state[2] = 0xA2;
  state[3] = 0xA3;
  state[8] = 0x88;
  state[31] = 0x99;
  state[32] = 0xEE; // 32..47 and 53..55 carry nothing the player keeps
  state[48] = 0x30;
  state[51] = 0x40;
  state[52] = 0x52;
  state[53] = 0xEE;
  struct Case {
    size_t length;
    std::uint8_t version;
    bool valid;
    std::uint8_t byte52;
  };
  for (const Case& c : std::vector<Case>{{51, 1, false, 0},
                                         {52, 1, true, 0},
                                         {55, 1, true, 0},
                                         {56, 1, true, 0x52},
                                         {64, 1, true, 0x52},
                                         {52, 0, false, 0},
                                         {56, 0, false, 0},
                                         {64, 7, true, 0x52}}) {
    auto bytes = state;
    bytes[0] = c.version;
    const auto found = ClipProto::parseState(bytes.data(), c.length);
    ASSERT_EQ(found.has_value(), c.valid) << c.length << " bytes, version " << int(c.version);
    if (!c.valid) {
      continue;
    }
    const ClipProto::State& parsed = *found;
    EXPECT_EQ(parsed.flags, 0x0C);
    EXPECT_EQ(parsed.mode, 0xA2);
    EXPECT_EQ(parsed.byte3, 0xA3);
    EXPECT_EQ(parsed.epoch, 0x04030201u);
    EXPECT_EQ(parsed.bytes8to31[0], 0x88);
    EXPECT_EQ(parsed.bytes8to31[23], 0x99);
    EXPECT_EQ(parsed.u32At48, 0x40000030u);
    EXPECT_EQ(parsed.byte52, c.byte52) << c.length << " bytes";
  }
  EXPECT_FALSE(ClipProto::parseState(nullptr, 56));
}

TEST(ClipProto, ClipStatusLengthsAndVersion)
{
  auto status = statusMessage(2, 0xBEEF, 0x01020304, clipId(0x0F), 40);
  status[4] = 0x44;
  status[12] = 0xEE; // 12..15 and what follows byte 31 are not read
  status[32] = 0xEE;
  struct Case {
    size_t length;
    std::uint8_t version;
    bool valid;
  };
  for (const Case& c : std::vector<Case>{{31, 1, false}, {32, 1, true}, {40, 1, true}, {32, 0, false}, {40, 0, false}}) {
    auto bytes = status;
    bytes[0] = c.version;
    const auto found = ClipProto::parseStatus(bytes.data(), c.length);
    ASSERT_EQ(found.has_value(), c.valid) << c.length << " bytes, version " << int(c.version);
    if (!c.valid) {
      continue;
    }
    const ClipProto::Status& s = *found;
    EXPECT_EQ(s.status, 2);
    EXPECT_EQ(s.seq, 0xBEEF);
    EXPECT_EQ(s.u32At4, 0x44u);
    EXPECT_EQ(s.durationMs, 0x01020304u);
    EXPECT_EQ(ClipProto::clipIdHex(s.clipId), "0f2031425364758697a8b9cadbecfd0e");
  }
  EXPECT_FALSE(ClipProto::parseStatus(nullptr, 40));
}

TEST(ClipProto, RequestsAndClipIds)
{
  // A cancel: 44 bytes, little-endian, zero tail.
  ClipProto::Request cancel;
  cancel.action = ClipProto::k_ActionCancel;
  cancel.seq = 0x0102;
  cancel.epoch = 0x0A0B0C0D;
  cancel.fromUs = 0x1122334455667788ull;
  cancel.toUs = ~0ull;
  const auto bytes = ClipProto::serializeRequest(cancel);
  const std::vector<unsigned char> expected = {
      1,    2,    0x02, 0x01, 0x0D, 0x0C, 0x0B, 0x0A, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0,    0,    0,    0,    0,    0,    0,    0,
      0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0};
  EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.end()), expected);

  // A new request covers the 30 seconds up to the frame on screen, or before any timed frame up
  // to the host's clock now, and asks with action 1; only with neither time it takes all.
  struct Span {
    std::uint64_t shownUs, hostNowUs, fromUs, toUs;
  };
  for (const Span& span :
       {Span{12000000, 0, 0, 12000000}, Span{0, 0, 0, ~0ull}, Span{30000000, 0, 0, 30000000},
        Span{45000000, 0, 15000000, 45000000}, Span{45000000, 47000000, 15000000, 45000000},
        Span{0, 90000000, 60000000, 90000000}, Span{0, 20000000, 0, 20000000}}) {
    const ClipProto::Request take = ClipProto::takeRequest(7, 9, span.shownUs, span.hostNowUs);
    EXPECT_EQ(take.seq, 7);
    EXPECT_EQ(take.epoch, 9u);
    EXPECT_EQ(take.fromUs, span.fromUs) << span.shownUs << " " << span.hostNowUs;
    EXPECT_EQ(take.toUs, span.toUs) << span.shownUs << " " << span.hostNowUs;
    const auto wire = ClipProto::serializeRequest(take);
    EXPECT_EQ(wire[0], 1);
    EXPECT_EQ(wire[1], 1) << span.shownUs;
  }

  std::array<unsigned char, 16> counting{};
  for (size_t i = 0; i < counting.size(); ++i) {
    counting[i] = static_cast<unsigned char>(i);
  }
  EXPECT_EQ(ClipProto::clipIdHex(counting), "000102030405060708090a0b0c0d0e0f");
  std::array<unsigned char, 16> high{};
  high.fill(0xF0);
  high[15] = 0xAB;
  EXPECT_EQ(ClipProto::clipIdHex(high), "f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0ab");
}

TEST(ClipProto, Mp4SizeWalksMoovTrakTkhd)
{
  const std::string ftyp = box("ftyp", "isom0000");
  std::string big = std::string("\0\0\0\1free", 8);
  for (int shift = 56; shift >= 0; shift -= 8) {
    big.push_back(static_cast<char>(24ull >> shift));
  }
  big += "12345678";
  struct Case {
    const char* what;
    std::string bytes;
    bool ok;
    int width;
    int height;
  };
  const std::vector<Case> cases = {
      {"version 0", ftyp + box("moov", box("trak", box("tkhd", trackHeader(0, 1280, 720)))), true, 1280, 720},
      {"version 1", box("moov", box("trak", box("tkhd", trackHeader(1, 640, 360)))), true, 640, 360},
      {"sound track first", box("moov", box("mvhd", std::string(100, '\0')) + box("trak", box("tkhd", trackHeader(0, 0, 0))) +
                                            box("trak", box("tkhd", trackHeader(0, 854, 480)))),
       true, 854, 480},
      {"64-bit size before", big + box("moov", box("trak", box("tkhd", trackHeader(0, 300, 200)))), true, 300, 200},
      {"size 0 runs to the end", ftyp + std::string("\0\0\0\0moov", 8) + box("trak", box("tkhd", trackHeader(0, 2, 2))),
       true, 2, 2},
      {"header one byte short", box("moov", box("trak", box("tkhd", trackHeader(1, 640, 360, 1)))), false, 0, 0},
      {"short version 1 header passed over",
       box("moov", box("trak", box("tkhd", trackHeader(1, 640, 360, 1))) + box("trak", box("tkhd", trackHeader(0, 32, 24)))),
       true, 32, 24},
      {"width only", box("moov", box("trak", box("tkhd", trackHeader(0, 640, 0)))), false, 0, 0},
      {"tkhd outside a trak", box("moov", box("tkhd", trackHeader(0, 640, 360))), false, 0, 0},
      {"size past the end", box("moov", box("trak", box("tkhd", trackHeader(0, 640, 360)))).substr(0, 60), false, 0, 0},
      {"size below its header", std::string("\0\0\0\4moov", 8) + box("moov", box("trak", box("tkhd", trackHeader(0, 9, 9)))),
       false, 0, 0},
      {"64-bit size cut", ftyp + std::string("\0\0\0\1mdat\0\0\0", 12), false, 0, 0},
      {"malformed child, next moov read",
       box("moov", std::string("\0\0\0\3trak", 8)) + box("moov", box("trak", box("tkhd", trackHeader(0, 5, 7)))), true, 5,
       7},
      {"eight bytes", "12345678", false, 0, 0},
      {"empty", "", false, 0, 0},
  };
  for (const Case& c : cases) {
    const FoundSize size = sizeOf(c.bytes);
    EXPECT_EQ(size.ok, c.ok) << c.what;
    EXPECT_EQ(size.width, c.width) << c.what;
    EXPECT_EQ(size.height, c.height) << c.what;
  }
  EXPECT_FALSE(ClipProto::mp4Size(nullptr, 64));
}

// The files ffmpeg writes: the picture size found is the one ffprobe reports.
TEST(ClipProto, Mp4SizeOfFfmpegFiles)
{
  TempDir dir;
  auto make = [&](const std::string& name, const std::vector<std::string>& inputsAndMaps) {
    std::vector<std::string> args = {"ffmpeg", "-v", "error"};
    args.insert(args.end(), inputsAndMaps.begin(), inputsAndMaps.end());
    args.insert(args.end(), {"-t", "1", "-c:v", "mpeg4", "-c:a", "aac", "-y", dir.file(name)});
    const auto made = tp_test::run(args);
    EXPECT_EQ(made.status, 0) << name << ": " << made.err;
    return readFile(dir.file(name));
  };
  make("plain.mp4", {"-f", "lavfi", "-i", "testsrc=size=176x144:rate=5"});
  const std::string soundFirst =
      make("sound-first.mp4", {"-f", "lavfi", "-i", "sine=frequency=440", "-f", "lavfi", "-i",
                               "testsrc=size=208x120:rate=5", "-map", "0:a", "-map", "1:v"});
  ASSERT_EQ(probeSize(dir.file("sound-first.mp4")), "208,120\n"); // the picture is the second track

  // ffmpeg keeps an 8-byte "free" box ahead of "mdat" and turns the two into one 64-bit "mdat"
  // header when the media outgrows 32 bits; the same rewrite here moves no other byte.
  std::string wide = soundFirst;
  const size_t free = wide.find("free");
  ASSERT_NE(free, std::string::npos);
  ASSERT_EQ(wide.compare(free + 8, 4, "mdat"), 0);
  const size_t at = free - 4;
  std::uint64_t mdat = 0;
  for (size_t i = 0; i < 4; ++i) {
    mdat = (mdat << 8) | static_cast<unsigned char>(wide[at + 8 + i]);
  }
  std::string header = std::string("\0\0\0\1mdat", 8);
  for (int shift = 56; shift >= 0; shift -= 8) {
    header.push_back(static_cast<char>((mdat + 8) >> shift));
  }
  wide.replace(at, 16, header);
  writeFile(dir.file("wide.mp4"), wide);
  ASSERT_LT(wide.find("mdat"), wide.find("moov"));

  // "moov" comes last, so a cut file holds only part of it.
  writeFile(dir.file("cut.mp4"), soundFirst.substr(0, soundFirst.size() - 40));

  struct Case {
    const char* file;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{{"plain.mp4", true}, {"sound-first.mp4", true}, {"wide.mp4", true},
                                         {"cut.mp4", false}}) {
    const FoundSize size = sizeOf(readFile(dir.file(c.file)));
    EXPECT_EQ(size.ok, c.ok) << c.file;
    if (c.ok) {
      EXPECT_EQ(std::to_string(size.width) + "," + std::to_string(size.height) + "\n", probeSize(dir.file(c.file)))
          << c.file;
    } else {
      EXPECT_EQ(size.width, 0) << c.file;
      EXPECT_EQ(size.height, 0) << c.file;
    }
  }
}

TEST(LauncherClips, StatusesFollowTheLatestRequest)
{
  clearCard(); // what an earlier case left there
  ClipHost host;
  PlayerLauncher launcher(host.options(false), QSslCertificate(), nullptr);
  // The engine's messages come in through the launcher's dispatcher, as during a stream.
  PlayerLauncher::s_MessageTarget = &launcher;
  auto send = [&](const std::vector<unsigned char>& m) {
    PlayerLauncher::onTallowfenMessage(0x5653, m.data(), static_cast<std::uint16_t>(m.size()));
  };
  auto rewind = [&](const std::vector<unsigned char>& m) {
    PlayerLauncher::onTallowfenMessage(0x5650, m.data(), static_cast<std::uint16_t>(m.size()));
  };
  auto snapshot = [&] {
    Tools::Snapshot s;
    launcher.completeClipSnapshot(s);
    return std::make_pair(s.clips, s.clipNeedsApproval);
  };
  StdoutCapture capture;

  // No rewind state, a short one, one without a version, one that forbids clips: no request.
  EXPECT_FALSE(launcher.requestClip());
  rewind(stateMessage(0x0C, 1, 51));
  auto unversioned = stateMessage(0x0C, 1);
  unversioned[0] = 0;
  rewind(unversioned);
  EXPECT_EQ(snapshot(), std::make_pair(false, false));
  rewind(stateMessage(ClipProto::k_FlagAsksOwner, 1));
  EXPECT_EQ(snapshot(), std::make_pair(false, true));
  EXPECT_FALSE(launcher.requestClip());
  send(statusMessage(0, 1, 0)); // no request was made: sequence 1 is not current
  EXPECT_EQ(postedPhase(), Tools::ClipPhase::Idle);

  rewind(stateMessage(0x0C, 7, 52));
  EXPECT_EQ(snapshot(), std::make_pair(true, true));
  EXPECT_FALSE(launcher.requestClip()); // request 1, not sent while not connected

  struct Step {
    std::vector<unsigned char> message;
    Tools::ClipPhase phase; // None: nothing happens
  };
  const auto id = clipId(0xA0);
  const std::vector<Step> steps = {
      {statusMessage(0, 0, 0), Tools::ClipPhase::Idle},        // an older request
      {statusMessage(0, 1, 0, {}, 31), Tools::ClipPhase::Idle}, // short
      {statusMessage(5, 1, 0), Tools::ClipPhase::Idle},
      {statusMessage(9, 1, 0), Tools::ClipPhase::Idle},
      {statusMessage(10, 1, 0), Tools::ClipPhase::Idle},
      {statusMessage(11, 1, 0), Tools::ClipPhase::Idle},
      {statusMessage(13, 1, 0), Tools::ClipPhase::Idle},
      {statusMessage(255, 1, 0), Tools::ClipPhase::Idle},
      {statusMessage(0, 1, 0), Tools::ClipPhase::Asking},
      {statusMessage(1, 1, 0), Tools::ClipPhase::Preparing},
      {statusMessage(2, 1, 30000, id), Tools::ClipPhase::Ready},
      {statusMessage(3, 1, 0), Tools::ClipPhase::Denied},
      {statusMessage(4, 1, 0), Tools::ClipPhase::TimedOut},
      {statusMessage(6, 1, 0), Tools::ClipPhase::Failed},
      {statusMessage(12, 1, 0), Tools::ClipPhase::Failed},
      {statusMessage(7, 1, 0), Tools::ClipPhase::ClipsOff},
      {statusMessage(8, 1, 12), Tools::ClipPhase::RewindCleared},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    clearCard();
    send(steps[i].message);
    EXPECT_EQ(postedPhase(), steps[i].phase) << "step " << i;
  }
  EXPECT_EQ(postedDuration(), 12u);

  // Ended statuses left the ready clip ready; a new request forgets it.
  launcher.cancelClip(); // nothing pending: nothing happens
  EXPECT_FALSE(launcher.requestClip());
  launcher.cancelClip();
  send(statusMessage(2, 1, 5000, id)); // the request before: stale
  clearCard();
  launcher.saveClip();
  EXPECT_EQ(postedPhase(), Tools::ClipPhase::SaveFailed);
  EXPECT_EQ(cardText(), "the clip is gone");

  // After the request ended by a cancel, its statuses still count.
  send(statusMessage(1, 2, 0));
  EXPECT_EQ(lines(capture.stop()),
            (std::vector<std::string>{
                R"({"duration_ms":0,"event":"clip_status","state":"asking","status":0})",
                R"({"duration_ms":0,"event":"clip_status","state":"preparing","status":1})",
                R"({"duration_ms":30000,"event":"clip_status","state":"ready","status":2})",
                R"({"duration_ms":0,"event":"clip_status","state":"ended","status":3})",
                R"({"duration_ms":0,"event":"clip_status","state":"ended","status":4})",
                R"({"duration_ms":0,"event":"clip_status","state":"ended","status":6})",
                R"({"duration_ms":0,"event":"clip_status","state":"ended","status":12})",
                R"({"duration_ms":0,"event":"clip_status","state":"ended","status":7})",
                R"({"duration_ms":12,"event":"clip_status","state":"ended","status":8})",
                R"({"duration_ms":0,"event":"clip_status","state":"preparing","status":1})",
            }));
}

TEST(LauncherClips, DownloadReasons)
{
  ClipHost host;
  const std::string eight = "0011223344556677";
  host.serve(R"({"aa":{"status":200,"file":")" + host.mp4() + R"("},"gone":{"status":410},"e500":{"status":500},)"
             R"("eight":{"body_hex":")" + eight + R"("},"nine":{"body_hex":")" + eight + R"(88"},)"
             R"("slow":{"stall":true}})");
  struct Case {
    const char* id;
    const char* pin;
    QString name;
    int timeoutMs;
    QString reason;
    std::string body;
  };
  const QString den = QStringLiteral("Brackenholt Den");
  const std::vector<Case> cases = {
      {"aa", "host", den, 60000, QString(), readFile(host.mp4())},
      {"nine", "host", den, 60000, QString(), std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88", 9)},
      {"eight", "host", den, 60000, QStringLiteral("Brackenholt Den sent no clip"), ""},
      {"gone", "host", den, 60000, QStringLiteral("Brackenholt Den\u2019s PC no longer has it"), ""},
      {"missing", "host", QString(), 60000, QStringLiteral("the host\u2019s PC no longer has it"), ""},
      {"e500", "host", den, 60000, QStringLiteral("couldn\u2019t reach Brackenholt Den"), ""},
      {"aa", "other", den, 60000, QStringLiteral("couldn\u2019t reach Brackenholt Den"), ""},
      {"slow", "host", den, 1500, QStringLiteral("it took too long"), ""},
  };
  for (const Case& c : cases) {
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    qint64 written = -1;
    const QUrl url = ClipDownload::clipUrl(QStringLiteral("127.0.0.1"), host.port(), QString::fromLatin1(c.id));
    const QSslCertificate pinned = host.cert(c.pin);
    QString reason;
    // On a thread of its own, as the launcher's clip workers fetch.
    const std::unique_ptr<QThread> worker(QThread::create(
        [&] { reason = ClipDownload::fetch(url, pinned, c.name, out, &written, c.timeoutMs); }));
    worker->start();
    worker->wait();
    EXPECT_EQ(reason, c.reason) << c.id << " pinned " << c.pin;
    if (c.reason.isEmpty()) {
      EXPECT_EQ(out.data().toStdString(), c.body) << c.id;
      EXPECT_EQ(written, static_cast<qint64>(c.body.size()));
    }
  }
  // The host knew the player by its client certificate on every request it answered.
  for (const std::string& line : host.requests()) {
    if (line.rfind("REQUEST ", 0) == 0) {
      EXPECT_EQ(line.find(" -"), std::string::npos) << line;
    }
  }
}

// HOME and the desktop's settings folder at folders of the case's own while it lives, and back
// after: the videos folder follows them, so what the other clip cases of the process saved
// there cannot stand in this case's way, and a videos folder this case names elsewhere goes
// with it even when the case stops early.
class CaseHome {
public:
  CaseHome()
  {
    set("HOME", m_Dir.path());
    set("XDG_CONFIG_HOME", m_Dir.file(".config"));
  }
  ~CaseHome()
  {
    for (const auto& [name, value] : m_Saved) {
      if (value) {
        setenv(name, value->c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
  }
  CaseHome(const CaseHome&) = delete;
  CaseHome& operator=(const CaseHome&) = delete;

private:
  void set(const char* name, const std::string& value)
  {
    const char* was = std::getenv(name);
    m_Saved.emplace_back(name, was != nullptr ? std::optional<std::string>(was) : std::nullopt);
    setenv(name, value.c_str(), 1);
  }

  TempDir m_Dir;
  std::vector<std::pair<const char*, std::optional<std::string>>> m_Saved;
};

TEST(LauncherClips, SavesUnderTheVideosFolderWithANameOfItsOwn)
{
  const CaseHome home;
  ClipHost host;
  const auto id = clipId(0x31);
  const auto gone = clipId(0x32);
  const auto elsewhere = clipId(0x33);
  host.serve("{\"" + hex(id) + "\":{\"file\":\"" + host.mp4() + "\"},\"" + hex(elsewhere) + "\":{\"file\":\"" +
             host.mp4() + "\"},\"" + hex(gone) + "\":{\"status\":404}}");
  PlayerLauncher launcher(host.options(false), host.cert("host"), nullptr);
  std::uint16_t sequence = 0;
  makeReady(launcher, sequence, id);
  StdoutCapture capture;

  // Two saves at once: both clips stay, each under its own name.
  clearCard();
  launcher.saveClip();
  launcher.saveClip();
  std::vector<std::string> saved;
  ASSERT_TRUE(waitUntil([&] {
    saved.clear();
    for (const std::string& line : lines(readFile(capture.path()))) {
      if (json(line).value(QStringLiteral("state")).toString() == QStringLiteral("saved"))
        saved.push_back(json(line).value(QStringLiteral("file")).toString().toStdString());
    }
    return saved.size() == 2;
  }));
  // Each posts its card after its line: both cards are in before the next clip's.
  ASSERT_TRUE(PlayerLauncher::waitForClipWorkers(k_WorkersEndMs));
  EXPECT_EQ(postedPhase(), Tools::ClipPhase::Saved);
  EXPECT_EQ(cardText(), "Videos \u203a Kestrove");
  EXPECT_NE(saved[0], saved[1]);
  const QRegularExpression name(
      QStringLiteral("^Kestrove clip \\d{4}-\\d\\d-\\d\\d \\d\\d\\.\\d\\d\\.\\d\\d( \\(2\\))?\\.mp4$"));
  for (const std::string& path : saved) {
    const QFileInfo info(QString::fromStdString(path));
    EXPECT_EQ(info.absolutePath(), savedFolder());
    EXPECT_TRUE(name.match(info.fileName()).hasMatch()) << path;
    EXPECT_EQ(readFile(path), readFile(host.mp4())) << path;
    EXPECT_EQ(probeSize(path), "320,240\n");
  }

  // A clip the host no longer has: the card says so, no line, and no partial file stays.
  makeReady(launcher, sequence, gone);
  clearCard();
  launcher.saveClip();
  ASSERT_TRUE(waitForCard());
  EXPECT_EQ(postedPhase(), Tools::ClipPhase::SaveFailed);
  EXPECT_EQ(cardText(), "Brackenholt Den\u2019s PC no longer has it");
  EXPECT_EQ(QDir(savedFolder()).entryList(QDir::Files | QDir::Hidden).size(), 2);

  // A videos folder that the desktop names elsewhere is followed at once.
  const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  ASSERT_TRUE(QDir().mkpath(config));
  QFile dirs(config + QStringLiteral("/user-dirs.dirs"));
  ASSERT_TRUE(dirs.open(QIODevice::WriteOnly | QIODevice::Truncate));
  dirs.write("XDG_VIDEOS_DIR=\"$HOME/Films\"\n");
  dirs.close();
  makeReady(launcher, sequence, elsewhere);
  clearCard();
  launcher.saveClip();
  ASSERT_TRUE(waitUntil([] {
    return postedPhase() == Tools::ClipPhase::Saved || postedPhase() == Tools::ClipPhase::SaveFailed;
  }));
  dirs.remove();
  EXPECT_EQ(postedPhase(), Tools::ClipPhase::Saved);
  EXPECT_EQ(cardText(), "Videos \u203a Kestrove");
  EXPECT_EQ(QDir(qEnvironmentVariable("HOME") + QStringLiteral("/Films/Kestrove")).entryList(QDir::Files).size(), 1);
  EXPECT_EQ(QDir(savedFolder()).entryList(QDir::Files | QDir::Hidden).size(), 2);
  const std::string out = capture.stop();
  EXPECT_NE(out.find("\"event\":\"clip_status\",\"file\":"), std::string::npos);
  EXPECT_NE(out.find("\"state\":\"saved\""), std::string::npos);
}

// The host's copy holds the memory that the next clip needs: a saved, discarded or forgotten
// clip goes at the host, one handed to the editor only once the editor took it over.
TEST(LauncherClips, TheHostLetsGoOfASavedOrDiscardedClipAndOfTheEditorsOnceDone)
{
  ClipHost host;
  const auto saved = clipId(0x35), discarded = clipId(0x36), edited = clipId(0x37), kept = clipId(0x39);
  host.serve("{\"" + hex(saved) + "\":{\"file\":\"" + host.mp4() + "\"},\"" + hex(edited) + "\":{\"file\":\"" +
             host.mp4() + "\"}}");
  const auto drops = [&] {
    std::vector<std::string> out;
    for (const std::string& line : host.requests()) {
      if (line.rfind("DROP ", 0) == 0) {
        EXPECT_EQ(line.find(" -"), std::string::npos) << line; // with the player's certificate
        out.push_back(line.substr(5, line.find(' ', 5) - 5));
      }
    }
    return out;
  };
  const auto path = [](const std::array<unsigned char, 16>& id) { return "/tallowfen/clips/" + hex(id); };
  StdoutCapture capture;

  PlayerLauncher launcher(host.options(true), host.cert("host"), nullptr);
  std::uint16_t sequence = 0;
  makeReady(launcher, sequence, saved);
  clearCard();
  launcher.saveClip();
  ASSERT_TRUE(waitUntil([&] { return postedPhase() == Tools::ClipPhase::Saved; }));
  // Let go of before the card says saved; a second save has nothing left to fetch.
  EXPECT_EQ(drops(), std::vector<std::string>{path(saved)});
  clearCard();
  launcher.saveClip();
  EXPECT_EQ(postedPhase(), Tools::ClipPhase::SaveFailed);
  EXPECT_EQ(cardText(), "the clip is gone");

  makeReady(launcher, sequence, discarded);
  launcher.discardClip();
  ASSERT_TRUE(waitUntil([&] { return drops().size() == 2; }));
  EXPECT_EQ(drops().back(), path(discarded));
  launcher.discardClip(); // nothing is ready any more

  // Kept, then forgotten by the next request.
  makeReady(launcher, sequence, kept);
  makeReady(launcher, sequence, discarded);
  ASSERT_TRUE(waitUntil([&] { return drops().size() == 3; }));
  EXPECT_EQ(drops().back(), path(kept));
  launcher.discardClip();
  ASSERT_TRUE(waitUntil([&] { return drops().size() == 4; }));

  // Handed to the editor, then saved as well: the host keeps it until the editor is done.
  makeReady(launcher, sequence, edited);
  clearCard();
  launcher.editClip();
  ASSERT_TRUE(waitUntil([&] { return postedPhase() == Tools::ClipPhase::Opened; }));
  clearCard();
  launcher.saveClip();
  ASSERT_TRUE(waitUntil([&] { return postedPhase() == Tools::ClipPhase::Saved; }));
  EXPECT_EQ(drops().size(), 4u);
  launcher.clipDone(QString::fromStdString(hex(clipId(0x38)))); // never handed over
  launcher.clipDone(QString::fromStdString(hex(edited)).toUpper());
  ASSERT_TRUE(waitUntil([&] { return drops().size() == 5; }));
  EXPECT_EQ(drops().back(), path(edited));
  launcher.finishWithEvent("user_quit");
  capture.stop();
  EXPECT_EQ(drops().size(), 5u);
}

TEST(LauncherClips, AFolderThatCannotBeMadeIsReportedOnTheCard)
{
  const CaseHome home;
  ClipHost host;
  const auto id = clipId(0x91);
  host.serve("{\"" + hex(id) + "\":{\"file\":\"" + host.mp4() + "\"}}");
  // Files where the two folders should be.
  ASSERT_TRUE(QDir().mkpath(QFileInfo(savedFolder()).absolutePath()));
  writeFile(savedFolder().toStdString(), "not a folder");
  writeFile(host.identityDir().toStdString() + "/clip-edits", "not a folder");
  PlayerLauncher launcher(host.options(true), host.cert("host"), nullptr);
  std::uint16_t sequence = 0;
  makeReady(launcher, sequence, id);
  StdoutCapture capture;

  for (const auto& [what, run, phase] :
       std::vector<std::tuple<const char*, std::function<void()>, Tools::ClipPhase>>{
           {"save", [&] { launcher.saveClip(); }, Tools::ClipPhase::SaveFailed},
           {"edit", [&] { launcher.editClip(); }, Tools::ClipPhase::Failed}}) {
    clearCard();
    run();
    ASSERT_TRUE(waitForCard()) << what;
    EXPECT_EQ(postedPhase(), phase) << what;
    EXPECT_EQ(cardText(), "couldn\u2019t write the file") << what;
  }
  EXPECT_EQ(capture.stop(), "");
}

TEST(LauncherClips, ASecondClipOfTheSameSecondGetsACounter)
{
  TempDir dir;
  const QString folder = QString::fromStdString(dir.path());
  const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7));
  std::vector<QString> paths;
  for (const char* content : {"first", "second", "third"}) {
    QFile file;
    ASSERT_TRUE(ClipFiles::openPartial(file, folder));
    file.write(content);
    file.flush();
    paths.push_back(ClipFiles::commitSaved(file, folder, when));
  }
  EXPECT_EQ(paths, (std::vector<QString>{folder + QStringLiteral("/Kestrove clip 2026-03-04 05.06.07.mp4"),
                                         folder + QStringLiteral("/Kestrove clip 2026-03-04 05.06.07 (2).mp4"),
                                         folder + QStringLiteral("/Kestrove clip 2026-03-04 05.06.07 (3).mp4")}));
  EXPECT_EQ(readFile(paths[0].toStdString()), "first");
  EXPECT_EQ(readFile(paths[2].toStdString()), "third");
}

TEST(LauncherClips, TheBodyReachesTheFileAsItArrives)
{
  ClipHost host;
  const auto id = clipId(0x42);
  std::string body(6 << 20, '\0');
  for (size_t i = 0; i < body.size(); ++i) {
    body[i] = static_cast<char>(i * 7 + (i >> 12));
  }
  writeFile(host.file("big.bin"), body);
  const std::string go = host.file("go");
  const size_t first = 3 << 20;
  host.serve("{\"" + hex(id) + "\":{\"file\":\"" + host.file("big.bin") + "\",\"hold_after\":" +
             std::to_string(first) + ",\"go_file\":\"" + go + "\"}}");
  PlayerLauncher launcher(host.options(false), host.cert("host"), nullptr);
  std::uint16_t sequence = 0;
  makeReady(launcher, sequence, id);
  StdoutCapture capture;

  clearCard();
  launcher.saveClip();
  // While the host holds back the rest, the first part is already on disk, well beyond what the
  // reply itself buffers.
  QString part;
  const bool onDisk = waitUntil([&] {
    const QFileInfoList files = QDir(savedFolder()).entryInfoList(QDir::Files | QDir::Hidden);
    for (const QFileInfo& info : files) {
      if (info.fileName().endsWith(QStringLiteral(".part")) && info.size() >= static_cast<qint64>(2 << 20)) {
        part = info.filePath();
        return true;
      }
    }
    return false;
  });
  EXPECT_FALSE(PlayerLauncher::waitForClipWorkers(0)); // the save is under way
  writeFile(go, "go");
  EXPECT_TRUE(onDisk);
  ASSERT_TRUE(waitForCard());
  EXPECT_EQ(postedPhase(), Tools::ClipPhase::Saved);
  const QJsonObject saved = json(lines(capture.stop()).at(0));
  const std::string got = readFile(saved.value(QStringLiteral("file")).toString().toStdString());
  EXPECT_EQ(got.size(), body.size());
  EXPECT_TRUE(got == body);
  EXPECT_FALSE(QFileInfo::exists(part));
}

// The player's end while the host still holds back the rest of a clip being saved and handed
// to the editor: the end waits for both, so the saved clip is whole and its line and the
// editor's come before "ended"; a host that never sends the rest costs a bounded wait, after
// which no partial file stays in either folder and "ended" is still the last line.
TEST(LauncherClips, TheEndWaitsForASaveUnderWayAndLeavesNoPartialFile)
{
  const CaseHome home;
  ClipHost host;
  const auto sent = clipId(0x44), stuck = clipId(0x45);
  std::string body(6 << 20, '\0');
  for (size_t i = 0; i < body.size(); ++i) {
    body[i] = static_cast<char>(i * 5 + (i >> 11));
  }
  writeFile(host.file("big.bin"), body);
  const size_t first = 3 << 20;
  const auto route = [&](const std::array<unsigned char, 16>& id, const std::string& go) {
    return "\"" + hex(id) + "\":{\"file\":\"" + host.file("big.bin") + "\",\"hold_after\":" + std::to_string(first) +
           ",\"go_file\":\"" + go + "\"}";
  };
  host.serve("{" + route(sent, host.file("go")) + "," + route(stuck, host.file("never")) + "}");
  const QString editFolder = host.identityDir() + QStringLiteral("/clip-edits");
  const auto parts = [&] {
    QStringList found;
    for (const QString& folder : {savedFolder(), editFolder}) {
      for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden)) {
        if (info.fileName().endsWith(QStringLiteral(".part")) && info.size() >= static_cast<qint64>(2 << 20)) {
          found.append(info.filePath());
        }
      }
    }
    return found;
  };

  for (const bool released : {true, false}) {
    SCOPED_TRACE(released ? "the host sends the rest" : "the host never sends the rest");
    PlayerLauncher launcher(host.options(true), host.cert("host"), nullptr);
    std::uint16_t sequence = 0;
    makeReady(launcher, sequence, released ? sent : stuck);
    StdoutCapture capture;
    launcher.saveClip();
    launcher.editClip();
    ASSERT_TRUE(waitUntil([&] { return parts().size() == 2; })) << parts().join(QLatin1Char(' ')).toStdString();
    if (released) {
      writeFile(host.file("go"), "go");
    }
    launcher.finishWithEvent("quit_requested");
    EXPECT_TRUE(PlayerLauncher::waitForClipWorkers(0)); // none runs past the end

    std::vector<std::string> events;
    std::string savedFile;
    for (const std::string& line : lines(capture.stop())) {
      const QJsonObject event = json(line);
      events.push_back(event.value(QStringLiteral("event")).toString().toStdString());
      if (event.value(QStringLiteral("state")).toString() == QStringLiteral("saved")) {
        savedFile = event.value(QStringLiteral("file")).toString().toStdString();
      }
    }
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "ended");
    std::sort(events.begin(), events.end());
    if (released) {
      EXPECT_EQ(events, (std::vector<std::string>{"clip", "clip_status", "ended"}));
      EXPECT_TRUE(readFile(savedFile) == body) << savedFile;
    } else {
      EXPECT_EQ(events, std::vector<std::string>{"ended"});
    }
    const auto names = [](const QString& folder) {
      return QDir(folder).entryList(QDir::Files | QDir::Hidden).join(QLatin1Char('|')).toStdString();
    };
    EXPECT_EQ(names(savedFolder()).find(".part"), std::string::npos) << names(savedFolder());
    // The editor never took the file over: it goes at the end as well.
    EXPECT_EQ(names(editFolder), "");
  }
}

// A clip forgotten by the next request is let go of on a worker, which then sends that request;
// the host may take its time to answer. The launcher that started it may be destroyed by then;
// a let-go still unanswered at the player's end holds the end only so long, the host told.
TEST(LauncherClips, ALetGoOutlivesItsLauncherAndHoldsTheEndOnlySoLong)
{
  ClipHost host;
  const auto kept = clipId(0x46), next = clipId(0x47), held = clipId(0x48);
  const std::string go = host.file("drop-go");
  host.serve("{\"" + hex(kept) + "\":{\"drop_go_file\":\"" + go + "\"},\"" + hex(held) + "\":{\"drop_go_file\":\"" +
             host.file("never") + "\"}}");
  const auto dropped = [&](const std::array<unsigned char, 16>& id) {
    for (const std::string& line : host.requests()) {
      if (line.rfind("DROP /tallowfen/clips/" + hex(id) + " ", 0) == 0) {
        return true;
      }
    }
    return false;
  };
  {
    PlayerLauncher launcher(host.options(false), host.cert("host"), nullptr);
    std::uint16_t sequence = 0;
    makeReady(launcher, sequence, kept);
    makeReady(launcher, sequence, next); // forgets `kept`
    ASSERT_TRUE(waitUntil([&] { return dropped(kept); })) << readFile(host.file("peer.err"));
    EXPECT_FALSE(PlayerLauncher::waitForClipWorkers(0));
  }
  writeFile(go, "go");
  EXPECT_TRUE(PlayerLauncher::waitForClipWorkers(k_WorkersEndMs));

  PlayerLauncher launcher(host.options(false), host.cert("host"), nullptr);
  std::uint16_t sequence = 0;
  makeReady(launcher, sequence, held);
  makeReady(launcher, sequence, next);
  ASSERT_TRUE(waitUntil([&] { return dropped(held); })) << readFile(host.file("peer.err"));
  StdoutCapture capture;
  launcher.finishWithEvent("quit_requested");
  EXPECT_TRUE(PlayerLauncher::waitForClipWorkers(0));
  const std::vector<std::string> out = lines(capture.stop());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(json(out[0]).value(QStringLiteral("event")).toString(), QStringLiteral("ended"));
}

TEST(LauncherClips, EditorHandOff)
{
  ClipHost host;
  const auto id = clipId(0x51);
  const auto junk = clipId(0x61);
  const auto gone = clipId(0x71);
  host.serve("{\"" + hex(id) + "\":{\"file\":\"" + host.mp4() + "\"},\"" + hex(junk) +
             "\":{\"body_hex\":\"000000096d6f6f7600\"},\"" + hex(gone) + "\":{\"status\":410}}");
  const std::string folder = host.identityDir().toStdString() + "/clip-edits";
  const std::string file = folder + "/" + hex(id) + ".mp4";

  // Without the editor options: the card says so and nothing is fetched.
  {
    PlayerLauncher plain(host.options(false), host.cert("host"), nullptr);
    Tools::Snapshot snapshot;
    plain.completeClipSnapshot(snapshot);
    EXPECT_FALSE(snapshot.editor);
    std::uint16_t sequence = 0;
    makeReady(plain, sequence, id);
    clearCard();
    plain.editClip();
    EXPECT_EQ(postedPhase(), Tools::ClipPhase::Failed);
    EXPECT_EQ(cardText(), "The clip is gone.");
  }
  EXPECT_EQ(host.requests().size(), 1u); // the PORT line only

  PlayerLauncher launcher(host.options(true), host.cert("host"), nullptr);
  Tools::Snapshot snapshot;
  launcher.completeClipSnapshot(snapshot);
  EXPECT_TRUE(snapshot.editor);
  std::uint16_t sequence = 0;
  makeReady(launcher, sequence, id, 29500);
  StdoutCapture capture;
  auto edit = [&](Tools::ClipPhase expected) {
    clearCard();
    launcher.editClip();
    EXPECT_TRUE(waitForCard());
    EXPECT_EQ(postedPhase(), expected);
  };

  // A link planted at the partial file's name is not written through.
  const std::string victim = host.identityDir().toStdString() + "/victim";
  writeFile(victim, "keep me");
  std::filesystem::create_directories(folder);
  std::filesystem::create_symlink(victim, file + ".part");
  edit(Tools::ClipPhase::Opened);
  EXPECT_EQ(readFile(file), readFile(host.mp4()));
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(file + ".part")));
  EXPECT_EQ(readFile(victim), "keep me");

  // In full screen the line waits; handed over twice, the file is listed twice.
  launcher.setEditorFullScreen(true);
  edit(Tools::ClipPhase::OpensLater);
  EXPECT_EQ(clipLines(readFile(capture.path())).size(), 1u);
  launcher.setEditorFullScreen(false);
  EXPECT_EQ(clipLines(readFile(capture.path())).size(), 2u);

  // An unknown id changes nothing; the clip's id removes both entries and the file.
  launcher.clipDone(QString::fromStdString(hex(junk)));
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(file)));
  launcher.clipDone(QString::fromStdString(hex(id)));
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(file)));

  // A clip without a picture size; a clip the host no longer has.
  makeReady(launcher, sequence, junk, 100);
  edit(Tools::ClipPhase::Opened);
  makeReady(launcher, sequence, gone);
  edit(Tools::ClipPhase::Failed);
  EXPECT_EQ(cardText(), "Brackenholt Den\u2019s PC no longer has it");

  // Held in full screen until the session's end passes the lines on; unacknowledged files go.
  makeReady(launcher, sequence, id, 29500);
  launcher.setEditorFullScreen(true);
  edit(Tools::ClipPhase::OpensLater);
  launcher.flushEditorLines();
  launcher.finishWithEvent("user_quit");
  EXPECT_EQ(QDir(QString::fromStdString(folder)).entryList(QDir::Files | QDir::Hidden), QStringList());

  const std::string text = capture.stop();
  EXPECT_EQ(json(lines(text).back()).value(QStringLiteral("event")).toString(), QStringLiteral("ended"));
  const std::vector<std::string> out = clipLines(text);
  ASSERT_EQ(out.size(), 4u);
  const QString canonical = QFileInfo(QString::fromStdString(folder)).canonicalFilePath();
  for (size_t i : {0, 1, 3}) {
    const QJsonObject line = json(out[i]);
    EXPECT_EQ(line.value(QStringLiteral("event")).toString(), QStringLiteral("clip"));
    EXPECT_EQ(line.value(QStringLiteral("id")).toString().toStdString(), hex(id));
    EXPECT_EQ(line.value(QStringLiteral("path")).toString(), canonical + QStringLiteral("/") +
                                                                  QString::fromStdString(hex(id)) +
                                                                  QStringLiteral(".mp4"));
    EXPECT_EQ(line.value(QStringLiteral("duration_ms")).toInt(), 29500);
    EXPECT_EQ(line.value(QStringLiteral("width")).toInt(), 320);
    EXPECT_EQ(line.value(QStringLiteral("height")).toInt(), 240);
    EXPECT_EQ(line.value(QStringLiteral("host")).toString(), QStringLiteral("Brackenholt Den"));
    EXPECT_TRUE(line.value(QStringLiteral("title")).isNull());
  }
  const QJsonObject sizeless = json(out[2]);
  EXPECT_EQ(sizeless.value(QStringLiteral("id")).toString().toStdString(), hex(junk));
  EXPECT_EQ(sizeless.value(QStringLiteral("width")).toInt(), 0);
  EXPECT_EQ(sizeless.value(QStringLiteral("height")).toInt(), 0);
}

TEST(LauncherClips, StdinClipCommandsReachTheClipCardThroughTheBar)
{
  ClipHost host;
  const auto id = clipId(0x81);
  host.serve("{\"" + hex(id) + "\":{\"file\":\"" + host.mp4() + "\"}}");
  PlayerLauncher launcher(host.options(true), host.cert("host"), nullptr);
  const auto state = stateMessage(ClipProto::k_FlagClipsPossible, 3);
  launcher.onRewindState(state.data(), static_cast<unsigned short>(state.size()));

  // The provider's clip members, as the launcher's tools provider passes them on.
  std::vector<std::string> calls;
  Tools::Host bar;
  bar.requestClip = [&] {
    calls.push_back("request");
    return launcher.requestClip();
  };
  bar.cancelClip = [&] {
    calls.push_back("cancel");
    launcher.cancelClip();
  };
  bar.saveClip = [&] {
    calls.push_back("save");
    launcher.saveClip();
  };
  bar.editClip = [&] {
    calls.push_back("edit");
    launcher.editClip();
  };
  bar.snapshot = [&] {
    Tools::Snapshot s;
    launcher.completeClipSnapshot(s);
    return s;
  };
  const RunningBar running(std::move(bar));
  StdoutCapture capture;
  auto command = [&](const QByteArray& text) {
    StdinCommand::Line line;
    line.bytes = text;
    EXPECT_TRUE(launcher.runStdinLine(line));
    Tools::Bar::instance().applyPosted(0);
  };

  // The engine's answers, as the control stream posts them; the card follows the drained ones.
  auto status = [&](std::uint8_t code, std::uint16_t sequence) {
    const auto message = statusMessage(code, sequence, code == 2 ? 30000 : 0, id);
    launcher.onClipStatus(message.data(), static_cast<unsigned short>(message.size()));
  };
  Tools::Bar& card = Tools::Bar::instance();
  auto settled = [&](Tools::ClipPhase phase) {
    const bool posted = waitUntil([&] { return postedPhase() == phase; });
    card.applyPosted(0);
    return posted && card.clipPhase == phase;
  };

  command("clip"); // request 1
  status(2, 1);
  command("clip save");
  EXPECT_TRUE(settled(Tools::ClipPhase::Saved));
  command("clip edit"); // a saved clip is finished: the card takes no Edit
  command("clip"); // request 2
  status(2, 2);
  command("clip edit");
  EXPECT_TRUE(settled(Tools::ClipPhase::Opened));
  command("clip"); // request 3, still being prepared
  status(1, 3);
  command("clip save"); // nothing to save yet
  command("clip cancel");
  EXPECT_EQ(card.clipPhase, Tools::ClipPhase::Idle);
  command("clip discard");
  command("clip done " + QByteArray::fromStdString(hex(id)));
  Tools::Bar::instance().stop();

  EXPECT_EQ(calls, (std::vector<std::string>{"request", "save", "request", "edit", "request", "cancel"}));
  EXPECT_FALSE(QFileInfo::exists(host.identityDir() + QStringLiteral("/clip-edits/") +
                                 QString::fromStdString(hex(id)) + QStringLiteral(".mp4")));
  std::vector<std::string> events;
  for (const std::string& line : lines(capture.stop())) {
    events.push_back(json(line).value(QStringLiteral("event")).toString().toStdString());
  }
  // Ready, saved, ready again, the editor's file, preparing.
  EXPECT_EQ(events, (std::vector<std::string>{"clip_status", "clip_status", "clip_status", "clip", "clip_status"}));
}

} // namespace
