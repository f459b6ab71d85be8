#include "app/service.h"

#include "base/hex.h"
#include "platform/digest.h"

result<std::string> makeInstanceId(randomSource source) {
  result<std::string> id;
  unsigned char bytes[24] = {};
  // The identifier is the only guard of the routes that start work and end the program: without
  // fresh random bytes it would be guessable, so there is then no identifier and no start.
  if (!source(bytes, sizeof bytes)) {
    id.err = error::of(std::string(noRandomSource));
    return id;
  }
  id.value = hex::lower(bytes, sizeof bytes);
  return id;
}

error service::open() {
  auto id = makeInstanceId();
  if (id.err) return id.err;
  instanceId = std::move(id.value);
  if (error e = server.listen()) return e;
  baseURL = "http://" + server.address() + "/" + instanceId;
  server.setRoutes(routeTable(*this), "/" + instanceId);
  return server.serveInBackground();
}
