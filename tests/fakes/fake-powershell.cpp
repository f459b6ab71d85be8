// Stands in for powershell.exe in the Windows tests. Writes to the file named by
// FAKE_POWERSHELL_RECORD one line per argument, then, when an argument follows "-File", the
// facts about that script file as they are while "PowerShell" runs: "exists=yes|no" and
// "bom=yes|no" (the first three bytes are EF BB BF). Copies the file named by
// FAKE_POWERSHELL_OUTPUT, if set, to standard output byte for byte, as the folder dialog's
// command prints the chosen folder. With FAKE_POWERSHELL_QUIT set, it then waits until that file
// exists, as the desktop window stays open until the user closes it; the record is complete
// before the wait.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "args.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

static std::wstring wide(const std::string& s) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring w(n > 0 ? static_cast<std::size_t>(n - 1) : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), n);
  return w;
}
#define FAKE_PATH(s) std::filesystem::path(wide(s))
#else
#define FAKE_PATH(s) std::filesystem::path(s)
#endif

int main(int argc, char** argv) {
  const std::vector<std::string> args = fakeArgs(argc, argv);
  const std::string record = fakeEnv("FAKE_POWERSHELL_RECORD");
  if (!record.empty()) {
    std::ofstream out(FAKE_PATH(record + ".tmp"), std::ios::binary);
    std::string script;
    for (std::size_t i = 0; i < args.size(); ++i) {
      out << args[i] << '\n';
      if (args[i] == "-File" && i + 1 < args.size()) script = args[i + 1];
    }
    if (!script.empty()) {
      std::ifstream in(FAKE_PATH(script), std::ios::binary);
      std::string head(3, '\0');
      const bool exists = in.good();
      in.read(head.data(), 3);
      out << "exists=" << (exists ? "yes" : "no") << '\n';
      out << "bom=" << (in.gcount() == 3 && head == "\xEF\xBB\xBF" ? "yes" : "no") << '\n';
    }
    out.close();
    std::filesystem::rename(FAKE_PATH(record + ".tmp"), FAKE_PATH(record));
  }
  const std::string output = fakeEnv("FAKE_POWERSHELL_OUTPUT");
  if (!output.empty()) {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);  // no "\n" to "\r\n" translation
#endif
    std::ifstream in(FAKE_PATH(output), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
  // A test that has ended removes its folders at once, perhaps before the next look finds the
  // file: a folder that has gone ends the wait too.
  const std::string quit = fakeEnv("FAKE_POWERSHELL_QUIT");
  while (!quit.empty() && !std::filesystem::exists(FAKE_PATH(quit)) &&
         std::filesystem::exists(FAKE_PATH(quit).parent_path()))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return 0;
}
