// The main window's close button while a dialog is open: the window manager's close request
// (as the X server or Windows delivers it) ends the program with Settings, About or a
// message box open, after closing them as their own close would and saving the settings.
// Real message boxes, so that their nested event loops are part of the test.

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include <functional>

#include <nlohmann/json.hpp>

#if defined(KV3_HAVE_XCB)
#include <xcb/xcb.h>
#endif
#ifdef _WIN32
#include <windows.h>
#endif

#include "files/channels_file.h"
#include "gui/dialogs/about_window.h"
#include "gui/dialogs/channel_editor_window.h"
#include "gui/dialogs/settings_window.h"
#include "gui/main_window/application.h"
#include "gui_test_support.h"
#include "main_window_view.h"
#include "widget_lookup.h"

namespace kv3 {
namespace {

using test::pump_until;
using test::TempProgramData;

constexpr std::uint32_t WM_PROTOCOLS_ATOM = 901;
constexpr std::uint32_t WM_DELETE_WINDOW_ATOM = 902;

// Hands one native message to the application's filters, as the platform's event loop does
// before Qt looks at it. Answers whether a filter took it.
bool deliver_native(const QByteArray& type, void* message) {
  qintptr result = 0;
  return QAbstractEventDispatcher::instance()->filterNativeEvent(type, message, &result);
}

// What the window manager sends to `window` when the operator clicks its close button.
bool send_close_request(QWidget* window, std::uint32_t protocols = WM_PROTOCOLS_ATOM,
                        std::uint32_t what = WM_DELETE_WINDOW_ATOM) {
#if defined(KV3_HAVE_XCB)
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = static_cast<xcb_window_t>(window->winId());
  event.type = protocols;
  event.data.data32[0] = what;
  return deliver_native("xcb_generic_event_t", &event);
#elif defined(_WIN32)
  MSG msg{};
  msg.hwnd = reinterpret_cast<HWND>(window->winId());
  msg.message = protocols == WM_PROTOCOLS_ATOM && what == WM_DELETE_WINDOW_ATOM ? WM_CLOSE
                                                                                : WM_NULL;
  return deliver_native("windows_generic_MSG", &msg);
#else
  (void)window, (void)protocols, (void)what;
  return false;
#endif
}

#if defined(KV3_HAVE_XCB) || defined(_WIN32)

class ClosingWithDialogs : public ::testing::Test {
 protected:
  ClosingWithDialogs() {
    set_message_boxes(nullptr);  // the real boxes, each with its own event loop
    gui_ = std::make_unique<Application>(data_.config_dir());
    gui_->install_close_handler();
    gui_->close_request_filter()->set_x11_atoms({WM_PROTOCOLS_ATOM, WM_DELETE_WINDOW_ATOM});
    gui_->window()->show();
  }

  // Runs `open` (which may block in a box's event loop); once `is_open` holds, the operator
  // clicks the main window's close button. The program must then end by itself.
  void close_while(const std::function<void()>& open, const std::function<bool()>& is_open) {
    QPointer<QWidget> root = gui_->window();
    bool sent = false;
    QTimer click;
    QObject::connect(&click, &QTimer::timeout, [&] {
      if (sent || !is_open()) return;
      sent = true;
      EXPECT_TRUE(send_close_request(root));
    });
    click.start(5);
    open();
    ASSERT_TRUE(pump_until([&] { return sent && root.isNull(); }));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  }

  SettingsWindow* settings() const {
    const auto windows = gui_->window()->findChildren<SettingsWindow*>();
    return windows.isEmpty() ? nullptr : windows[0];
  }

  static QMessageBox* open_box() {
    return qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  }

  nlohmann::json saved() const { return nlohmann::json::parse(data_.read_config()); }

  TempProgramData data_;
  std::unique_ptr<Application> gui_;
};

TEST_F(ClosingWithDialogs, NothingOpen) {
  test::MainWindowView(gui_->window()).api_port->setText("7101");
  close_while([] {}, [] { return true; });
  EXPECT_EQ(saved()["api_port"], "7101");
}

TEST_F(ClosingWithDialogs, SettingsOpenSavesWhatWasTypedThere) {
  test::menu_entry(gui_->window(), "Settings")->trigger();
  QPointer<SettingsWindow> window = settings();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(window->isModal());
  window->boatlength_entry()->setText("12.5");
  close_while([] {}, [&] { return window && window->isVisible(); });
  EXPECT_TRUE(window.isNull());
  EXPECT_EQ(saved()["boatlength_m"], "12.5");
}

TEST_F(ClosingWithDialogs, AWarningOverSettings) {
  test::menu_entry(gui_->window(), "Settings")->trigger();
  QPointer<SettingsWindow> window = settings();
  ASSERT_NE(window, nullptr);
  gui_->values().units.manual_magvar_var.set("4.5");
  // No MagVar yet: the guard's warning box opens and waits for the operator.
  close_while([&] { test::check_box(window, "Convert to True")->click(); },
              [] { return open_box() != nullptr; });
  EXPECT_TRUE(window.isNull());
  EXPECT_EQ(saved()["manual_magvar"], "4.5");
  EXPECT_EQ(saved()["convert_bearings"], false);
}

TEST_F(ClosingWithDialogs, TheResetQuestionIsAnsweredNo) {
  test::write_text_file(data_.channels_path(),
                        "<channels>\n  <ch id=\"1\" name=\"Mine\"/>\n</channels>\n");
  test::menu_entry(gui_->window(), "Settings")->trigger();
  QPointer<SettingsWindow> window = settings();
  ASSERT_NE(window, nullptr);
  close_while([&] { test::button(window, "Reset to Defaults...")->click(); },
              [] { return open_box() != nullptr; });
  EXPECT_EQ(test::read_text_file(data_.channels_path()),
            "<channels>\n  <ch id=\"1\" name=\"Mine\"/>\n</channels>\n");
}

TEST_F(ClosingWithDialogs, TheChannelEditorOverSettings) {
  test::menu_entry(gui_->window(), "Settings")->trigger();
  QPointer<SettingsWindow> window = settings();
  ASSERT_NE(window, nullptr);
  test::button(window, "Edit Channels...")->click();
  QPointer<ChannelEditorWindow> editor = window->channel_editor();
  ASSERT_NE(editor, nullptr);
  close_while([] {}, [&] { return editor && QApplication::activeModalWidget() == editor; });
  EXPECT_TRUE(editor.isNull());
  EXPECT_TRUE(window.isNull());
}

TEST_F(ClosingWithDialogs, AboutOpen) {
  test::menu_entry(gui_->window(), "About")->trigger();
  close_while([] {}, [] {
    return qobject_cast<AboutWindow*>(QApplication::activeModalWidget()) != nullptr;
  });
}

TEST_F(ClosingWithDialogs, APortConflictBoxOverTheMainWindow) {
  const test::MainWindowView panel(gui_->window());
  panel.rx_port->setText("7202");
  panel.api_port->setText("7202");
  close_while([&] { gui_->window()->network_panel().start_server(); }, [] { return open_box() != nullptr; });
  EXPECT_FALSE(gui_->bridge().is_running());
  EXPECT_EQ(saved()["api_port"], "7202");
}

TEST_F(ClosingWithDialogs, OnlyTheMainWindowsCloseRequestIsTaken) {
  QWidget other;
  other.show();
  EXPECT_FALSE(send_close_request(&other));
  EXPECT_FALSE(send_close_request(gui_->window(), WM_PROTOCOLS_ATOM, 903));  // another protocol
  EXPECT_FALSE(send_close_request(gui_->window(), 904, WM_DELETE_WINDOW_ATOM));
  test::pump_posted();
  EXPECT_NE(gui_->window(), nullptr);
  gui_->on_close();
}

#endif

}  // namespace
}  // namespace kv3
