// The Linux window host: started with the service's base address, it stands in for the desktop
// window. Without a terminal it waits for the end of its input, Ctrl+C or SIGTERM, then asks the
// service to stop any running download, as closing the desktop window does.
#include <curl/curl.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace {

void postStop(const std::string& base) {
  CURL* c = curl_easy_init();
  if (!c) return;
  const std::string url = base + "/stop";
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 3L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_perform(c);
  curl_easy_cleanup(c);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string base = argv[1];
  curl_global_init(CURL_GLOBAL_DEFAULT);

  // Wait for the end of input or one of the ending signals, whichever comes first.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread reader([&] {
    char buf[4096];
    while (read(0, buf, sizeof buf) > 0) {
    }
    kill(getpid(), SIGTERM);
  });
  reader.detach();
  int sig = 0;
  sigwait(&set, &sig);

  postStop(base);
  curl_global_cleanup();
  return 0;
}
