// Diagnostics of the inference engine, on standard output as "<name>@<line>: <message>".
#pragma once

namespace zeltora::nn {

// Who reports. `{}` is the calling function at the calling line; a name alone keeps the calling line.
struct LogSite {
  constexpr LogSite(const char* site_name = __builtin_FUNCTION(), int site_line = __builtin_LINE())
      : name(site_name), line(site_line) {}

  const char* name;
  int line;
};

// The format brings its own line end.
[[gnu::cold, gnu::format(printf, 2, 3)]] void Log(LogSite site, const char* format, ...);

// Adds the line end.
[[gnu::cold]] void LogLine(LogSite site, const char* text);

}  // namespace zeltora::nn
