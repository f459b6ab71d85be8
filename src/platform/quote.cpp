#include "platform/quote.h"

#include "base/ascii.h"

namespace quote {
namespace {

void appendBackslashes(std::string& out, std::size_t n) { out.append(n, '\\'); }

}  // namespace

std::string arg(std::string_view a) {
  if (!a.empty() && a.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(a);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : a) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // The runtime halves a backslash run before a quote and takes an odd last one as the
      // quote's escape: 2n+1 backslashes give n backslashes and a literal quote.
      appendBackslashes(out, 2 * backslashes + 1);
    } else {
      appendBackslashes(out, backslashes);  // not before a quote: taken literally
    }
    backslashes = 0;
    out += c;
  }
  // The closing quote would otherwise be escaped by a trailing run.
  appendBackslashes(out, 2 * backslashes);
  out += '"';
  return out;
}

std::string commandLine(std::string_view exe, const std::vector<std::string>& args) {
  std::string out;
  if (exe.empty() || exe.find_first_of(" \t") != std::string_view::npos) {
    out += '"';
    out += exe;
    out += '"';
  } else {
    out += exe;
  }
  for (const std::string& a : args) {
    out += ' ';
    out += arg(a);
  }
  return out;
}

bool isBatchFile(std::string_view exe) {
  return ascii::endsWithNoCase(exe, ".bat") || ascii::endsWithNoCase(exe, ".cmd");
}

result<std::string> batchCommandLine(std::string_view cmdExe, std::string_view script,
                                     const std::vector<std::string>& args) {
  result<std::string> r;
  if (script.find('"') != std::string_view::npos || script.empty() || script.back() == '\\') {
    r.err = error::of("batch file name cannot be quoted: " + std::string(script));
    return r;
  }
  // /d: no AutoRun commands from the registry; /v:OFF: "!" is not expanded; /e:ON: needed for
  // the "%" substitution below. cmd /c strips the outermost pair of quotes around the rest.
  std::string out(cmdExe);
  out += " /e:ON /v:OFF /d /c \"\"";
  out += script;
  out += '"';
  for (const std::string& a : args) {
    if (a.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      r.err = error::of("batch file argument holds a line break: " + std::string(script));
      return r;
    }
    // Outside quotes cmd acts on & | < > ^ ( ) and more: quote every argument that holds
    // anything but a small set of inert characters.
    bool quoted = a.empty() || a.back() == '\\';
    for (char ch : a) {
      const auto c = static_cast<unsigned char>(ch);
      if (c < 0x80 && !std::isalnum(c) &&
          std::string_view("#$*+-./:?@\\_").find(ch) == std::string_view::npos)
        quoted = true;
    }
    out += ' ';
    if (quoted) out += '"';
    std::size_t backslashes = 0;
    for (char c : a) {
      if (c == '\\') {
        ++backslashes;
        out += c;
        continue;
      }
      if (c == '"') {
        // Double the run before it for the script's own C runtime, and double the quote, which
        // leaves cmd's quote state as it was and reads as one literal quote in the runtime.
        appendBackslashes(out, backslashes);
        out += '"';
      } else if (c == '%') {
        // cmd expands %name% even inside quotes and has no escape for it on a /c line;
        // "%cd:~,%" is an empty substring of a variable that always exists, so "%%cd:~,%"
        // comes out as a single literal "%".
        out += "%%cd:~,";
      }
      backslashes = 0;
      out += c;
    }
    if (quoted) {
      appendBackslashes(out, backslashes);
      out += '"';
    }
  }
  out += '"';
  r.value = std::move(out);
  return r;
}

}  // namespace quote
