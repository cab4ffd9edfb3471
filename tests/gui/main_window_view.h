#pragma once
// The main window's panel widgets as a test finds them: by object name, or by the text a
// button shows. Found once, when the window has been built; each is null once it has gone.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include "widget_lookup.h"

namespace kv3::test {

struct MainWindowView {
  explicit MainWindowView(QWidget* root)
      : protocol(named<QComboBox>(root, "expedition_protocol")),
        tx_port(named<QLineEdit>(root, "expedition_tx_port")),
        exp_ip(named<QLineEdit>(root, "expedition_ip")),
        rx_port(named<QLineEdit>(root, "expedition_port")),
        api_ip(named<QLineEdit>(root, "api_ip")),
        api_port(named<QLineEdit>(root, "api_port")),
        start(button(root, QStringLiteral("Start"))),
        stop(button(root, QStringLiteral("Stop"))),
        auto_start(check_box(root, QStringLiteral("Auto Start"))),
        this_pc(named<QLabel>(root, "this_pc")),
        status(named<QLabel>(root, "status")),
        bearings_unit(named<QLabel>(root, "bearings_unit")),
        bearings_warning(named<QLabel>(root, "bearings_warning")),
        depths_unit(named<QLabel>(root, "depths_unit")),
        expedition_channels(named<QLabel>(root, "expedition_channels")),
        watch_frequency(named<QLabel>(root, "watch_frequency")),
        channels_sent(named<QLabel>(root, "channels_sent")) {}

  // Network panel.
  QPointer<QComboBox> protocol;
  QPointer<QLineEdit> tx_port;
  QPointer<QLineEdit> exp_ip;
  QPointer<QLineEdit> rx_port;
  QPointer<QLineEdit> api_ip;
  QPointer<QLineEdit> api_port;
  QPointer<QPushButton> start;
  QPointer<QPushButton> stop;
  QPointer<QCheckBox> auto_start;
  QPointer<QLabel> this_pc;
  QPointer<QLabel> status;
  // Units panel.
  QPointer<QLabel> bearings_unit;
  QPointer<QLabel> bearings_warning;
  QPointer<QLabel> depths_unit;
  // Statistics panel.
  QPointer<QLabel> expedition_channels;
  QPointer<QLabel> watch_frequency;
  QPointer<QLabel> channels_sent;
};

}  // namespace kv3::test
