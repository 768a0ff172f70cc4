#pragma once
// One clip fetched from the host's player clip endpoint over HTTPS: the player's client
// identity, the pinned host certificate, and the body written out as it arrives, so a clip of
// any size never sits whole in memory. Runs on the calling thread (a worker of its own).

#include <QString>
#include <QUrl>

class QIODevice;
class QSslCertificate;

namespace ClipDownload {

// The host's answer is waited for this long.
constexpr int k_TimeoutMs = 120000;

// "https://<host>:<port>/tallowfen/clips/<id>.mp4"; host and path taken as decoded text.
QUrl clipUrl(const QString& host, int port, const QString& idHex);

// "https://<host>:<port>/tallowfen/clips/<id>": the clip itself, which the host lets go of.
QUrl clipCopyUrl(const QString& host, int port, const QString& idHex);

// Asks the host to let go of its copy of a clip (DELETE); the HTTP status, 0 without an answer.
int drop(const QUrl& url, const QSslCertificate& pinned, int timeoutMs = k_TimeoutMs);

// The host label of the reasons: the name, or "the host" without one.
QString hostLabel(const QString& name);

// GETs the clip into `out`; an empty text on success, else the reason for the user (the host
// label in it). `*written` gets the number of bytes written to `out`.
QString fetch(const QUrl& url, const QSslCertificate& pinned, const QString& name, QIODevice& out, qint64* written,
              int timeoutMs = k_TimeoutMs);

// The reason for a file that could not be written.
QString writeFailedReason();

// While on, every fetch under way or started ends at once as if it took too long, and a let-go
// gets `k_CutShortDropMs` more to reach the host; the player's end turns it on for the workers
// still running past their wait, and off again after.
constexpr int k_CutShortDropMs = 1500;
void cutShort(bool on);

} // namespace ClipDownload
