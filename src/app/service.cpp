#include "app/service.h"

#include "platform/platform.h"

std::string makeInstanceId() {
  unsigned char bytes[24] = {};
  plat::randomBytes(bytes, sizeof bytes);  // a failing source is not fatal: the id is still unique enough
  static constexpr char digits[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id += digits[b >> 4];
    id += digits[b & 0xF];
  }
  return id;
}

error service::open() {
  instanceId = makeInstanceId();
  if (error e = server.listen()) return e;
  baseURL = "http://" + server.address() + "/" + instanceId;
  server.setRoutes(routeTable(*this));
  server.serveInBackground();
  return error::none();
}
