/*
 * Turns the command line into a ServiceOptions, or into a sentence that says what is wrong with
 * it, and holds the usage text. Arguments are read once from left to right, and the first bad one
 * ends the reading, even after --help. Nothing is printed here: main prints an error with the
 * usage text and exits with 2, answers help before version, and fills in an empty config_dir.
 */
#include "bridged/service_options.h"

#include <string_view>

namespace kv3 {

std::variant<ServiceOptions, std::string> parse_service_options(int argc,
                                                                const char* const* argv) {
  ServiceOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--verbose" || arg == "-v") {
      ++options.verbosity;
    } else if (arg == "-vv") {
      // The counts add up without a limit: -v -vv gives 3, which ServiceLog treats like 2 because
      // it compares with >=.
      options.verbosity += 2;
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--config-dir" || arg.starts_with("--config-dir=")) {
      std::string_view dir;
      if (arg == "--config-dir") {
        // Tested before ++i, which also steps over the folder so that the loop does not read it as
        // an option.
        if (i + 1 == argc) return std::string("--config-dir needs a folder");
        dir = argv[++i];
      } else {
        dir = arg.substr(std::string_view("--config-dir=").size());
      }
      // Covers both --config-dir= and an empty separate argument; main would take an empty
      // config_dir as not given and use the default folder.
      if (dir.empty()) return std::string("--config-dir needs a folder");
      // Absolute, so that the folder stays the same whatever the working folder becomes.
      options.config_dir = std::filesystem::absolute(std::filesystem::path(dir));
    } else {
      return "unknown option " + std::string(arg);
    }
  }
  return options;
}

std::string service_usage() {
  return "Usage: kv3_bridged [--config-dir DIR] [--verbose [--verbose]]\n"
         "\n"
         "Runs Kestrova3 Bridge without a window: reads config.json and channels.xml, then\n"
         "starts the Expedition link and the watch API as the window's Start does.\n"
         "\n"
         "  --config-dir DIR  the folder of config.json and channels.xml (default: the\n"
         "                    window's: \"Norrow Marine/Kestrova3 Bridge\" in $PROGRAMDATA,\n"
         "                    or without PROGRAMDATA in ~/.config)\n"
         "  -v, --verbose     also log every sentence received from Expedition; twice:\n"
         "                    also the watch API's requests and answers\n"
         "  --version         print the version\n"
         "  -h, --help        print this text\n"
         "\n"
         "Logs go to standard error. SIGHUP reloads channels.xml; SIGINT and SIGTERM stop\n"
         "the bridge (config.json is never written). Exit status: 0 after a stop signal,\n"
         "2 for a command line or setting that Start refuses, 1 when the watch API cannot\n"
         "listen on its address and port.\n";
}

}  // namespace kv3
