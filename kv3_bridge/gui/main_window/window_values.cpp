/*
 * Copies settings between a BridgeSettings and the window's bound values, in both directions, from
 * one table per group of values. Each table entry pairs a member pointer into BridgeSettings with
 * a member pointer to the value bound to it. show_each() walks a table to fill the values and
 * take_each() walks the same table to read them back, so one new entry serves both directions.
 */
#include "gui/main_window/window_values.h"

#include <variant>

namespace kv3 {
namespace {

// One bound value beside the setting it holds.
template <typename Values>
struct ValueField {
  // Only two pairings exist, string with BoundText and bool with BoundBool, so an entry that mixes
  // them does not compile.
  std::variant<std::pair<std::string BridgeSettings::*, BoundText Values::*>,
               std::pair<bool BridgeSettings::*, BoundBool Values::*>>
      link;
};

template <typename Values>
using Fields = std::initializer_list<ValueField<Values>>;

const Fields<UnitSettingsValues>& unit_fields() {
  using V = UnitSettingsValues;
  using S = BridgeSettings;
  // An initializer_list only refers to its array. Because the list itself is static, the array
  // lives as long as it does, and the returned reference stays usable.
  static const Fields<V> fields = {
      {std::pair{&S::use_boatlengths, &V::use_boatlengths_var}},
      {std::pair{&S::boatlength_m, &V::boatlength_var}},
      {std::pair{&S::convert_bearings, &V::convert_bearings_var}},
      {std::pair{&S::use_manual_magvar, &V::use_manual_magvar_var}},
      {std::pair{&S::manual_magvar, &V::manual_magvar_var}},
      {std::pair{&S::convert_depth_feet, &V::convert_depth_feet_var}},
  };
  return fields;
}

const Fields<NetworkValues>& network_fields() {
  using V = NetworkValues;
  using S = BridgeSettings;
  static const Fields<V> fields = {
      {std::pair{&S::expedition_protocol, &V::exp_protocol_var}},
      {std::pair{&S::expedition_ip, &V::exp_ip_var}},
      {std::pair{&S::expedition_port, &V::exp_port_var}},
      {std::pair{&S::expedition_tx_port, &V::exp_tx_port_var}},
      {std::pair{&S::api_ip, &V::api_ip_var}},
      {std::pair{&S::api_port, &V::api_port_var}},
      {std::pair{&S::auto_start, &V::auto_start_var}},
  };
  return fields;
}

QString qt_text(const std::string& text) { return QString::fromStdString(text); }

template <typename Values>
void show_each(const Fields<Values>& fields, const BridgeSettings& settings, Values& values) {
  for (const ValueField<Values>& field : fields) {
    std::visit(
        [&](const auto& link) {
          const auto& setting = settings.*link.first;
          // The setting's type picks the branch at compile time. It has to be `if constexpr`: the
          // branch not taken would pass the wrong type to set() and fail to compile.
          if constexpr (std::is_same_v<std::decay_t<decltype(setting)>, bool>) {
            (values.*link.second).set(setting);
          } else {
            (values.*link.second).set(qt_text(setting));
          }
        },
        field.link);
  }
}

template <typename Values>
void take_each(const Fields<Values>& fields, const Values& values, BridgeSettings& settings) {
  for (const ValueField<Values>& field : fields) {
    std::visit(
        [&](const auto& link) {
          // A reference, so that the assignments below write into `settings` and not into a copy.
          auto& setting = settings.*link.first;
          if constexpr (std::is_same_v<std::decay_t<decltype(setting)>, bool>) {
            setting = (values.*link.second).get();
          } else {
            // The text goes over exactly as typed, without parsing, so an empty or non-numeric
            // port reaches the settings unchanged.
            setting = (values.*link.second).get().toStdString();
          }
        },
        field.link);
  }
}

}  // namespace

// Filling from a default-constructed BridgeSettings keeps the defaults in that one type.
UnitSettingsValues::UnitSettingsValues() { show_settings(BridgeSettings{}, *this); }

NetworkValues::NetworkValues() { show_settings(BridgeSettings{}, *this); }

void show_settings(const BridgeSettings& settings, UnitSettingsValues& values) {
  show_each(unit_fields(), settings, values);
}

void show_settings(const BridgeSettings& settings, NetworkValues& values) {
  show_each(network_fields(), settings, values);
}

void show_settings(const BridgeSettings& settings, WindowValues& values) {
  show_settings(settings, values.units);
  show_settings(settings, values.network);
}

// `settings` is a by-value copy that serves as the base: fields named in neither table come back
// as the caller passed them, and the caller's own object is not changed.
BridgeSettings typed_settings(const WindowValues& values, BridgeSettings settings) {
  take_each(unit_fields(), values.units, settings);
  take_each(network_fields(), values.network, settings);
  return settings;
}

}  // namespace kv3
