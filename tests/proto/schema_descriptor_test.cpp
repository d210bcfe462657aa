// The registry schema's descriptors: what the registry and other readers of
// the schema see (file, package and options, the messages in their order,
// JSON names, the validation rules). The program's own copy of the schema is
// built for the lite runtime and carries none of this.
#include <string>
#include <utility>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include "ombra/kiv/tessel/tessel.pb.h"
#include "tesselctl/config.hpp"
#include "validator/validator.pb.h"

namespace {

namespace tessel = ombra::kiv::tessel;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;

// The generated pool holds the schemas linked into this program, each under the path it was
// compiled with, so compiling from another root would make this lookup return null.
TEST(Schema, DescriptorIsRegisteredUnderItsPath) {
  const auto* schema = DescriptorPool::generated_pool()->FindFileByName("ombra/kiv/tessel/tessel.proto");
  ASSERT_NE(schema, nullptr);
  // Compares pointers: the generated class must belong to the very file found by name.
  EXPECT_EQ(tessel::PullRequest::descriptor()->file(), schema);
  EXPECT_EQ(schema->package(), "ombra.kiv.tessel");
  EXPECT_EQ(schema->syntax(), google::protobuf::FileDescriptor::SYNTAX_PROTO3);
  EXPECT_EQ(schema->options().go_package(), "tessel/ombra/kiv/tessel");
  EXPECT_EQ(schema->options().java_package(), std::string(tesselctl::config::kJavaPackagePrefix) + "ombra.kiv.tessel");
  EXPECT_TRUE(schema->options().java_multiple_files());

  const char* order[] = {"PullRequest",   "PullResponse", "PushRequest", "PushResponse", "CheckRequest",
                         "CheckResponse", "TesselName",   "Dependency",  "ProtoFile"};
  // The loop below indexes order by the same count, so a different number of messages has to stop
  // the test here.
  ASSERT_EQ(schema->message_type_count(), 9);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(schema->message_type(i)->name(), order[i]);
  }
  const auto* noChecks = tessel::PushRequest::descriptor()->FindFieldByNumber(10);
  ASSERT_NE(noChecks, nullptr);
  EXPECT_EQ(noChecks->name(), "no_checks");
  // The JSON name is derived from the field name in lower camel case: "no_checks" becomes
  // "noChecks".
  EXPECT_EQ(noChecks->json_name(), "noChecks");
  EXPECT_EQ(tessel::PullRequest::descriptor()->FindFieldByNumber(1)->json_name(), "tesselName");
  EXPECT_EQ(tessel::Dependency::descriptor()->FindFieldByNumber(2)->json_name(), "protoFile");
}

TEST(Schema, ValidationRulesAreReadableAsExtension65020) {
  const auto* extension =
      DescriptorPool::generated_pool()->FindExtensionByNumber(google::protobuf::FieldOptions::descriptor(), 65020);
  ASSERT_NE(extension, nullptr);
  EXPECT_EQ(extension->full_name(), "validator.field");
  EXPECT_EQ(extension->message_type()->FindFieldByNumber(1)->name(), "regex");

  // The group after the prefix must occur at least once, so "play.x" satisfies the first rule and
  // "play" alone does not.
  const std::pair<const FieldDescriptor*, std::string> rules[] = {
      {tessel::TesselName::descriptor()->FindFieldByName("value"), "^(ombra|kiv|play)([.][a-z][a-z0-9]*)+$"},
      {tessel::ProtoFile::descriptor()->FindFieldByName("name"), "^[a-z]+.proto$"},
  };
  for (const auto& [field, regex] : rules) {
    // GetExtension returns a default message when the option is absent, so a lost rule shows up as
    // an empty regex.
    EXPECT_EQ(field->options().GetExtension(validator::field).regex(), regex);
  }
  // For the same reason, the absence of a rule has to be asked with HasExtension.
  EXPECT_FALSE(tessel::ProtoFile::descriptor()->FindFieldByName("body")->options().HasExtension(validator::field));
}

}  // namespace
