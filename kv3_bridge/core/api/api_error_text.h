#pragma once
// The "error" text of the watch API's error bodies, one table for the routes' errors and
// for the requests the server refuses before they reach a route. Any thread.

namespace kv3 {

inline const char* api_error_text(int status) {
  switch (status) {
    case 400: return "Bad request";
    case 404: return "Not found";
    case 405: return "Method not allowed";
    case 413: return "Request too large";
    case 414: return "Request line too long";
    case 431: return "Request header fields too large";
    case 500: return "Internal server error";
    case 503: return "Too many open streams";
    default: return "Request failed";
  }
}

}  // namespace kv3
