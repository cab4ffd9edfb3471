// The main window's entries to its secondary windows: Settings, the firewall tool, Help,
// EULA and About. GUI thread only.

#include "gui/expedition_server_gui.h"

namespace kv3 {

// State of the secondary windows while they are open.
struct ExpeditionServerGUI::DialogState {};

void ExpeditionServerGUI::DialogStateDeleter::operator()(DialogState* state) const {
  delete state;
}

void ExpeditionServerGUI::_open_settings() {}
void ExpeditionServerGUI::_configure_firewall() {}
void ExpeditionServerGUI::_open_help_file() {}
void ExpeditionServerGUI::_open_eula_file() {}
void ExpeditionServerGUI::_show_about() {}

// The entries stay disabled until their windows exist.
void ExpeditionServerGUI::_enable_dialog_entries() {}

}  // namespace kv3
