#pragma once
// Every library message goes, printf-style, to the logMessage slot of the connection
// callbacks copied by the last start (nowhere when there is none).

extern "C" {
void QbLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
}
