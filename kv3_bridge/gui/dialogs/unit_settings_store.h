#pragma once
// What the Settings window needs of the channel store: the three settings pushes and the
// two read-outs. The adapter forwards to the one ExpeditionDataStore; tests record instead.
// GUI thread (the store takes its own lock).

#include <optional>

#include "store/data_store.h"

namespace kv3 {

class UnitSettingsStore {
 public:
  virtual ~UnitSettingsStore() = default;
  virtual void set_boatlength_settings(bool use_boatlengths, double boatlength_m) = 0;
  virtual void set_bearing_settings(bool convert, bool use_manual, double manual_magvar) = 0;
  virtual void set_depth_settings(bool convert_feet) = 0;
  virtual std::optional<double> get_received_magvar() const = 0;
  // The value of the store's channel "Depth (m)", in metres, or none without that channel.
  virtual std::optional<double> depth_metres() const = 0;
};

class DataStoreUnitSettings final : public UnitSettingsStore {
 public:
  explicit DataStoreUnitSettings(ExpeditionDataStore& store) : store_(store) {}
  void set_boatlength_settings(bool use_boatlengths, double boatlength_m) override {
    store_.set_boatlength_settings(use_boatlengths, boatlength_m);
  }
  void set_bearing_settings(bool convert, bool use_manual, double manual_magvar) override {
    store_.set_bearing_settings(convert, use_manual, manual_magvar);
  }
  void set_depth_settings(bool convert_feet) override { store_.set_depth_settings(convert_feet); }
  std::optional<double> get_received_magvar() const override {
    return store_.get_received_magvar();
  }
  std::optional<double> depth_metres() const override {
    const auto depth = store_.get_channel("Depth (m)");
    if (!depth) return std::nullopt;
    return depth->value;
  }

 private:
  ExpeditionDataStore& store_;
};

}  // namespace kv3
