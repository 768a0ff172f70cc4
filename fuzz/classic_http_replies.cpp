// The classic player's host replies: any bytes go through the status check, the server
// information reader, the app list reader and the element readers without a crash; a status
// check never fails with 200, and an app list never holds an app without id or title before
// its last one.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include <QString>
#include <QtGlobal>

#include "nvxml.h"

namespace {
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qInstallMessageHandler(quiet);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 16) {
    return 0;
  }
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

  try {
    NvXml::verifyResponseStatus(text);
  } catch (const GfeHttpResponseException& e) {
    if (e.getStatusCode() == 200) {
      std::abort();
    }
  }

  const NvXml::HostFields fields = NvXml::readHostFields(text, 47989);
  if (fields.name.isEmpty() || fields.httpsPort == 0 || fields.externalPort == 0) {
    std::abort(); // every field has its default
  }

  try {
    const QList<NvApp> apps = NvXml::parseAppList(text);
    for (qsizetype i = 0; i + 1 < apps.size(); i++) {
      if (apps[i].id == 0 || apps[i].name.isEmpty()) {
        std::abort();
      }
    }
  } catch (const std::runtime_error&) {
  }

  (void)NvXml::getXmlStringFromHex(text, QStringLiteral("sessionUrl0"));
  (void)NvXml::parseQuad(NvXml::getXmlString(text, QStringLiteral("appversion")));
  return 0;
}
