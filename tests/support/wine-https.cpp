#ifdef _WIN32
#include "support/wine-https.h"

#include <windows.h>

#include <cstdint>
#include <filesystem>

#include "platform/digest.h"
#include "platform/files.h"
#include "support/support.h"

namespace testing_support {
namespace {

// Serves www/ over TLS on a port the system picks, writes the port once it listens, and ends
// when the file "stop" appears (or after ten minutes, should the test never say so).
constexpr const char* serverScript = R"(import http.server, os, ssl, sys, threading, time
root = sys.argv[1]
os.chdir(os.path.join(root, 'www'))
class quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), quiet)
tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
tls.load_cert_chain(os.path.join(root, 'cert.pem'), os.path.join(root, 'key.pem'))
server.socket = tls.wrap_socket(server.socket, server_side=True)
def watch():
    end = time.time() + 600
    while not os.path.exists(os.path.join(root, 'stop')) and time.time() < end:
        time.sleep(0.1)
    server.shutdown()
threading.Thread(target=watch, daemon=True).start()
with open(os.path.join(root, 'port.tmp'), 'w') as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(root, 'port.tmp'), os.path.join(root, 'port'))
server.serve_forever()
open(os.path.join(root, 'stopped'), 'w').close()
)";

bool underWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// Starts a Linux command line through the shell. Wine gives no handle for a Linux process, so
// nothing waits for it: it reports through files in the server's folder.
bool startUnix(const std::string& script) {
  std::wstring line = L"\"Z:\\bin\\sh\" -c \"";
  line += std::wstring(script.begin(), script.end());  // ASCII only
  line += L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(L"Z:\\bin\\sh", line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                      nullptr, nullptr, &si, &pi))
    return false;
  if (pi.hThread) CloseHandle(pi.hThread);
  if (pi.hProcess) CloseHandle(pi.hProcess);
  return true;
}

}  // namespace

wineHttpsServer::wineHttpsServer() {
  if (!underWine()) {
    why_ = "not running under Wine";
    return;
  }
  if (!fileExists("Z:\\usr\\bin\\python3") || !fileExists("Z:\\usr\\bin\\openssl")) {
    why_ = "no /usr/bin/python3 or /usr/bin/openssl on the Linux side";
    return;
  }
  std::uint32_t n = 0;
  plat::randomBytes(&n, sizeof n);
  const std::string name = "zelvorine-wine-https-" + std::to_string(n);
  dir_ = "Z:\\tmp\\" + name;
  unixDir_ = "/tmp/" + name;
  caFile_ = dir_ + "\\cert.pem";
  makeDir(dir_ + "\\www");
  writeFile(dir_ + "\\server.py", serverScript);
  // An RSA key: Wine's crypt32 finds about one ECDSA signature in 128 invalid (those with a
  // number shorter than the curve's size), and this certificate's signature is checked too.
  const std::string script =
      "cd " + unixDir_ +
      " && /usr/bin/openssl req -x509 -newkey rsa:2048 -nodes"
      " -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost"
      " -addext basicConstraints=critical,CA:TRUE -keyout key.pem -out cert.pem >/dev/null 2>&1"
      " && exec /usr/bin/python3 server.py " +
      unixDir_ + " >server.log 2>&1";
  if (!startUnix(script)) {
    why_ = "Wine could not start /bin/sh";
    return;
  }
  if (!eventually([this] { return fileExists(dir_ + "\\port"); }, 30)) {
    why_ = "the server did not start: " + readFile(dir_ + "\\server.log");
    return;
  }
  port_ = std::stoi(readFile(dir_ + "\\port"));
}

wineHttpsServer::~wineHttpsServer() {
  if (dir_.empty()) return;
  if (port_ != 0) {
    writeFile(dir_ + "\\stop", "");
    eventually([this] { return fileExists(dir_ + "\\stopped"); }, 5);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void wineHttpsServer::put(const std::string& name, const std::string& bytes) {
  writeFile(dir_ + "\\www\\" + name + ".tmp", bytes);
  // Whole or not at all, even for a request already on its way.
  plat::renameOver(dir_ + "\\www\\" + name + ".tmp", dir_ + "\\www\\" + name);
}

std::string wineHttpsServer::url(const std::string& name) const {
  return "https://localhost:" + std::to_string(port_) + "/" + name;
}

}  // namespace testing_support
#endif  // _WIN32
