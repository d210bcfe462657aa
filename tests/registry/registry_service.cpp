/*
 * Answers Pull, Push and Check from a directory of tessels, from seeds, or with configured
 * refusals. Each handler first goes through admit, which logs the call, waits out the delay and
 * may refuse it. Push and Check then validate the request and normalise its file in prepare before
 * they look for a seed, while Pull looks for its seed right away. The configuration does not
 * change after construction and is read without a lock; mutex_ guards the log and the store, and
 * stopMutex_ only the delays, so a waiting call does not hold up the others.
 */
#include "registry_service.hpp"

#include <algorithm>
#include <set>
#include <sstream>
#include <thread>

#include <google/protobuf/util/json_util.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "file_text.hpp"
#include "validator/validator.pb.h"

namespace tessel_registry {
namespace {

namespace fs = std::filesystem;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

// Has no ".proto" extension, so neither the scan in readStored nor the clean-up in Push takes it
// for the tessel's file.
constexpr const char* kDependenciesFile = "dependencies";

// The table is built on the first call and kept. Names are matched exactly, so "notfound" is not
// found in it.
const std::map<std::string, grpc::StatusCode>& codeNames() {
  static const std::map<std::string, grpc::StatusCode> names = {
      {"OK", grpc::StatusCode::OK},
      {"Canceled", grpc::StatusCode::CANCELLED},
      {"Unknown", grpc::StatusCode::UNKNOWN},
      {"InvalidArgument", grpc::StatusCode::INVALID_ARGUMENT},
      {"DeadlineExceeded", grpc::StatusCode::DEADLINE_EXCEEDED},
      {"NotFound", grpc::StatusCode::NOT_FOUND},
      {"AlreadyExists", grpc::StatusCode::ALREADY_EXISTS},
      {"PermissionDenied", grpc::StatusCode::PERMISSION_DENIED},
      {"ResourceExhausted", grpc::StatusCode::RESOURCE_EXHAUSTED},
      {"FailedPrecondition", grpc::StatusCode::FAILED_PRECONDITION},
      {"Aborted", grpc::StatusCode::ABORTED},
      {"OutOfRange", grpc::StatusCode::OUT_OF_RANGE},
      {"Unimplemented", grpc::StatusCode::UNIMPLEMENTED},
      {"Internal", grpc::StatusCode::INTERNAL},
      {"Unavailable", grpc::StatusCode::UNAVAILABLE},
      {"DataLoss", grpc::StatusCode::DATA_LOSS},
      {"Unauthenticated", grpc::StatusCode::UNAUTHENTICATED},
  };
  return names;
}

std::string toJson(const Message& message) {
  std::string out;
  (void)google::protobuf::util::MessageToJsonString(message, &out);
  return out;
}

// Returns the error text, or nothing on success. A missing section is no error and leaves `into`
// as it was; a bad entry ends the reading, with the entries before it already stored.
template <typename M>
std::optional<std::string> seedSection(const nlohmann::json& doc, const char* key, std::map<std::string, M>& into) {
  if (!doc.contains(key)) {
    return std::nullopt;
  }
  if (!doc[key].is_object()) {
    return std::string("\"") + key + "\" must be an object";
  }
  for (const auto& [name, value] : doc[key].items()) {
    M message;
    // The value goes back to text because protobuf reads JSON only from a string. A field that the
    // message type does not have is an error under the default options, so misspelt seeds are
    // reported.
    const auto status = google::protobuf::util::JsonStringToMessage(value.dump(), &message);
    if (!status.ok()) {
      return std::string(key) + " seed for \"" + name + "\": " + std::string(status.message());
    }
    into[name] = std::move(message);
  }
  return std::nullopt;
}

// Applies the (validator.field).regex options of the schema to every string
// field of `message` and of its nested messages. An absent nested message
// counts as an empty one, so a request without a name breaks the name rule.
std::optional<std::string> validate(const Message& message) {
  const auto* descriptor = message.GetDescriptor();
  const auto* reflection = message.GetReflection();
  // Goes through the fields of the type, not just those that are set, and reports the first broken
  // rule in the order of the descriptor.
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const FieldDescriptor* field = descriptor->field(i);
    if (field->is_repeated()) {
      continue;  // the schema puts no rule on a repeated field
    }
    if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      // GetMessage gives the default instance for an unset field, so the rules of the nested type
      // run on empty strings. As the descent follows types, it ends only while no singular message
      // field leads back to its own type.
      if (auto broken = validate(reflection->GetMessage(message, field))) {
        return broken;
      }
      continue;
    }
    // CPPTYPE_STRING covers bytes fields as well as string fields, so a rule on either kind is
    // applied.
    if (field->cpp_type() != FieldDescriptor::CPPTYPE_STRING || !field->options().HasExtension(validator::field)) {
      continue;
    }
    const auto& rule = field->options().GetExtension(validator::field);
    if (!rule.has_regex()) {
      continue;
    }
    const std::string value = reflection->GetString(message, field);
    // The rules are written for RE2 syntax; an unanchored match, as the rules anchor themselves.
    if (!RE2::PartialMatch(value, RE2(rule.regex(), RE2::Quiet))) {
      return "invalid field " + descriptor->name() + "." + field->name() + ": value \"" + value +
             "\" must match regex \"" + rule.regex() + "\"";
    }
  }
  return std::nullopt;
}

// Names that the store may use as a directory name: no separators, nothing hidden.
bool storableName(const std::string& name) {
  // Refusing a leading dot also rules out "." and "..", and the loop below refuses separators, so
  // store / name is a direct child of the store. "a.b-c_1" passes; ".git" and "../x" do not.
  if (name.empty() || name.front() == '.') {
    return false;
  }
  for (const char c : name) {
    // The cast is needed because std::isalnum is undefined for negative values, which a plain char
    // may have for bytes above 127.
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) {
      return false;
    }
  }
  return true;
}

// The registry's form of a file: line ends as line feeds, and a final one.
std::string storedBody(const std::string& body) {
  std::string out;
  out.reserve(body.size() + 1);
  for (std::size_t i = 0; i < body.size(); ++i) {
    // Drops a carriage return only when a line feed follows, so "a\r\nb" becomes "a\nb\n" once the
    // final line feed is added. A lone "\r" stays, and an empty body stays empty.
    if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') {
      continue;
    }
    out += body[i];
  }
  if (!out.empty() && out.back() != '\n') {
    out += '\n';
  }
  return out;
}

// One tessel as read from its directory, with the dependencies in the order of their file, which
// Pull keeps in its answer.
struct Stored {
  tessel::ProtoFile file;
  std::vector<std::string> dependencies;
};

// Gives nothing when the name cannot be a directory name, when there is no such directory, or when
// it holds no .proto file. Callers hold mutex_, so that no push replaces the file during the
// reading.
std::optional<Stored> readStored(const fs::path& store, const std::string& name) {
  if (!storableName(name)) {
    return std::nullopt;
  }
  const fs::path dir = store / name;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    return std::nullopt;
  }
  std::vector<fs::path> protos;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.is_regular_file() && entry.path().extension() == ".proto") {
      protos.push_back(entry.path());
    }
  }
  if (protos.empty()) {
    return std::nullopt;
  }
  // A directory is listed in no particular order. Sorting makes the choice repeatable: with
  // a.proto and b.proto present, a.proto is the one served.
  std::sort(protos.begin(), protos.end());
  Stored stored;
  stored.file.set_name(protos.front().filename().string());
  stored.file.set_body(tesselctl::testing::readText(protos.front()));
  std::istringstream deps(tesselctl::testing::readText(dir / kDependenciesFile));
  for (std::string line; std::getline(deps, line);) {
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.erase(0, 1);
    // Lines that are blank after trimming and lines that start with "#" are no dependencies. The
    // trimming also takes off the "\r" of files with CRLF line ends.
    if (!line.empty() && line.front() != '#') {
      stored.dependencies.push_back(line);
    }
  }
  return stored;
}

// Turns a dotted name into a path: "a.b.c" becomes "a/b/c". The parameter is a copy, which is
// changed in place.
std::string pathOf(std::string name) {
  std::replace(name.begin(), name.end(), '.', '/');
  return name;
}

// The file a push would store, or the refusal of the request.
grpc::Status prepare(const Message& request, const tessel::ProtoFile& file, tessel::ProtoFile& stored) {
  // The schema rules come first, so their message wins when a name breaks both checks. `stored` is
  // filled in only when the request passes, and callers use it only after an OK status.
  if (auto broken = validate(request)) {
    return {grpc::StatusCode::INVALID_ARGUMENT, *broken};
  }
  // The name rule's unescaped dot lets "a/proto" through; the store keeps bare names only.
  if (file.name().find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
    return {grpc::StatusCode::INVALID_ARGUMENT,
            "invalid field ProtoFile.name: \"" + file.name() + "\" is not a bare file name"};
  }
  // The request itself stays as it came; only this copy has the normalised body.
  stored.set_name(file.name());
  stored.set_body(storedBody(file.body()));
  return grpc::Status::OK;
}

}  // namespace

std::optional<grpc::StatusCode> parseStatusCode(const std::string& text) {
  if (const auto it = codeNames().find(text); it != codeNames().end()) {
    return it->second;
  }
  // Two digits at most keep std::stoi from overflowing, and 16 is the highest gRPC status code.
  // "5" and "05" both give NOT_FOUND; "17" and "-1" give nothing.
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos && text.size() <= 2) {
    const int number = std::stoi(text);
    if (number <= 16) {
      return static_cast<grpc::StatusCode>(number);
    }
  }
  return std::nullopt;
}

std::optional<std::string> loadSeeds(const fs::path& file, Seeds& seeds) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return "cannot read " + file.string();
  }
  // With exceptions switched off, a syntax error yields a discarded value, which the next line
  // turns into an error text.
  const nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    return file.string() + " is not a JSON object";
  }
  if (auto err = seedSection(doc, "pull", seeds.pull)) return err;
  if (auto err = seedSection(doc, "push", seeds.push)) return err;
  if (auto err = seedSection(doc, "check", seeds.check)) return err;
  return std::nullopt;
}

Registry::Registry(Config config) : config_(std::move(config)) {
  if (!config_.logFile.empty()) {
    // Opened for appending, so a registry started again on the same file adds to the earlier lines
    // instead of erasing them.
    log_.open(config_.logFile, std::ios::app | std::ios::binary);
  }
}

void Registry::stopWaiting() {
  // The flag is set under the lock so that a call cannot test it, find it false and then miss the
  // notification. It is never set back, so delays that begin later end at once too.
  const std::lock_guard lock(stopMutex_);
  stopping_ = true;
  stopped_.notify_all();
}

grpc::Status Registry::admit(const std::string& method, const std::string& tessel, const grpc::ServerContext& context,
                             const google::protobuf::Message& request) {
  // Taken before the lock and the delay, so that it tells when the call arrived and not when it
  // was answered.
  const auto received =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch());
  nlohmann::json metadata = nlohmann::json::object();
  for (const auto& [key, value] : context.client_metadata()) {
    // A key may come several times, so its values are gathered in an array. The lengths are passed
    // along because gRPC's string_ref need not end in a NUL.
    metadata[std::string(key.data(), key.size())].push_back(std::string(value.data(), value.size()));
  }
  if (log_.is_open()) {
    nlohmann::json line = {{"method", method},
                           {"request", nlohmann::json::parse(toJson(request))},
                           {"metadata", metadata},
                           {"received", received.count()}};
    // Held only until the line is written. The lock ends with this block, before the delay, so
    // that a waiting call blocks neither the log nor the store.
    const std::lock_guard lock(mutex_);
    // Metadata values can be binary. Without the replace handler, dump would throw on bytes that
    // are not UTF-8; with it they become replacement characters.
    log_ << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    // Another process may read the log while the registry runs, so a line must not linger in the
    // buffer.
    log_.flush();
  }
  // The two delays add up: 100 ms for all and 250 ms for this tessel make 350 ms.
  auto delay = config_.delay;
  if (const auto own = config_.tesselDelays.find(tessel); own != config_.tesselDelays.end()) {
    delay += own->second;
  }
  if (delay.count() > 0) {
    std::unique_lock lock(stopMutex_);
    // wait_for gives the mutex up while it sleeps, so many calls can wait at the same time. The
    // predicate ignores spurious wake-ups and returns at once when the stop came before the wait.
    stopped_.wait_for(lock, delay, [this] { return stopping_; });
  }
  // gRPC delivers metadata keys in lower case, so one spelling is enough. Only the presence of the
  // key counts here, not its value. This comes before the configured failures, so a call without
  // it gets this refusal even when a failure matches too.
  if (config_.requireAuth && !metadata.contains("authorization")) {
    return {grpc::StatusCode::UNAUTHENTICATED, "missing token"};
  }
  for (const Failure& failure : config_.failures) {
    if (failure.method == "*" || failure.method == method) {
      return {failure.code, failure.message};
    }
  }
  return grpc::Status::OK;
}

grpc::Status Registry::Pull(grpc::ServerContext* context, const tessel::PullRequest* request,
                            tessel::PullResponse* response) {
  if (auto status = admit("Pull", request->tessel_name().value(), *context, *request); !status.ok()) {
    return status;
  }
  const std::string& name = request->tessel_name().value();
  // Comes before any check of the name, so a seed can answer for names that the store could not
  // hold.
  if (const auto seed = config_.seeds.pull.find(name); seed != config_.seeds.pull.end()) {
    *response = seed->second;
    return grpc::Status::OK;
  }
  // Held until the answer is complete, so that a push cannot change the store between the tessel
  // and its dependencies.
  const std::lock_guard lock(mutex_);
  const auto stored = readStored(config_.store, name);
  if (!stored) {
    return {grpc::StatusCode::NOT_FOUND, "tessel \"" + name + "\" not found"};
  }
  *response->mutable_proto_file() = stored->file;
  // Every tessel that this one needs, directly or through another, once each.
  std::set<std::string> seen = {name};
  std::vector<std::pair<std::string, std::string>> pending;  // dependency, dependent
  // `pending` is a stack, so the names go in backwards to come out in file order. If a lists b and
  // c, and b lists d, the answer holds b, d, c: each dependency is followed by its own.
  for (auto it = stored->dependencies.rbegin(); it != stored->dependencies.rend(); ++it) {
    pending.emplace_back(*it, name);
  }
  while (!pending.empty()) {
    // A copy, not a reference, because pop_back destroys the element while both names are still
    // needed.
    const auto [dependency, dependent] = pending.back();
    pending.pop_back();
    // `seen` starts with the requested name, so a cycle ends here and the tessel is not listed as
    // its own dependency. One that is reached on two ways is added the first time only.
    if (!seen.insert(dependency).second) {
      continue;
    }
    const auto dep = readStored(config_.store, dependency);
    if (!dep) {
      return {grpc::StatusCode::NOT_FOUND, "dependency \"" + dependency + "\" of \"" + dependent + "\" not found"};
    }
    auto* entry = response->add_dependencies();
    entry->set_path(pathOf(dependency));
    *entry->mutable_proto_file() = dep->file;
    for (auto it = dep->dependencies.rbegin(); it != dep->dependencies.rend(); ++it) {
      pending.emplace_back(*it, dependency);
    }
  }
  return grpc::Status::OK;
}

grpc::Status Registry::Push(grpc::ServerContext* context, const tessel::PushRequest* request,
                            tessel::PushResponse* response) {
  if (auto status = admit("Push", request->tessel_name().value(), *context, *request); !status.ok()) {
    return status;
  }
  tessel::ProtoFile stored;
  // Runs before the seeds are looked up, so a seed answers only a valid request, unlike in Pull.
  if (auto status = prepare(*request, request->proto_file(), stored); !status.ok()) {
    return status;
  }
  const std::string& name = request->tessel_name().value();
  if (const auto seed = config_.seeds.push.find(name); seed != config_.seeds.push.end()) {
    *response = seed->second;
    return grpc::Status::OK;
  }
  const std::lock_guard lock(mutex_);
  const fs::path dir = config_.store / name;
  std::error_code ec;
  fs::create_directories(dir, ec);
  // Files from earlier pushes have to go: after a push under a new file name, readStored would
  // otherwise find two and might serve the old one. The dependencies file stays, so a pushed
  // tessel keeps its list.
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.path().extension() == ".proto") {
      fs::remove(entry.path(), ec);
    }
  }
  std::ofstream out(dir / stored.name(), std::ios::binary | std::ios::trunc);
  out << stored.body();
  // Closed before the test because buffered bytes may reach the disk only now; a failed write then
  // shows in the stream state.
  out.close();
  if (!out) {
    return {grpc::StatusCode::INTERNAL, "could not store " + name};
  }
  *response->mutable_proto_file() = stored;
  return grpc::Status::OK;
}

grpc::Status Registry::Check(grpc::ServerContext* context, const tessel::CheckRequest* request,
                             tessel::CheckResponse* response) {
  if (auto status = admit("Check", request->tessel_name().value(), *context, *request); !status.ok()) {
    return status;
  }
  // Takes the same steps as Push but neither reads nor writes the store, so mutex_ is not needed.
  // The answer holds the file in the form in which Push would keep it.
  tessel::ProtoFile stored;
  if (auto status = prepare(*request, request->proto_file(), stored); !status.ok()) {
    return status;
  }
  if (const auto seed = config_.seeds.check.find(request->tessel_name().value()); seed != config_.seeds.check.end()) {
    *response = seed->second;
    return grpc::Status::OK;
  }
  *response->mutable_proto_file() = stored;
  return grpc::Status::OK;
}

}  // namespace tessel_registry
