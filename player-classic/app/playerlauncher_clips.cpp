// Clips of the host's rewind recording: the rewind-state and clip-status messages, the clip
// request and its cancel, saving a ready clip into the desktop's videos folder, and handing it to
// the desktop app's clip editor through a file in the identity folder.

#include "playerlauncher.h"

#include "clipdownload.h"
#include "clipfiles.h"
#include "clipproto.h"
#include "coachview.h"
#include "toolsbar.h"

#include <protocol/qb_protocol.h>
#include <protocol/tf_extension.h>
#include <rewind_proto/rewind_proto.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QThread>

#include <SDL_log.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <vector>

// Shared by the launcher and every clip task, so a task that ends after the launcher still
// has somewhere to put its file and line.
struct ClipEditorLink {
  std::mutex lock;
  std::vector<QJsonObject> waitingLines;
  std::vector<QString> files;
  // Clips handed to the editor and not yet taken over: the host keeps its copy for them.
  std::vector<QString> handed;
  // Clips the host was asked to let go of.
  std::vector<QString> dropped;
  std::atomic<bool> fullScreen{false};
  // The launcher while it lives: a let-go that ends after it sends nothing.
  std::mutex ownerLock;
  PlayerLauncher* owner = nullptr;
};

namespace {

// How long the player's end waits for clip workers, and then for those cut short.
constexpr int k_WorkersEndMs = 10000;
constexpr int k_CutShortEndMs = 5000;

void postClip(Tools::ClipPhase phase, unsigned value, const QString& text)
{
  Tools::Bar::instance().postClip(phase, value, text.toStdString());
  CoachView::requestUpdate();
}

// The clip workers of this process that have not finished yet.
std::mutex s_WorkersLock;
std::condition_variable s_WorkersDone;
int s_Workers = 0;

// Runs `task` on a thread of its own that deletes itself when done.
void startWorker(std::function<void()> task)
{
  QThread* thread = QThread::create(std::move(task));
  QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  // Counted off on the worker's own thread as it finishes.
  QObject::connect(thread, &QThread::finished, [] {
    std::lock_guard<std::mutex> lock(s_WorkersLock);
    --s_Workers;
    s_WorkersDone.notify_all();
  });
  {
    std::lock_guard<std::mutex> lock(s_WorkersLock);
    ++s_Workers;
  }
  thread->start(QThread::InheritPriority);
}

struct ClipOutcome {
  const char* state; // of the "clip_status" line
  Tools::ClipPhase phase;
};

// What the clip card shows of a status; none for those it leaves alone.
std::optional<ClipOutcome> clipOutcome(std::uint8_t status)
{
  using rewind_proto::clip_status_e;
  switch (static_cast<clip_status_e>(status)) {
  case clip_status_e::asking: return ClipOutcome{"asking", Tools::ClipPhase::Asking};
  case clip_status_e::allowed: return ClipOutcome{"preparing", Tools::ClipPhase::Preparing};
  case clip_status_e::ready: return ClipOutcome{"ready", Tools::ClipPhase::Ready};
  case clip_status_e::denied: return ClipOutcome{"ended", Tools::ClipPhase::Denied};
  case clip_status_e::expired: return ClipOutcome{"ended", Tools::ClipPhase::TimedOut};
  case clip_status_e::failed:
  case clip_status_e::over_quota: return ClipOutcome{"ended", Tools::ClipPhase::Failed};
  case clip_status_e::not_allowed: return ClipOutcome{"ended", Tools::ClipPhase::ClipsOff};
  case clip_status_e::cleared: return ClipOutcome{"ended", Tools::ClipPhase::RewindCleared};
  // A cancel is the user's own doing; the cloud parts' statuses are a page's.
  case clip_status_e::cancelled:
  case clip_status_e::part_ready:
  case clip_status_e::stored:
  case clip_status_e::removed: return std::nullopt;
  }
  return std::nullopt; // a status of a newer engine
}

void emitClipStatus(const char* state, int code, std::uint32_t durationMs)
{
  QJsonObject event;
  event.insert(QStringLiteral("state"), QString::fromLatin1(state));
  event.insert(QStringLiteral("status"), code);
  event.insert(QStringLiteral("duration_ms"), static_cast<qint64>(durationMs));
  PlayerStatus::emitEvent("clip_status", event);
}

bool holdsId(const std::vector<QString>& ids, const QString& id)
{
  return std::any_of(ids.begin(), ids.end(),
                     [&](const QString& held) { return held.compare(id, Qt::CaseInsensitive) == 0; });
}

// The host lets go of its copy, which would hold the memory its next clip needs, unless the
// editor was handed the clip and has not taken it over yet.
void letGo(const QUrl& copyUrl, const QSslCertificate& pinned, const QString& idHex,
           const std::shared_ptr<ClipEditorLink>& link)
{
  {
    std::lock_guard<std::mutex> lock(link->lock);
    if (holdsId(link->handed, idHex)) {
      return;
    }
    link->dropped.push_back(idHex);
  }
  ClipDownload::drop(copyUrl, pinned);
}

void saveTask(const QUrl& url, const QUrl& copyUrl, const QSslCertificate& pinned, const QString& name,
              const QString& idHex, const std::shared_ptr<ClipEditorLink>& link)
{
  const QString folder = ClipFiles::savedFolder();
  QString reason;
  QString path;
  if (!QDir().mkpath(folder)) {
    reason = ClipDownload::writeFailedReason();
  } else {
    // Written as it arrives into a file beside the clip, which takes the clip's name only
    // when it is complete.
    QFile file;
    if (!ClipFiles::openPartial(file, folder)) {
      reason = ClipDownload::writeFailedReason();
    } else {
      qint64 written = 0;
      reason = ClipDownload::fetch(url, pinned, name, file, &written);
      if (reason.isEmpty() && !file.flush()) {
        reason = ClipDownload::writeFailedReason();
      }
      if (reason.isEmpty()) {
        path = ClipFiles::commitSaved(file, folder, QDateTime::currentDateTime());
        if (path.isEmpty()) {
          reason = ClipDownload::writeFailedReason();
        }
      }
      if (path.isEmpty()) {
        file.close();
        file.remove();
      }
    }
  }

  if (reason.isEmpty()) {
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Tools: clip saved to %s", path.toLocal8Bit().constData());
    // Before the card says so, so that a clip asked for next finds the host's memory free.
    letGo(copyUrl, pinned, idHex, link);
    QJsonObject event;
    event.insert(QStringLiteral("state"), QStringLiteral("saved"));
    event.insert(QStringLiteral("file"), path);
    PlayerStatus::emitEvent("clip_status", event);
    postClip(Tools::ClipPhase::Saved, 0, QStringLiteral("Videos \u203a Kestrove"));
  } else {
    postClip(Tools::ClipPhase::SaveFailed, 0, reason);
  }
}

// Downloads into "<id>.mp4.part" and renames it to "<id>.mp4"; the final path, or the reason.
QString writeEditorFile(const QUrl& url, const QSslCertificate& pinned, const QString& name, const QString& folder,
                        const QString& idHex, QString* finalPath)
{
  if (!QDir().mkpath(folder)) {
    return ClipDownload::writeFailedReason();
  }
  const QString canonical = QFileInfo(folder).canonicalFilePath();
  if (canonical.isEmpty()) {
    return ClipDownload::writeFailedReason();
  }
  const QString path = QDir::toNativeSeparators(QDir(canonical).filePath(idHex + QStringLiteral(".mp4")));
  const QString partPath = path + QStringLiteral(".part");

  // A part left by an earlier run, or a link planted there, goes rather than being written
  // through; the new one is made exclusively.
  QFile::remove(partPath);
  QFile part(partPath);
  if (!part.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
    return ClipDownload::writeFailedReason();
  }
  qint64 written = 0;
  QString reason = ClipDownload::fetch(url, pinned, name, part, &written);
  if (reason.isEmpty() && (!part.flush() || part.size() != written)) {
    reason = ClipDownload::writeFailedReason();
  }
  part.close();
  if (reason.isEmpty()) {
    QFile::remove(path);
    if (!QFile::rename(partPath, path)) {
      reason = ClipDownload::writeFailedReason();
    }
  }
  if (!reason.isEmpty()) {
    QFile::remove(partPath);
    return reason;
  }
  *finalPath = path;
  return QString();
}

std::optional<ClipProto::Mp4Size> fileMp4Size(const QString& path)
{
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.size() <= 0) {
    return {};
  }
  const uchar* bytes = file.map(0, file.size());
  if (bytes == nullptr) {
    return {};
  }
  const auto size = ClipProto::mp4Size(bytes, static_cast<std::size_t>(file.size()));
  file.unmap(const_cast<uchar*>(bytes));
  return size;
}

void editTask(const QUrl& url, const QSslCertificate& pinned, const QString& name, const QString& folder,
              const QString& idHex, std::uint32_t durationMs, const std::shared_ptr<ClipEditorLink>& link)
{
  QString path;
  const QString reason = writeEditorFile(url, pinned, name, folder, idHex, &path);
  if (!reason.isEmpty()) {
    postClip(Tools::ClipPhase::Failed, 0, reason);
    return;
  }

  // 0 and 0 when the file has no track with a picture size.
  const ClipProto::Mp4Size size = fileMp4Size(path).value_or(ClipProto::Mp4Size{});
  QJsonObject line;
  line.insert(QStringLiteral("id"), idHex);
  line.insert(QStringLiteral("path"), path);
  line.insert(QStringLiteral("duration_ms"), static_cast<qint64>(durationMs));
  line.insert(QStringLiteral("width"), static_cast<qint64>(size.width));
  line.insert(QStringLiteral("height"), static_cast<qint64>(size.height));
  line.insert(QStringLiteral("host"), name);
  line.insert(QStringLiteral("title"), QJsonValue::Null);
  bool held = false;
  {
    std::lock_guard<std::mutex> lock(link->lock);
    link->files.push_back(path);
    if (!holdsId(link->handed, idHex)) {
      link->handed.push_back(idHex);
    }
    held = link->fullScreen.load();
    if (held) {
      link->waitingLines.push_back(line);
    }
  }
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Tools: clip for the editor at %s%s", path.toUtf8().constData(),
              held ? " (opens when the Player leaves full screen)" : "");
  if (!held) {
    PlayerStatus::emitEvent("clip", line);
  }
  postClip(held ? Tools::ClipPhase::OpensLater : Tools::ClipPhase::Opened, 0, QString());
}

} // namespace

bool PlayerLauncher::waitForClipWorkers(int timeoutMs)
{
  std::unique_lock<std::mutex> lock(s_WorkersLock);
  return s_WorkersDone.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return s_Workers == 0; });
}

void PlayerLauncher::endClipWorkers()
{
  if (waitForClipWorkers(k_WorkersEndMs)) {
    return;
  }
  // A save or hand-off still fetching stops and removes its partial file; a let-go gets a
  // moment to reach the host.
  SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Tools: clip workers still running at the end; cutting them short");
  ClipDownload::cutShort(true);
  waitForClipWorkers(k_CutShortEndMs);
  ClipDownload::cutShort(false);
}

std::shared_ptr<ClipEditorLink> PlayerLauncher::newEditorLink(PlayerLauncher* owner)
{
  auto link = std::make_shared<ClipEditorLink>();
  link->owner = owner;
  return link;
}

void PlayerLauncher::releaseEditorLink()
{
  std::lock_guard<std::mutex> lock(m_EditorLink->ownerLock);
  m_EditorLink->owner = nullptr;
}

void PlayerLauncher::resetClipState()
{
  std::lock_guard<std::mutex> lock(m_ClipLock);
  m_RewindKnown = false;
  m_ClipPending = false;
  m_ClipReady = false;
}

void PlayerLauncher::onRewindState(const unsigned char* data, unsigned short length)
{
  const std::optional<ClipProto::State> state = ClipProto::parseState(data, length);
  if (!state) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_ClipLock);
    m_RewindState = *state;
    m_RewindKnown = true;
  }
  CoachView::requestUpdate();
}

bool PlayerLauncher::requestClip()
{
  ClipProto::Request request;
  const QString forgotten = readyClipHex();
  {
    std::lock_guard<std::mutex> lock(m_ClipLock);
    if (!m_RewindKnown || (m_RewindState.flags & ClipProto::k_FlagClipsPossible) == 0) {
      return false;
    }
    ++m_ClipSequence;
    m_ClipPending = true;
    m_ClipReady = false;
    request = ClipProto::takeRequest(m_ClipSequence, m_RewindState.epoch, CoachView::shownFrameHostUs(),
                                     CoachView::hostNowUs());
  }
  if (forgotten.isEmpty()) {
    return sendClipRequest(request);
  }
  // The clip kept until now is forgotten: the host lets go of its copy first, so that the new
  // one finds its memory free. The request still ends at the frame on screen now.
  bool up = false;
  {
    std::lock_guard<std::mutex> lock(m_ConnectionLock);
    up = m_ConnectionUp && (QbGetTallowfenCapabilities().effective & TF_CAP_REWIND) != 0;
  }
  const QUrl copyUrl = clipCopyUrlFor(forgotten);
  const QSslCertificate pinned = m_ServerCert;
  std::shared_ptr<ClipEditorLink> link = m_EditorLink;
  startWorker([copyUrl, pinned, forgotten, link, request, up] {
    letGo(copyUrl, pinned, forgotten, link);
    if (!up) {
      return;
    }
    // The launcher may be gone by now; its destructor waits for a send under way.
    std::lock_guard<std::mutex> lock(link->ownerLock);
    if (link->owner == nullptr || !link->owner->sendClipRequest(request)) {
      postClip(Tools::ClipPhase::Failed, 0, QString());
    }
  });
  return up;
}

void PlayerLauncher::cancelClip()
{
  ClipProto::Request request;
  {
    std::lock_guard<std::mutex> lock(m_ClipLock);
    if (!m_ClipPending) {
      return;
    }
    m_ClipPending = false;
    request.action = ClipProto::k_ActionCancel;
    request.seq = m_ClipSequence;
    request.epoch = m_RewindState.epoch;
  }
  sendClipRequest(request);
}

bool PlayerLauncher::sendClipRequest(const ClipProto::Request& request)
{
  const auto bytes = ClipProto::serializeRequest(request);
  std::lock_guard<std::mutex> lock(m_ConnectionLock);
  if (!m_ConnectionUp || (QbGetTallowfenCapabilities().effective & TF_CAP_REWIND) == 0) {
    return false;
  }
  return QbSendTallowfenMessage(rewind_proto::control_type::clip_request, bytes.data(),
                                static_cast<std::uint16_t>(bytes.size()), false) == 0;
}

void PlayerLauncher::onClipStatus(const unsigned char* data, unsigned short length)
{
  const std::optional<ClipProto::Status> parsed = ClipProto::parseStatus(data, length);
  if (!parsed) {
    return;
  }
  const ClipProto::Status& status = *parsed;
  const std::optional<ClipOutcome> outcome = clipOutcome(status.status);
  if (!outcome) {
    return;
  }
  const auto [state, phase] = *outcome;
  const bool ready = status.status == static_cast<std::uint8_t>(rewind_proto::clip_status_e::ready);
  {
    std::lock_guard<std::mutex> lock(m_ClipLock);
    if (status.seq != m_ClipSequence) {
      return;
    }
    if (ready) {
      m_ClipPending = false;
      m_ClipReady = true;
      m_ClipId = status.clipId;
      m_ClipDurationMs = status.durationMs;
    } else if (status.status > static_cast<std::uint8_t>(rewind_proto::clip_status_e::ready)) {
      m_ClipPending = false;
    }
  }
  if (ready) {
    // The host holds this clip now, whatever became of one of the same id before.
    const QString idHex = QString::fromStdString(ClipProto::clipIdHex(status.clipId));
    std::lock_guard<std::mutex> lock(m_EditorLink->lock);
    std::vector<QString>& dropped = m_EditorLink->dropped;
    dropped.erase(std::remove_if(dropped.begin(), dropped.end(),
                                 [&](const QString& id) { return id.compare(idHex, Qt::CaseInsensitive) == 0; }),
                  dropped.end());
  }
  emitClipStatus(state, status.status, status.durationMs);
  postClip(phase, status.durationMs, QString());
}

QUrl PlayerLauncher::clipUrlFor(const QString& idHex) const
{
  const int reported = m_Computer ? m_Computer->activeHttpsPort : 0;
  return ClipDownload::clipUrl(m_Options.host, reported != 0 ? reported : m_Options.httpsPort, idHex);
}

QUrl PlayerLauncher::clipCopyUrlFor(const QString& idHex) const
{
  const int reported = m_Computer ? m_Computer->activeHttpsPort : 0;
  return ClipDownload::clipCopyUrl(m_Options.host, reported != 0 ? reported : m_Options.httpsPort, idHex);
}

QString PlayerLauncher::readyClipHex()
{
  QString idHex;
  {
    std::lock_guard<std::mutex> lock(m_ClipLock);
    if (!m_ClipReady) {
      return QString();
    }
    idHex = QString::fromStdString(ClipProto::clipIdHex(m_ClipId));
  }
  std::lock_guard<std::mutex> lock(m_EditorLink->lock);
  return holdsId(m_EditorLink->dropped, idHex) ? QString() : idHex;
}

void PlayerLauncher::saveClip()
{
  const QString idHex = readyClipHex();
  if (idHex.isEmpty()) {
    postClip(Tools::ClipPhase::SaveFailed, 0, QStringLiteral("the clip is gone"));
    return;
  }
  const QUrl url = clipUrlFor(idHex);
  const QUrl copyUrl = clipCopyUrlFor(idHex);
  const QSslCertificate pinned = m_ServerCert;
  const QString name = m_Options.name;
  std::shared_ptr<ClipEditorLink> link = m_EditorLink;
  startWorker([url, copyUrl, pinned, name, idHex, link] { saveTask(url, copyUrl, pinned, name, idHex, link); });
}

void PlayerLauncher::discardClip()
{
  const QString idHex = readyClipHex();
  {
    std::lock_guard<std::mutex> lock(m_ClipLock);
    m_ClipReady = false;
  }
  if (idHex.isEmpty()) {
    return;
  }
  const QUrl copyUrl = clipCopyUrlFor(idHex);
  const QSslCertificate pinned = m_ServerCert;
  std::shared_ptr<ClipEditorLink> link = m_EditorLink;
  startWorker([copyUrl, pinned, idHex, link] { letGo(copyUrl, pinned, idHex, link); });
}

void PlayerLauncher::editClip()
{
  const QString idHex = readyClipHex();
  std::uint32_t durationMs = 0;
  {
    std::lock_guard<std::mutex> lock(m_ClipLock);
    if (idHex.isEmpty() || !m_Options.clipEditor || !m_Options.controlStdin) {
      postClip(Tools::ClipPhase::Failed, 0, QStringLiteral("The clip is gone."));
      return;
    }
    durationMs = m_ClipDurationMs;
  }
  const QUrl url = clipUrlFor(idHex);
  const QSslCertificate pinned = m_ServerCert;
  const QString name = m_Options.name;
  const QString folder = ClipFiles::editorFolder(m_Options.identityDir);
  std::shared_ptr<ClipEditorLink> link = m_EditorLink;
  startWorker([url, pinned, name, folder, idHex, durationMs, link] {
    editTask(url, pinned, name, folder, idHex, durationMs, link);
  });
}

void PlayerLauncher::completeClipSnapshot(Tools::Snapshot& snapshot)
{
  {
    std::lock_guard<std::mutex> lock(m_ClipLock);
    snapshot.clips = m_RewindKnown && (m_RewindState.flags & ClipProto::k_FlagClipsPossible) != 0;
    snapshot.clipNeedsApproval = m_RewindKnown && (m_RewindState.flags & ClipProto::k_FlagAsksOwner) != 0;
  }
  snapshot.editor = m_Options.clipEditor && m_Options.controlStdin;
}

void PlayerLauncher::setEditorFullScreen(bool fullScreen)
{
  m_EditorLink->fullScreen = fullScreen;
  if (!fullScreen) {
    flushEditorLines();
  }
}

void PlayerLauncher::flushEditorLines()
{
  std::vector<QJsonObject> lines;
  {
    std::lock_guard<std::mutex> lock(m_EditorLink->lock);
    lines.swap(m_EditorLink->waitingLines);
  }
  for (const QJsonObject& line : lines) {
    PlayerStatus::emitEvent("clip", line);
  }
}

void PlayerLauncher::clipDone(const QString& id)
{
  QString handed;
  {
    std::lock_guard<std::mutex> lock(m_EditorLink->lock);
    std::vector<QString>& files = m_EditorLink->files;
    for (auto it = files.end(); it != files.begin();) {
      --it;
      if (QFileInfo(*it).completeBaseName().compare(id, Qt::CaseInsensitive) == 0) {
        QFile::remove(*it);
        it = files.erase(it);
      }
    }
    std::vector<QString>& ids = m_EditorLink->handed;
    const auto found = std::find_if(ids.begin(), ids.end(),
                                    [&](const QString& held) { return held.compare(id, Qt::CaseInsensitive) == 0; });
    if (found != ids.end()) {
      handed = *found;
      ids.erase(found);
    }
  }
  // The editor has a copy of its own now; only this player may still tell the host to let go
  // of the one it kept for it.
  if (!handed.isEmpty()) {
    const QUrl copyUrl = clipCopyUrlFor(handed);
    const QSslCertificate pinned = m_ServerCert;
    std::shared_ptr<ClipEditorLink> link = m_EditorLink;
    startWorker([copyUrl, pinned, handed, link] { letGo(copyUrl, pinned, handed, link); });
  }
}

void PlayerLauncher::removeEditorFiles()
{
  std::lock_guard<std::mutex> lock(m_EditorLink->lock);
  for (const QString& path : m_EditorLink->files) {
    QFile::remove(path);
  }
  m_EditorLink->files.clear();
}
