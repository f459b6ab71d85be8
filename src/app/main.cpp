// ZELVORINE Music Archive: a local service with a desktop front end. The program lives as long as
// its desktop window; it always ends with status 0.
#include "app/launcher.h"
#include "app/service.h"

int main() {
  service svc;
  if (svc.open()) return 0;
  runDesktopWindow(svc.baseURL);
  return 0;
}
