#pragma once
// The operator's settings (BridgeSettings and their table, in files/config.h) as the store
// takes them: the typed unit texts as the numbers the store is given. Pure functions.

#include <string_view>

#include "files/config.h"

namespace kv3 {

// A typed unit setting (boat length, manual MagVar) as the number given to the store:
// `fallback` when the text is not a decimal number or not a finite one.
double setting_value(std::string_view text, double fallback);

// The typed boat length in metres; the store's default length when it is not a number.
double boatlength_value(std::string_view text);
// The typed manual MagVar in degrees; 0 when it is not a number.
double manual_magvar_value(std::string_view text);

}  // namespace kv3
