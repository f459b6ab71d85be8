// Stands in for the window host in black-box tests: writes the address it was given to the file
// named by FAKE_WINDOW_RECORD, then waits until the file named by FAKE_WINDOW_QUIT exists. A
// SIGTERM ends the wait too, after a note in the file named by FAKE_WINDOW_TERMINATED.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

volatile std::sig_atomic_t terminated = 0;

extern "C" void noteTerm(int) { terminated = 1; }

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGTERM, noteTerm);
  const char* record = std::getenv("FAKE_WINDOW_RECORD");
  const char* quit = std::getenv("FAKE_WINDOW_QUIT");
  if (record) {
    std::ofstream out(std::string(record) + ".tmp", std::ios::binary);
    for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
    out.close();
    std::filesystem::rename(std::string(record) + ".tmp", record);
  }
  while (quit && !std::filesystem::exists(quit) && !terminated)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const char* note = std::getenv("FAKE_WINDOW_TERMINATED");
  if (terminated && note) std::ofstream(note) << "SIGTERM\n";
  return 0;
}
