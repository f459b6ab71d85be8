/*
 * Runs the program by opening the service and then the desktop window at its base URL. Each start
 * failure goes to the test sink when one is set, otherwise to the platform's failure display.
 */
#include "app/startup.h"

#include "app/launcher.h"
#include "app/service.h"
#include "platform/desktop.h"
#include "product/names.h"

namespace {

std::function<void(const std::string&)>& sink() {
  // A function-local static, built on first use, so the sink is empty until a test sets one.
  static std::function<void(const std::string&)> s;
  return s;
}

}  // namespace

void setStartFailureSink(std::function<void(const std::string& why)> s) { sink() = std::move(s); }

void reportStartFailure(const std::string& why) {
  if (sink()) return sink()(why);
  plat::showStartFailure(product::appName, why);
}

void runProgram(service& svc) {
  if (error e = svc.open())
    return reportStartFailure(
        "Yerel hizmet (127.0.0.1) başlatılamadı; program penceresi açılamıyor.\nAyrıntı: " +
        e.text);
  if (error e = runDesktopWindow(svc.baseURL)) reportStartFailure(e.text);
}
