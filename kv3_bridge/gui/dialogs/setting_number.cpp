/*
 * Passes typed text as UTF-8 to setting_value, which applies the fallback.
 */
#include "gui/dialogs/setting_number.h"

#include "bridge/bridge_settings.h"

namespace kv3 {

double setting_number(const QString& text, double fallback) {
  return setting_value(text.toStdString(), fallback);
}

}  // namespace kv3
