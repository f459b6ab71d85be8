// Stands in for the window host in black-box tests: writes the address it was given to the file
// named by FAKE_WINDOW_RECORD, then waits until the file named by FAKE_WINDOW_QUIT exists.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

int main(int argc, char** argv) {
  const char* record = std::getenv("FAKE_WINDOW_RECORD");
  const char* quit = std::getenv("FAKE_WINDOW_QUIT");
  if (record) {
    std::ofstream out(std::string(record) + ".tmp", std::ios::binary);
    for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
    out.close();
    std::filesystem::rename(std::string(record) + ".tmp", record);
  }
  while (quit && !std::filesystem::exists(quit))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return 0;
}
