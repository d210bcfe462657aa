// What a registry call carries besides its request message. Pull goes out
// with an empty context; push and check carry the user's authorization.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tesselctl::commands {

// A background context without deadline or cancellation, holding the
// outgoing call metadata as key/value pairs in the order they were added.
// Keys may be written in any case: they travel lower-cased, as gRPC requires
// ("SELECTEDROLE" arrives as "selectedrole").
struct RequestContext {
  std::vector<std::pair<std::string, std::string>> metadata;
};

}  // namespace tesselctl::commands
