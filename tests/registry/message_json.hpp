// The protobuf JSON form of the registry's messages, as the test registry's
// seed file and request log carry it, for test processes that link the
// program's messages. Those are built for protobuf's lite runtime and carry
// no descriptors, so the conversion goes through their binary encoding and
// the schema's descriptor set, which the build writes from the same .proto
// files (TESSELCTL_SCHEMA_DESCRIPTOR_SET).
#pragma once

#include <string>

#include <google/protobuf/message_lite.h>

namespace tesselctl::testing {

// `message` in the JSON form that MessageToJsonString gives with its default
// options (field names in lower camel case, bytes in base64, fields at their
// default value left out). Throws std::runtime_error when the schema has no
// such message.
std::string messageToJson(const google::protobuf::MessageLite& message);

// Replaces `message` with the one `json` describes, read as
// JsonStringToMessage does with its default options (an unknown field is an
// error). Throws std::runtime_error when the text is no such message.
void messageFromJson(const std::string& json, google::protobuf::MessageLite& message);

}  // namespace tesselctl::testing
