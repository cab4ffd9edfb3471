#include "discovery/windows_announcer.h"

#include <windows.h>
#include <windns.h>

#include <chrono>

namespace kv3 {

namespace {

constexpr int MAX_NAME_NUMBER = 99;
constexpr DWORD REQUEST_VERSION = 1;     // DNS_QUERY_REQUEST_VERSION1
constexpr DWORD REQUEST_PENDING = 9506;  // DNS_REQUEST_PENDING (not in every SDK's windns.h)

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// Held while a completion runs and while the announcer lets go of what the system still
// holds, so that a late completion finds its owner gone instead of freed.
std::recursive_mutex& completion_guard() {
  static std::recursive_mutex guard;
  return guard;
}

// The registration's answer when the name is another host's.
bool name_conflict(DWORD status) {
  return status == DNS_ERROR_RCODE_YXDOMAIN || status == ERROR_ALREADY_EXISTS ||
         status == DNS_ERROR_RECORD_ALREADY_EXISTS;
}

}  // namespace

struct WindowsAnnouncer::Api {
  using Construct = PDNS_SERVICE_INSTANCE(WINAPI*)(PCWSTR, PCWSTR, PIP4_ADDRESS, PIP6_ADDRESS,
                                                   WORD, WORD, WORD, DWORD, PCWSTR*, PCWSTR*);
  using Free = VOID(WINAPI*)(PDNS_SERVICE_INSTANCE);
  using Register = DWORD(WINAPI*)(PDNS_SERVICE_REGISTER_REQUEST, PDNS_SERVICE_CANCEL);
  using Cancel = DWORD(WINAPI*)(PDNS_SERVICE_CANCEL);
  HMODULE module = nullptr;
  Construct construct = nullptr;
  Free free_instance = nullptr;
  Register register_service = nullptr;
  Register deregister_service = nullptr;
  Cancel cancel = nullptr;

  ~Api() {
    if (module) FreeLibrary(module);
  }
  template <typename F>
  F find(const char* name) const {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  }
  static std::unique_ptr<Api> load() {
    auto api = std::make_unique<Api>();
    api->module = LoadLibraryW(L"dnsapi.dll");
    if (!api->module) return nullptr;
    api->construct = api->find<Construct>("DnsServiceConstructInstance");
    api->free_instance = api->find<Free>("DnsServiceFreeInstance");
    api->register_service = api->find<Register>("DnsServiceRegister");
    api->deregister_service = api->find<Register>("DnsServiceDeRegister");
    api->cancel = api->find<Cancel>("DnsServiceRegisterCancel");
    if (!api->construct || !api->free_instance || !api->register_service ||
        !api->deregister_service) {
      return nullptr;
    }
    return api;
  }
};

// One service's registration. Its address is the system's context: it lives in entries_
// until the system has called back for the last time.
struct WindowsAnnouncer::Entry {
  enum class State { registering, registered, failed, deregistering };
  WindowsAnnouncer* owner = nullptr;
  std::uint64_t round = 0;
  ServiceDescription service;
  PDNS_SERVICE_INSTANCE instance = nullptr;
  DNS_SERVICE_REGISTER_REQUEST request{};
  DNS_SERVICE_CANCEL cancel{};
  State state = State::registering;
};

WindowsAnnouncer::WindowsAnnouncer(AnnouncerEvents events)
    : events_(std::move(events)), api_(Api::load()) {
  const std::string host = local_host_name();
  host_name_ = host.substr(0, host.find('.')) + ".local";
}

WindowsAnnouncer::~WindowsAnnouncer() {
  {
    std::unique_lock lock(mutex_);
    wanted_.clear();
    withdraw_locked();
    // The system calls back on its own threads: wait for it, but never hang the closing.
    idle_.wait_for(lock, std::chrono::seconds(2), [this] { return entries_.empty(); });
  }
  std::lock_guard guard(completion_guard());
  std::lock_guard lock(mutex_);
  if (entries_.empty()) return;
  // Whatever the system still holds is left to it: a small leak rather than a freed
  // context or an unloaded dnsapi.dll.
  for (auto& entry : entries_) entry.release()->owner = nullptr;
  (void)api_.release();
}

void WindowsAnnouncer::announce(const std::vector<ServiceDescription>& services,
                                std::uint32_t interface_index) {
  if (!api_) {
    if (events_.info) {
      events_.info(not_announced_text(
          "this Windows has no DNS-SD service registration (Windows 10 1809 or later has)"));
    }
    return;
  }
  std::lock_guard lock(mutex_);
  withdraw_locked();
  wanted_ = services;
  interface_ = interface_index;
  name_number_ = 1;
  register_all();
}

void WindowsAnnouncer::withdraw() {
  std::lock_guard lock(mutex_);
  wanted_.clear();
  withdraw_locked();
}

Announcement WindowsAnnouncer::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void WindowsAnnouncer::register_all() {
  ++round_;
  for (const ServiceDescription& service : wanted_) {
    auto entry = std::make_unique<Entry>();
    entry->owner = this;
    entry->round = round_;
    entry->service = service;
    entry->service.name = numbered_service_name(service.name, name_number_);
    register_entry(*entry);
    entries_.push_back(std::move(entry));
  }
}

void WindowsAnnouncer::register_entry(Entry& entry) {
  const ServiceDescription& service = entry.service;
  const std::wstring full_name = wide(service.name + "." + service.type + ".local");
  const std::wstring host = wide(host_name_);
  std::vector<std::wstring> keys, values;
  for (const auto& [key, value] : service.txt) {
    keys.push_back(wide(key));
    values.push_back(wide(value));
  }
  std::vector<PCWSTR> key_ptrs, value_ptrs;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    key_ptrs.push_back(keys[i].c_str());
    value_ptrs.push_back(values[i].c_str());
  }
  entry.instance = api_->construct(full_name.c_str(), host.c_str(), nullptr, nullptr,
                                   static_cast<WORD>(service.port), 0, 0,
                                   static_cast<DWORD>(key_ptrs.size()), key_ptrs.data(),
                                   value_ptrs.data());
  if (!entry.instance) {
    entry.state = Entry::State::failed;
    return;
  }
  entry.request.Version = REQUEST_VERSION;
  entry.request.InterfaceIndex = interface_;
  entry.request.pServiceInstance = entry.instance;
  entry.request.pRegisterCompletionCallback = [](DWORD status, PVOID context,
                                                 PDNS_SERVICE_INSTANCE instance) {
    std::lock_guard guard(completion_guard());
    auto* e = static_cast<Entry*>(context);
    if (e->owner) e->owner->completed(*e, status, instance);
  };
  entry.request.pQueryContext = &entry;
  if (api_->register_service(&entry.request, &entry.cancel) != REQUEST_PENDING) {
    entry.state = Entry::State::failed;
  }
}

// A system thread: the answer to a registration or a deregistration.
void WindowsAnnouncer::completed(Entry& entry, unsigned long status, void* instance) {
  std::unique_lock lock(mutex_);
  if (instance) api_->free_instance(static_cast<PDNS_SERVICE_INSTANCE>(instance));
  if (entry.state == Entry::State::deregistering) {
    deregistered(entry);
    return;
  }
  if (entry.round != round_) {
    // Withdrawn while it registered: take it off again.
    entry.state = Entry::State::deregistering;
    if (status != ERROR_SUCCESS ||
        api_->deregister_service(&entry.request, nullptr) != REQUEST_PENDING) {
      deregistered(entry);
    }
    return;
  }
  std::string message;
  const bool was_all = current_.announced;
  if (status == ERROR_SUCCESS) {
    entry.state = Entry::State::registered;
  } else if (name_conflict(status) && name_number_ < MAX_NAME_NUMBER) {
    ++name_number_;
    withdraw_locked();
    register_all();
    return;
  } else {
    entry.state = Entry::State::failed;
    message = not_announced_text("the system refused " + entry.service.type + " (error " +
                                 std::to_string(status) + ")");
  }
  publish_locked();
  const bool all = current_.announced && !was_all;
  const std::string name = current_.service_name;
  lock.unlock();
  if (!message.empty() && events_.info) events_.info(message);
  if (all && events_.info) {
    events_.info("Announced on the network as \"" + name + "\" (" + host_name_ + ")");
  }
}

void WindowsAnnouncer::deregistered(Entry& entry) {
  if (entry.instance) api_->free_instance(entry.instance);
  entries_.remove_if([&](const auto& e) { return e.get() == &entry; });
  if (entries_.empty()) idle_.notify_all();
}

void WindowsAnnouncer::withdraw_locked() {
  ++round_;
  for (auto it = entries_.begin(); it != entries_.end();) {
    Entry& entry = **it;
    if (entry.state == Entry::State::registered) {
      entry.state = Entry::State::deregistering;
      if (api_->deregister_service(&entry.request, nullptr) == REQUEST_PENDING) {
        ++it;
        continue;
      }
    } else if (entry.state == Entry::State::registering) {
      // Its answer comes, and takes it off (round_ moved on); cancel to hurry it.
      if (api_->cancel) api_->cancel(&entry.cancel);
      ++it;
      continue;
    } else if (entry.state == Entry::State::deregistering) {
      ++it;
      continue;
    }
    if (entry.instance) api_->free_instance(entry.instance);
    it = entries_.erase(it);
  }
  if (entries_.empty()) idle_.notify_all();
  publish_locked();
}

void WindowsAnnouncer::publish_locked() {
  Announcement next;
  std::size_t registered = 0;
  for (const auto& entry : entries_) {
    if (entry->round == round_ && entry->state == Entry::State::registered) ++registered;
  }
  if (!wanted_.empty() && registered == wanted_.size()) {
    next.announced = true;
    next.service_name = numbered_service_name(wanted_.front().name, name_number_);
    next.host_name = host_name_;
  }
  if (next == current_) return;
  current_ = std::move(next);
  if (events_.changed) events_.changed();
}

}  // namespace kv3
