#pragma once
// The main window's bound values, grouped so that the secondary windows can bind to them
// without knowing the main window. Owned by ExpeditionServerGUI for the program's life;
// GUI thread only.

#include "gui/main_window/bound_value.h"

namespace kv3 {

// The unit settings the Settings window edits (saved in config.json at close).
struct UnitSettingsValues {
  BoundBool use_boatlengths_var{false};
  BoundText boatlength_var{QStringLiteral("15.0")};
  BoundBool convert_bearings_var{false};
  BoundBool use_manual_magvar_var{false};
  BoundText manual_magvar_var{QStringLiteral("0.0")};
  BoundBool convert_depth_feet_var{false};
};

// The Network panel's fields, as typed (parsed only at Start).
struct NetworkValues {
  BoundText exp_protocol_var{QStringLiteral("TCP")};
  BoundText exp_ip_var{QStringLiteral("127.0.0.1")};
  BoundText exp_port_var{QStringLiteral("5010")};
  BoundText exp_tx_port_var{QStringLiteral("5011")};
  BoundText api_ip_var{QStringLiteral("0.0.0.0")};
  BoundText api_port_var{QStringLiteral("5001")};
  BoundBool auto_start_var{false};
};

}  // namespace kv3
