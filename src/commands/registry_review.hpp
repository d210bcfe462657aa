// What push and check share: the local file goes to the registry with the
// user's authorization, and the registry's version comes back through the
// review.
#pragma once

#include <string>

#include "client.hpp"
#include "context.hpp"
#include "errors.hpp"
#include "workspace.hpp"

namespace tesselctl::commands {

// Sends the tessel `name`'s local file with `call` (a TesselClient member
// such as &TesselClient::Push) in the request `fill` builds from it, then
// reviews the registry's file. Failures are reported in the order the user
// can mend them: the local file, then the channel, then the login, then the
// call.
template <typename Request, typename Call, typename Fill>
void sendForReview(const std::string& name, Call call, Fill fill) {
  const ombra::kiv::tessel::ProtoFile local = checked(protofileOfTessel(name));
  Request request;
  request.mutable_tessel_name()->set_value(name);
  *request.mutable_proto_file() = local;
  fill(request);
  const TesselClient client = checked(getClient());
  const RequestContext context = getContextWithAuth();
  const auto response = checked((client.*call)(context, request));
  if (!response.has_proto_file()) {
    check("the registry sent no file for tessel " + name);
  }
  writeTessel(name, response.proto_file());
}

}  // namespace tesselctl::commands
