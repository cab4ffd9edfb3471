#pragma once
// Reads an HTTP request target ("/channel/Depth%20(m)?x=1") the way the watch API's routes
// need it: the path before the query, percent-decoded, and query parameters with standard
// query-string decoding. Pure functions: any thread.

#include <string>
#include <string_view>

namespace kv3::api_target {

// The target in origin form: an absolute-form target ("http://host:8080/status?x=1", as a
// proxy sends it) becomes its path and query ("/status?x=1"; "/" when it has no path).
// Any other target is returned as it is. The result may point into `target` or `storage`.
std::string_view origin_form(std::string_view target, std::string& storage);

// The part before "?", with every "%XX" (two hexadecimal digits) turned into its byte; a
// "%" that is not followed by two hexadecimal digits stays as it is, and so does "+".
std::string decoded_path(std::string_view target);

// The value of the first query parameter called `name` ("a=1&channels=BSP,TWS"), decoded
// with "+" as a space; empty when the target has no such parameter.
std::string query_parameter(std::string_view target, std::string_view name);

}  // namespace kv3::api_target
