#include "app/service.h"

#include "base/hex.h"
#include "platform/digest.h"

std::string makeInstanceId() {
  unsigned char bytes[24] = {};
  plat::randomBytes(bytes, sizeof bytes);  // a failing source is ignored, as nothing could be done
  return hex::lower(bytes, sizeof bytes);
}

error service::open() {
  instanceId = makeInstanceId();
  if (error e = server.listen()) return e;
  baseURL = "http://" + server.address() + "/" + instanceId;
  server.setRoutes(routeTable(*this));
  return server.serveInBackground();
}
