/*
 * Turns the model's leaves and a few server facts into the JSON texts of a Signal K server. For
 * HTTP, the leaves are hung into one nested tree, from which a request path then picks a part. For
 * the stream there are a hello, value deltas grouped by time stamp, descriptions of the leaves and
 * a refusal of writes. Nothing is kept between calls, and the vessel's URN must be the same in all
 * of them for the references to match.
 */
#include "signalk/signalk_documents.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "signalk/signalk_time.h"

namespace kv3::signalk {
namespace {

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.';
}

// Empty text fails, so a host with a colon but no port after it is refused.
bool is_digits(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// These addresses mean "all interfaces" when listening and are no use to a client as a
// destination. IPv6 is compared in brackets, the form in which the host is cut out below.
bool is_wildcard(std::string_view host) {
  return host == "0.0.0.0" || host == "[::]" || host == "[::0]" || host == "[0:0:0:0:0:0:0:0]";
}

// host[:port], host a name or IPv4 address, or [IPv6][:port].
bool is_plain_host(std::string_view text) {
  if (text.empty() || text.size() > 255) return false;
  std::string_view host = text;
  std::string_view port;
  if (text.front() == '[') {
    const auto close = text.find(']');
    // At least two characters must stand between the brackets, as in "[::]", where the closing one
    // is at index 3.
    if (close == std::string_view::npos || close < 3) return false;
    for (const char c : text.substr(1, close - 1)) {
      const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex && c != ':' && c != '.') return false;
    }
    host = text.substr(0, close + 1);
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      if (!is_digits(port)) return false;
    }
  } else {
    // The first colon starts the port, so an IPv6 address without brackets fails: "::1" leaves
    // ":1" as its port, which is not all digits.
    if (const auto colon = text.find(':'); colon != std::string_view::npos) {
      host = text.substr(0, colon);
      port = text.substr(colon + 1);
      if (!is_digits(port)) return false;
    }
    if (host.empty()) return false;
    for (const char c : host) {
      if (!is_host_char(c)) return false;
    }
  }
  return !is_wildcard(host);
}

// Empty fields are left out, so a leaf with none of the three gives {}.
Json meta_object(const Leaf& leaf) {
  Json meta = Json::object();
  if (!leaf.units.empty()) meta["units"] = leaf.units;
  if (!leaf.display_name.empty()) meta["displayName"] = leaf.display_name;
  if (!leaf.description.empty()) meta["description"] = leaf.description;
  return meta;
}

// Walks down `tree` along the dotted path, making the objects on the way.
Json& node_at(Json& tree, std::string_view path) {
  Json* node = &tree;
  while (true) {
    const auto dot = path.find('.');
    const std::string key(path.substr(0, dot));
    // Indexing a null node turns it into an object and adds the key, so "a.b" on an empty tree
    // makes "a" an object holding a null "b" for the caller to assign.
    node = &(*node)[key];
    if (dot == std::string_view::npos) return *node;
    path.remove_prefix(dot + 1);
  }
}

// Appends JSON texts to a string as dump() writes them (no indent, UTF-8 as is, invalid
// UTF-8 replaced), with one serializer for the whole message.
class JsonWriter {
 public:
  // The serializer appends to the same string as the direct writes, so the pieces stay in call
  // order. The string must outlive the writer.
  explicit JsonWriter(std::string& out)
      : out_(out), serializer_(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                               Json::error_handler_t::replace) {}

  void value(const Json& json) { serializer_.dump(json, false, false, 0); }

  // Plain text (printable ASCII without quote or backslash, as every path is) as it stands,
  // anything else through the serializer.
  void string(std::string_view text) {
    // Bytes of 0x80 and above fail this test whether char is signed (negative) or unsigned (above
    // 0x7e), so UTF-8 text goes to the serializer.
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
      return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
    });
    if (!plain) return value(Json(text));
    out_ += '"';
    out_ += text;
    out_ += '"';
  }

 private:
  std::string& out_;
  nlohmann::detail::serializer<Json> serializer_;
};

}  // namespace

// With the replace handler, invalid UTF-8 in a name or value becomes the replacement character;
// the default handler would throw and lose the whole document.
std::string dump(const Json& json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string error_body(std::string_view message) {
  Json body = Json::object();
  body["error"] = message;
  return dump(body);
}

std::string advertised_host(std::optional<std::string_view> host_header,
                            const std::string& fallback) {
  if (host_header && is_plain_host(*host_header)) return std::string(*host_header);
  return fallback;
}

std::string discovery_document(const std::string& host, std::string_view program_version) {
  Json v1 = Json::object();
  v1["version"] = SPEC_VERSION;
  v1["signalk-http"] = "http://" + host + "/signalk/v1/api/";
  v1["signalk-ws"] = "ws://" + host + "/signalk/v1/stream";
  Json body = Json::object();
  // A braced list made up of pairs that begin with a string becomes an object, here {"v1": {...}},
  // not an array.
  body["endpoints"] = {{"v1", std::move(v1)}};
  body["server"] = {{"id", SERVER_ID}, {"version", program_version}};
  return dump(body);
}

Json leaf_object(const Leaf& leaf) {
  Json object = Json::object();
  object["value"] = leaf.value;
  object["timestamp"] = iso8601(leaf.timestamp);
  object["$source"] = SOURCE_LABEL;
  object["meta"] = meta_object(leaf);
  return object;
}

Json full_model(const Model& model, const std::string& self_urn) {
  Json vessel = Json::object();
  vessel["uuid"] = self_urn;
  // The tree is built in the vessel first and moved under its URN afterwards. That key must equal
  // the part of "self" after "vessels.".
  for (const Leaf& leaf : model.leaves()) node_at(vessel, leaf.path) = leaf_object(leaf);
  Json full = Json::object();
  full["version"] = SPEC_VERSION;
  full["self"] = "vessels." + self_urn;
  full["vessels"] = {{self_urn, std::move(vessel)}};
  Json source = Json::object();
  source["label"] = SOURCE_LABEL;
  source["type"] = "Expedition";
  full["sources"] = {{std::string(SOURCE_LABEL), std::move(source)}};
  return full;
}

// Each segment goes one object deeper and the part found is copied out. No segments give the whole
// document. A missing key, or a step below a plain value, gives nullopt, which differs from a
// value that is present but null.
std::optional<Json> model_part(const Json& full, const std::vector<std::string>& segments,
                               const std::string& self_urn) {
  const Json* node = &full;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    // "self" stands for the URN only directly below "vessels"; anywhere else it is looked up as an
    // ordinary key.
    const std::string& key =
        (i == 1 && segments[0] == "vessels" && segments[1] == "self") ? self_urn : segments[i];
    if (!node->is_object()) return std::nullopt;
    const auto it = node->find(key);
    if (it == node->end()) return std::nullopt;
    node = &*it;
  }
  return *node;
}

std::string hello_message(const std::string& self_urn, std::string_view program_version,
                          double now) {
  Json hello = Json::object();
  hello["name"] = SERVER_NAME;
  hello["version"] = program_version;
  hello["self"] = "vessels." + self_urn;
  // Two plain strings make an array, unlike the braced pairs in the discovery document.
  hello["roles"] = {"master", "main"};
  hello["timestamp"] = iso8601(now);
  return dump(hello);
}

// A delta's text written straight out, without building its JSON tree first (it is made
// once per round at race load): the same bytes as dump() of that tree.
std::string delta_message(const std::string& self_urn, const std::vector<const Leaf*>& leaves) {
  // No leaves give an empty text, which is not JSON, instead of a delta without updates.
  if (leaves.empty()) return {};
  // One update per time stamp as written (to the millisecond), oldest first; each one's
  // values in the order given.
  std::map<std::string, std::vector<const Leaf*>> by_time;
  // The pointers stay good while by_time grows, because std::map never moves its elements on
  // insertion.
  std::map<long long, std::vector<const Leaf*>*> by_millisecond;  // each time formatted once
  for (const Leaf* leaf : leaves) {
    // Converting NaN or infinity to an integer is undefined, so such a stamp is grouped under 0.
    const double seconds = std::isfinite(leaf->timestamp) ? leaf->timestamp : 0.0;
    // Stamps of 12.3451 and 12.3459 both give 12345 and share one update.
    const auto millisecond = static_cast<long long>(std::floor(seconds * 1000.0));
    auto [it, made] = by_millisecond.try_emplace(millisecond, nullptr);
    // Should two milliseconds format to the same text, the lookup finds the existing list and they
    // still share one update.
    if (made) it->second = &by_time[iso8601(leaf->timestamp)];
    it->second->push_back(leaf);
  }
  std::string out;
  // Only an estimate to spare reallocations: a 50-character URN and 10 leaves reserve 96 + 50 +
  // 720 = 866 bytes, and longer text still fits by growing.
  out.reserve(96 + self_urn.size() + leaves.size() * 72);
  JsonWriter json(out);
  out += "{\"context\":";
  json.string("vessels." + self_urn);
  out += ",\"updates\":[";
  bool first_update = true;
  for (const auto& [time, values] : by_time) {
    // The exchange returns true once, so a comma precedes each update except the first. The order
    // of the fields below is part of the byte-for-byte match with dump().
    if (!std::exchange(first_update, false)) out += ',';
    out += "{\"$source\":";
    json.string(SOURCE_LABEL);
    out += ",\"timestamp\":";
    json.string(time);
    out += ",\"values\":[";
    bool first_value = true;
    for (const Leaf* leaf : values) {
      if (!std::exchange(first_value, false)) out += ',';
      out += "{\"path\":";
      json.string(leaf->path);
      out += ",\"value\":";
      json.value(leaf->value);
      out += '}';
    }
    out += "]}";
  }
  out += "]}";
  return out;
}

// Descriptions carry no time of their own, so the single update is stamped with now. A leaf
// without any description is still listed, with {} as its value.
std::string meta_message(const std::string& self_urn, const std::vector<const Leaf*>& leaves,
                         double now) {
  if (leaves.empty()) return {};
  Json meta = Json::array();
  for (const Leaf* leaf : leaves) meta.push_back({{"path", leaf->path}, {"value", meta_object(*leaf)}});
  Json update = Json::object();
  update["timestamp"] = iso8601(now);
  update["meta"] = std::move(meta);
  Json delta = Json::object();
  delta["context"] = "vessels." + self_urn;
  // Json::array makes it explicit that the updates are a list, even with one element.
  delta["updates"] = Json::array({std::move(update)});
  return dump(delta);
}

// The id is echoed as the JSON value it came as, so the client can match the reply to its request;
// the state marks the refusal as final.
std::string put_refusal(const Json& request_id) {
  Json reply = Json::object();
  reply["requestId"] = request_id;
  reply["state"] = "COMPLETED";
  reply["statusCode"] = 405;
  reply["message"] = "Nothing on this server can be written: it only passes on Expedition's data";
  return dump(reply);
}

}  // namespace kv3::signalk
