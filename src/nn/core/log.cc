#include "nn/core/log.h"

#include <cstdarg>
#include <cstdio>

namespace zeltora::nn {

void Log(LogSite site, const char* format, ...) {
  std::printf("%s@%d: ", site.name, site.line);
  va_list arguments;
  va_start(arguments, format);
  std::vprintf(format, arguments);
  va_end(arguments);
}

void LogLine(LogSite site, const char* text) { Log(site, "%s\n", text); }

}  // namespace zeltora::nn
