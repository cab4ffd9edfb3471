// kv3_bridged: Kestrova3 Bridge without a window, for a navigation PC or a small board that
// has no desktop. See service_options.cpp for the command line.

#include <iostream>

#include "bridged/service.h"
#include "bridged/service_options.h"
#include "files/paths.h"
#include "kv3_version.h"

int main(int argc, char** argv) {
  const auto parsed = kv3::parse_service_options(argc, argv);
  if (const auto* error = std::get_if<std::string>(&parsed)) {
    std::cerr << "kv3_bridged: " << *error << "\n\n" << kv3::service_usage();
    return 2;
  }
  kv3::ServiceOptions options = std::get<kv3::ServiceOptions>(parsed);
  if (options.help) {
    std::cout << kv3::service_usage();
    return 0;
  }
  if (options.version) {
    std::cout << "kv3_bridged " << kv3::VERSION << "\n";
    return 0;
  }
  // The PROGRAMDATA rule, once, unless --config-dir names the folder.
  if (options.config_dir.empty()) options.config_dir = kv3::get_config_dir();
  return kv3::run_service(options, std::cerr);
}
