// The classic player's log while a stream runs: submitting one launch-request line (both
// secret fields redacted) from a streaming thread, against a plain buffered write of the same
// line to a file in the same run. The streaming thread must only pay for redaction and a queue
// hand-over, never for the disk. Ends with each submission / the plain write.

#include "path.h"
#include "playerlog.h"
#include "streamutils.h"

#include <QDir>
#include <QString>

#include <benchmark/benchmark.h>

#include "median_reporter.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const QString k_Line = QStringLiteral(
    "00:01:02 - Qt Info: Executing request: https://192.0.2.10:47984/launch?uniqueid=0123456789abcdef"
    "&uuid=6f1c2a0e-58b4-4d0b-9a31-2c7f4be0d9aa&appid=881448767&mode=1920x1080x60&additionalStates=1&sops=0"
    "&rikey=8d3f4b2a9c1e7f6d5b4a3c2e1f0a9b8c&rikeyid=-1234567890&localAudioPlayMode=0&surroundAudioInfo=196610\n");

// One log file per run in a private folder, as a portable-mode run makes it.
struct LogSandbox {
  std::string dir;
  LogSandbox()
  {
    char pattern[] = "/tmp/tp-bench-XXXXXX";
    dir = mkdtemp(pattern);
    QDir::setCurrent(QString::fromStdString(dir));
    Path::initialize(true);
    PlayerLog::setUp();
  }
  ~LogSandbox()
  {
    PlayerLog::shutDown();
    std::system(("rm -rf '" + dir + "'").c_str());
  }
};

LogSandbox& sandbox()
{
  static LogSandbox box;
  return box;
}

void BM_StreamingModeSubmit(benchmark::State& state)
{
  sandbox();
  StreamUtils::enterAsyncLoggingMode();
  std::int64_t n = 0;
  for (auto _ : state) {
    logToLoggerStream(k_Line);
    // Stay below the per-run cap, and let the writer catch up now and then so the queue (and
    // memory) stays bounded; neither is timed.
    if (++n % 20000 == 0) {
      state.PauseTiming();
      PlayerLog::testing::drain();
      PlayerLog::testing::setCharacterTotal(0);
      state.ResumeTiming();
    }
  }
  StreamUtils::exitAsyncLoggingMode();
  PlayerLog::testing::drain();
  PlayerLog::testing::setCharacterTotal(0);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StreamingModeSubmit);

// The same submission outside a stream: the calling thread writes and flushes each line.
void BM_DirectSubmit(benchmark::State& state)
{
  sandbox();
  std::int64_t n = 0;
  for (auto _ : state) {
    logToLoggerStream(k_Line);
    if (++n % 20000 == 0) {
      PlayerLog::testing::setCharacterTotal(0);
    }
  }
  PlayerLog::testing::setCharacterTotal(0);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DirectSubmit);

// The floor: the same bytes through a buffered stdio file, no redaction, no flush per line.
void BM_PlainBufferedWrite(benchmark::State& state)
{
  const std::string path = sandbox().dir + "/plain.log";
  FILE* file = std::fopen(path.c_str(), "w");
  const QByteArray bytes = k_Line.toUtf8();
  for (auto _ : state) {
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), file);
  }
  std::fclose(file);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainBufferedWrite);

class ratio_reporter_t : public bench::median_reporter_t {
  void print_ratios() override {
    print_ratio("median per launch-request line: submitted in streaming mode / plain buffered write",
                "BM_StreamingModeSubmit/", "BM_PlainBufferedWrite/", "ns");
    print_ratio("median per launch-request line: submitted outside a stream (written and flushed) / "
                "plain buffered write",
                "BM_DirectSubmit/", "BM_PlainBufferedWrite/", "ns");
  }
};

} // namespace

int main(int argc, char** argv) {
  ratio_reporter_t reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
