#pragma once
// The JSON documents of Signal K that the bridge sends: the discovery document, the full
// model and its parts, the hello, deltas and meta deltas, the answer to a put. Pure
// functions over a built model: any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "signalk/signalk_model.h"

namespace kv3::signalk {

// The version of the Signal K specification the documents follow.
inline constexpr std::string_view SPEC_VERSION = "1.7.0";
inline constexpr std::string_view SERVER_ID = "kestrova3-bridge";
inline constexpr std::string_view SERVER_NAME = "Kestrova3 Bridge";

// The host (and port) a client reached the bridge at, as the advertised URLs may carry it:
// the request's Host header when it is a plain host name, IPv4 address or bracketed IPv6
// address with an optional port; otherwise (missing, hostile, or a wildcard address that
// no client can reach) `fallback`, the address the request arrived at.
std::string advertised_host(std::optional<std::string_view> host_header,
                            const std::string& fallback);

// GET /signalk. `host` as advertised_host() gives it.
std::string discovery_document(const std::string& host, std::string_view program_version);

// The whole model: version, self, vessels (this vessel only) and sources.
Json full_model(const Model& model, const std::string& self_urn);

// The part of the full model at `segments` (below /signalk/v1/api/), "self" standing for
// this vessel's id under "vessels"; absent when there is nothing there.
std::optional<Json> model_part(const Json& full, const std::vector<std::string>& segments,
                               const std::string& self_urn);

// {"value": ..., "timestamp": ..., "$source": ..., "meta": {...}} of one leaf.
Json leaf_object(const Leaf& leaf);

std::string hello_message(const std::string& self_urn, std::string_view program_version,
                          double now);

// A delta of the given leaves for this vessel, one update per time stamp; empty when
// there are none.
std::string delta_message(const std::string& self_urn, const std::vector<const Leaf*>& leaves);
// A delta of the leaves' meta (units, displayName, description).
std::string meta_message(const std::string& self_urn, const std::vector<const Leaf*>& leaves,
                         double now);

// The answer to a put: nothing here can be written. `request_id` as the client sent it.
std::string put_refusal(const Json& request_id);

std::string dump(const Json& json);
std::string error_body(std::string_view message);

}  // namespace kv3::signalk
