#pragma once
// An observable value (a flag or a text) of the main window that widgets show and edit
// two-way. It exists whether or not a window shows it, so the Settings window and the main
// window bind to the same values. GUI thread only.

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <utility>

namespace kv3 {

template <typename T>
class BoundValue {
 public:
  using Listener = std::function<void(const T&)>;

  explicit BoundValue(T initial = T{}) : value_(std::move(initial)) {}
  BoundValue(const BoundValue&) = delete;
  BoundValue& operator=(const BoundValue&) = delete;

  const T& get() const { return value_; }

  // Tells every listener, unless the value is unchanged.
  void set(const T& value) {
    if (value == value_) return;
    value_ = value;
    auto listeners = listeners_;  // a listener may unsubscribe while we call it
    for (auto& [id, listener] : listeners) listener(value_);
  }

  int subscribe(Listener listener) {
    const int id = next_id_++;
    listeners_.emplace(id, std::move(listener));
    return id;
  }
  void unsubscribe(int id) { listeners_.erase(id); }

 private:
  T value_;
  std::map<int, Listener> listeners_;
  int next_id_ = 1;
};

using BoundBool = BoundValue<bool>;
using BoundText = BoundValue<QString>;

// Two-way bindings; each ends by itself when the widget is destroyed.
inline void bind(QLineEdit* edit, BoundText& value) {
  edit->setText(value.get());
  const int id = value.subscribe([edit](const QString& text) {
    if (edit->text() != text) edit->setText(text);
  });
  QObject::connect(edit, &QLineEdit::textChanged, edit,
                   [&value](const QString& text) { value.set(text); });
  QObject::connect(edit, &QObject::destroyed, [&value, id] { value.unsubscribe(id); });
}

inline void bind(QCheckBox* box, BoundBool& value) {
  box->setChecked(value.get());
  const int id = value.subscribe([box](bool checked) {
    if (box->isChecked() != checked) box->setChecked(checked);
  });
  // toggled fires before any clicked handler, so handlers see the new value.
  QObject::connect(box, &QCheckBox::toggled, box, [&value](bool checked) { value.set(checked); });
  QObject::connect(box, &QObject::destroyed, [&value, id] { value.unsubscribe(id); });
}

inline void bind(QComboBox* combo, BoundText& value) {
  combo->setCurrentText(value.get());
  const int id = value.subscribe([combo](const QString& text) {
    if (combo->currentText() != text) combo->setCurrentText(text);
  });
  QObject::connect(combo, &QComboBox::currentTextChanged, combo,
                   [&value](const QString& text) { value.set(text); });
  QObject::connect(combo, &QObject::destroyed, [&value, id] { value.unsubscribe(id); });
}

}  // namespace kv3
