/*
 * Turns Qt's interface list into NetworkAdapter records and makes the address text from them.
 * this_pc_addresses_text() gets its two sources from local_address_sources() and calls the
 * host-name lookup, which can block, only when the adapters leave no usable address. The sources
 * are chosen anew on each call, so installing others takes effect at the next one.
 */
#include "gui/platform/network_adapters.h"

#include <QHostAddress>
#include <QNetworkAddressEntry>
#include <QNetworkInterface>

namespace kv3 {
namespace {

AdapterKind kind_of(QNetworkInterface::InterfaceType type) {
  switch (type) {
    case QNetworkInterface::Loopback: return AdapterKind::loopback;
    case QNetworkInterface::Virtual: return AdapterKind::virtual_adapter;
    case QNetworkInterface::Ethernet: return AdapterKind::wired;
    case QNetworkInterface::Ieee80211: return AdapterKind::wifi;
    default: return AdapterKind::other;
  }
}

// Not owned: the object must stay alive until another pointer or nullptr replaces it.
const LocalAddressSources* installed = nullptr;

}  // namespace

std::vector<NetworkAdapter> qt_network_adapters() {
  std::vector<NetworkAdapter> adapters;
  for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
    NetworkAdapter adapter;
    adapter.name = interface.name().toStdString();
    adapter.display_name = interface.humanReadableName().toStdString();
    adapter.kind = refine_adapter_kind(kind_of(interface.type()), adapter.name,
                                       adapter.display_name);
    // Comes after the refinement so that the flag overrides type and names. It matters because
    // adapter_addresses() leaves loopback out altogether, while a virtual adapter is only ranked
    // last.
    if (interface.flags().testFlag(QNetworkInterface::IsLoopBack)) {
      adapter.kind = AdapterKind::loopback;
    }
    // Up and with a link: an unplugged cable's address reaches nobody.
    adapter.up = interface.flags().testFlag(QNetworkInterface::IsUp) &&
                 interface.flags().testFlag(QNetworkInterface::IsRunning);
    for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
      const QHostAddress& ip = entry.ip();
      // IPv6 entries are passed over; an adapter with no IPv4 address is still listed, with an
      // empty `ipv4`.
      if (ip.protocol() == QAbstractSocket::IPv4Protocol) {
        adapter.ipv4.push_back(ip.toString().toStdString());
      }
    }
    adapters.push_back(std::move(adapter));
  }
  return adapters;
}

const LocalAddressSources& local_address_sources() {
  static const LocalAddressSources real;
  return installed ? *installed : real;
}

void set_local_address_sources(const LocalAddressSources* sources) { installed = sources; }

std::string this_pc_addresses_text() {
  const LocalAddressSources& sources = local_address_sources();
  const std::vector<std::string> addresses = adapter_addresses(sources.adapters());
  // Also empty when adapters exist but none is up, or when loopback is the only one.
  if (!addresses.empty()) return joined_addresses(addresses);
  return local_addresses_text(sources.host_name_lookup());
}

}  // namespace kv3
