#pragma once
// The main window's bound values, grouped so that the secondary windows can bind to them
// without knowing the main window. Each starts at its setting's default (BridgeSettings)
// and is read and written by the settings it holds through one list (window_values.cpp).
// Owned by the Application for the program's life; GUI thread only.

#include "files/config.h"
#include "gui/main_window/bound_value.h"

namespace kv3 {

// The unit settings the Settings window edits (saved in config.json at close).
struct UnitSettingsValues {
  UnitSettingsValues();

  BoundBool use_boatlengths_var;
  BoundText boatlength_var;
  BoundBool convert_bearings_var;
  BoundBool use_manual_magvar_var;
  BoundText manual_magvar_var;
  BoundBool convert_depth_feet_var;
};

// The Network panel's fields, as typed (parsed only at Start).
struct NetworkValues {
  NetworkValues();

  BoundText exp_protocol_var;
  BoundText exp_ip_var;
  BoundText exp_port_var;
  BoundText exp_tx_port_var;
  BoundText api_ip_var;
  BoundText api_port_var;
  BoundBool auto_start_var;
};

// Every value the main window holds.
struct WindowValues {
  UnitSettingsValues units;
  NetworkValues network;
};

// Sets each value to its setting in `settings`.
void show_settings(const BridgeSettings& settings, UnitSettingsValues& values);
void show_settings(const BridgeSettings& settings, NetworkValues& values);
void show_settings(const BridgeSettings& settings, WindowValues& values);
// `settings` with each setting the window holds replaced by its value as typed.
BridgeSettings typed_settings(const WindowValues& values, BridgeSettings settings);

}  // namespace kv3
