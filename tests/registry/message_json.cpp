/*
 * Converts between lite messages and JSON by way of the binary encoding, which both sides
 * understand without sharing descriptors. The message supplies its bytes and its type name; the
 * resolver finds the fields of that type in a descriptor pool loaded from the schema's file.
 */
#include "message_json.hpp"

#include <fstream>
#include <memory>
#include <stdexcept>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/type_resolver.h>
#include <google/protobuf/util/type_resolver_util.h>

namespace tesselctl::testing {
namespace {

namespace protobuf = google::protobuf;

// The resolver and typeUrl must use the same prefix, or no type is found.
constexpr char kTypeUrlPrefix[] = "type.googleapis.com";

// A pool of its own: the process's generated pool knows none of the schema's
// messages, since the lite ones register nothing.
protobuf::util::TypeResolver& schemaResolver() {
  // Built once, on first use; if loading throws, the next call tries again.
  static const std::unique_ptr<protobuf::DescriptorPool> pool = [] {
    protobuf::FileDescriptorSet set;
    std::ifstream in(TESSELCTL_SCHEMA_DESCRIPTOR_SET, std::ios::binary);
    if (!set.ParseFromIstream(&in)) {
      throw std::runtime_error("cannot read the schema's descriptor set " TESSELCTL_SCHEMA_DESCRIPTOR_SET);
    }
    auto built = std::make_unique<protobuf::DescriptorPool>();
    for (const auto& file : set.file()) {
      // BuildFile needs a file's imports in the pool already, so the set must list imports before
      // the files that use them.
      if (built->BuildFile(file) == nullptr) {
        throw std::runtime_error("the schema's descriptor set does not build: " + file.name());
      }
    }
    return built;
  }();
  // The resolver keeps using the pool, so it is declared second and destroyed first.
  static const std::unique_ptr<protobuf::util::TypeResolver> resolver(
      protobuf::util::NewTypeResolverForDescriptorPool(kTypeUrlPrefix, pool.get()));
  return *resolver;
}

std::string typeUrl(const protobuf::MessageLite& message) {
  return std::string(kTypeUrlPrefix) + "/" + message.GetTypeName();
}

}  // namespace

std::string messageToJson(const protobuf::MessageLite& message) {
  std::string json;
  const auto status =
      protobuf::util::BinaryToJsonString(&schemaResolver(), typeUrl(message), message.SerializeAsString(), &json);
  if (!status.ok()) {
    throw std::runtime_error(message.GetTypeName() + " to JSON: " + status.ToString());
  }
  return json;
}

void messageFromJson(const std::string& json, protobuf::MessageLite& message) {
  std::string binary;
  const auto status = protobuf::util::JsonToBinaryString(&schemaResolver(), typeUrl(message), json, &binary);
  if (!status.ok()) {
    throw std::runtime_error(message.GetTypeName() + " from JSON: " + status.ToString());
  }
  // Reached only once the JSON has converted, so text that is refused above leaves the caller's
  // message untouched.
  if (!message.ParseFromString(binary)) {
    throw std::runtime_error(message.GetTypeName() + " from JSON: its encoding does not decode");
  }
}

}  // namespace tesselctl::testing
