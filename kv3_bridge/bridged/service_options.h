#pragma once
// The headless service's command line: where its configuration folder is and how much of
// the traffic it logs. Pure functions.

#include <filesystem>
#include <string>
#include <variant>

namespace kv3 {

struct ServiceOptions {
  // The folder of config.json and channels.xml; empty on the command line: the folder the
  // window uses (the PROGRAMDATA rule, applied by main).
  std::filesystem::path config_dir;
  // 0: the bridge's own lines and the link's reports; 1: also every received sentence;
  // 2: also the watch API's request lines and answers.
  int verbosity = 0;
  bool help = false;
  bool version = false;
};

// The options, or the text that says what is wrong with the command line.
std::variant<ServiceOptions, std::string> parse_service_options(int argc,
                                                                const char* const* argv);

// The --help text.
std::string service_usage();

}  // namespace kv3
