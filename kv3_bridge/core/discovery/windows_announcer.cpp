/*
 * Registers each service by its own request to the Windows DNS-SD functions, which answer later
 * through a completion callback. register_all() makes one entry per wanted service under a new
 * round number; completed() takes the answers and publishes the announcement once every service of
 * the round is registered. Withdrawing moves the round on, so a late answer is recognised as old
 * and its registration taken off again. An entry is given up only when the system owes it no
 * further answer. mutex_ guards the entries, the wanted services and the current announcement.
 */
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
  // A length of 0 is an error to MultiByteToWideChar, so empty text does not reach it.
  if (text.empty()) return {};
  // With the length given, no terminating zero is counted, so the size is that of the text itself.
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// Held while a completion runs and while the announcer lets go of what the system still
// holds, so that a late completion finds its owner gone instead of freed.
std::recursive_mutex& completion_guard() {
  // Recursive: a completion can register services anew, and the system may answer those on the
  // same thread before the call returns.
  static std::recursive_mutex guard;
  return guard;
}

// The registration's answer when the name is another host's.
bool name_conflict(DWORD status) {
  return status == DNS_ERROR_RCODE_YXDOMAIN || status == ERROR_ALREADY_EXISTS ||
         status == DNS_ERROR_RECORD_ALREADY_EXISTS;
}

}  // namespace

// The DNS-SD functions, looked up at run time. Where the library or a required function is not
// there, load() gives null and announce() says so instead.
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
  static std::unique_ptr<Api> load(const std::wstring& library) {
    auto api = std::make_unique<Api>();
    api->module = LoadLibraryW(library.c_str());
    if (!api->module) return nullptr;
    api->construct = api->find<Construct>("DnsServiceConstructInstance");
    api->free_instance = api->find<Free>("DnsServiceFreeInstance");
    api->register_service = api->find<Register>("DnsServiceRegister");
    api->deregister_service = api->find<Register>("DnsServiceDeRegister");
    api->cancel = api->find<Cancel>("DnsServiceRegisterCancel");
    // The cancel function is not required: withdraw_locked() does without it and waits for the
    // answer. On failure the unique_ptr's destructor unloads the library.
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
  // An accepted registration goes from registering to registered, then to deregistering when
  // withdrawn. A failed entry has nothing at the system and stays listed until the next withdrawal
  // removes it.
  enum class State { registering, registered, failed, deregistering };
  WindowsAnnouncer* owner = nullptr;
  // The value of round_ when it was made; a different round_ later means it has been withdrawn.
  std::uint64_t round = 0;
  ServiceDescription service;
  // Made by register_entry() and freed by deregistered(), together with the entry.
  PDNS_SERVICE_INSTANCE instance = nullptr;
  // Used again to deregister, so it has to live as long as the entry.
  DNS_SERVICE_REGISTER_REQUEST request{};
  DNS_SERVICE_CANCEL cancel{};
  State state = State::registering;
};

WindowsAnnouncer::WindowsAnnouncer(AnnouncerEvents events, std::wstring library)
    : events_(std::move(events)), api_(Api::load(library)) {
  const std::string host = local_host_name();
  host_name_ = host.substr(0, host.find('.')) + ".local";
}

WindowsAnnouncer::~WindowsAnnouncer() {
  {
    // A unique_lock, because the wait below lets go of the mutex while it sleeps; completed()
    // needs it to empty entries_.
    std::unique_lock lock(mutex_);
    wanted_.clear();
    withdraw_locked();
    // The system calls back on its own threads: wait for it, but never hang the closing.
    idle_.wait_for(lock, std::chrono::seconds(2), [this] { return entries_.empty(); });
  }
  // With the guard held, no completion is between reading `owner` and using it while it is
  // cleared.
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
  // Collected under the mutex and said after it is released, so that the listener is not called
  // with it held.
  std::vector<std::string> refusals;
  {
    std::lock_guard lock(mutex_);
    // First of all, so that the old entries are on their way out before the new round begins.
    withdraw_locked();
    wanted_ = services;
    interface_ = interface_index;
    name_number_ = 1;
    refusals = register_all();
  }
  say(refusals);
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

std::vector<std::string> WindowsAnnouncer::register_all() {
  // Both are kept as locals, because a conflict answered during the loop moves round_ and
  // name_number_ on.
  const std::uint64_t round = ++round_;
  const int number = name_number_;
  std::vector<std::string> refusals;
  for (const ServiceDescription& service : wanted_) {
    auto entry = std::make_unique<Entry>();
    entry->owner = this;
    entry->round = round;
    entry->service = service;
    entry->service.name = numbered_service_name(service.name, number);
    // In the list first: the system may answer before its call returns.
    Entry& added = *entries_.emplace_back(std::move(entry));
    if (const DWORD refused = register_entry(added); refused != ERROR_SUCCESS) {
      refusals.push_back(refused_text(added, refused));
    }
    if (round_ != round) break;  // such an answer was a conflict: registered anew already
  }
  return refusals;
}

std::string WindowsAnnouncer::refused_text(const Entry& entry, unsigned long status) const {
  return not_announced_text("the system refused " + entry.service.type + " (error " +
                            std::to_string(status) + ")");
}

void WindowsAnnouncer::say(const std::vector<std::string>& messages) const {
  if (!events_.info) return;
  for (const std::string& message : messages) events_.info(message);
}

// ERROR_SUCCESS means only that the system took the request; the outcome comes to completed(). Any
// other value is a refusal, and the entry is left as failed, so its round cannot count as
// announced.
unsigned long WindowsAnnouncer::register_entry(Entry& entry) {
  const ServiceDescription& service = entry.service;
  // For example "Kestrova3 Bridge on navpc._http._tcp.local".
  const std::wstring full_name = wide(service.name + "." + service.type + ".local");
  const std::wstring host = wide(host_name_);
  std::vector<std::wstring> keys, values;
  for (const auto& [key, value] : service.txt) {
    keys.push_back(wide(key));
    values.push_back(wide(value));
  }
  // Filled only once all strings are in place: a vector that grows moves its strings, and pointers
  // to short ones would then dangle.
  std::vector<PCWSTR> key_ptrs, value_ptrs;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    key_ptrs.push_back(keys[i].c_str());
    value_ptrs.push_back(values[i].c_str());
  }
  // No addresses are given for the host; the two zeros are the priority and the weight.
  entry.instance = api_->construct(full_name.c_str(), host.c_str(), nullptr, nullptr,
                                   static_cast<WORD>(service.port), 0, 0,
                                   static_cast<DWORD>(key_ptrs.size()), key_ptrs.data(),
                                   value_ptrs.data());
  if (!entry.instance) {
    entry.state = Entry::State::failed;
    return ERROR_OUTOFMEMORY;
  }
  entry.request.Version = REQUEST_VERSION;
  entry.request.InterfaceIndex = interface_;
  entry.request.pServiceInstance = entry.instance;
  entry.request.pRegisterCompletionCallback = [](DWORD status, PVOID context,
                                                 PDNS_SERVICE_INSTANCE instance) {
    std::lock_guard guard(completion_guard());
    // The API takes a plain function, which cannot capture, so the entry comes back as the
    // context.
    auto* e = static_cast<Entry*>(context);
    if (e->owner) e->owner->completed(*e, status, instance);
  };
  entry.request.pQueryContext = &entry;
  const DWORD status = api_->register_service(&entry.request, &entry.cancel);
  if (status == REQUEST_PENDING) return ERROR_SUCCESS;
  entry.state = Entry::State::failed;
  // An immediate ERROR_SUCCESS is not the expected "pending" answer. It is turned into an error,
  // as the caller would otherwise take the entry for one that is under way.
  return status == ERROR_SUCCESS ? ERROR_GEN_FAILURE : status;
}

// A system thread: the answer to a registration or a deregistration.
void WindowsAnnouncer::completed(Entry& entry, unsigned long status, void* instance) {
  // A unique_lock, so that it can be released before the messages are said.
  std::unique_lock lock(mutex_);
  // The instance handed to the callback is ours to free, and is not entry.instance.
  if (instance) api_->free_instance(static_cast<PDNS_SERVICE_INSTANCE>(instance));
  // The answer to a deregistration, good or bad, is the last one for this entry.
  if (entry.state == Entry::State::deregistering) {
    deregistered(entry);
    return;
  }
  // For example registered in round 3 and withdrawn since, which made round_ at least 4.
  if (entry.round != round_) {
    // Withdrawn while it registered: take it off again.
    entry.state = Entry::State::deregistering;
    // A failed registration leaves nothing to take off, and a deregistration that is not pending
    // brings no further call: in both cases the entry goes now.
    if (status != ERROR_SUCCESS ||
        api_->deregister_service(&entry.request, nullptr) != REQUEST_PENDING) {
      deregistered(entry);
    }
    return;
  }
  std::vector<std::string> messages;
  // Remembered so that the line below is said once, by the answer that completes the set.
  const bool was_all = current_.announced;
  if (status == ERROR_SUCCESS) {
    entry.state = Entry::State::registered;
  } else if (name_conflict(status) && name_number_ < MAX_NAME_NUMBER) {
    // Answered: nothing more comes for it (withdraw_locked lets go of it).
    entry.state = Entry::State::failed;
    // All services move to the next name, not just this one. The withdrawal frees `entry`, so it
    // must not be touched after it.
    ++name_number_;
    withdraw_locked();
    messages = register_all();
    lock.unlock();
    say(messages);
    return;
  } else {
    // A conflict at the last allowed number ends here too, and is reported like any other refusal.
    entry.state = Entry::State::failed;
    messages.push_back(refused_text(entry, status));
  }
  publish_locked();
  if (current_.announced && !was_all) {
    messages.push_back("Announced on the network as \"" + current_.service_name + "\" (" +
                       host_name_ + ")");
  }
  lock.unlock();
  say(messages);
}

// Call with mutex_ held and only when no further answer is due. It destroys `entry`, so the
// caller's reference is dead afterwards.
void WindowsAnnouncer::deregistered(Entry& entry) {
  if (entry.instance) api_->free_instance(entry.instance);
  entries_.remove_if([&](const auto& e) { return e.get() == &entry; });
  // Wakes the destructor, which waits for the list to empty.
  if (entries_.empty()) idle_.notify_all();
}

void WindowsAnnouncer::withdraw_locked() {
  // Makes every entry in the list an old one, so answers still on their way can no longer count
  // towards an announcement.
  ++round_;
  for (auto it = entries_.begin(); it != entries_.end();) {
    Entry& entry = **it;
    ++it;  // the system may answer, and so take `entry` out, before its call returns
    switch (entry.state) {
      case Entry::State::registered:
        entry.state = Entry::State::deregistering;
        if (api_->deregister_service(&entry.request, nullptr) != REQUEST_PENDING) {
          deregistered(entry);
        }
        break;
      case Entry::State::registering:
        // Its answer comes, and takes it off (round_ moved on); cancel to hurry it.
        if (api_->cancel) api_->cancel(&entry.cancel);
        break;
      // Already asked for; its own answer will remove it.
      case Entry::State::deregistering:
        break;
      case Entry::State::failed:
        deregistered(entry);  // nothing of it is the system's
        break;
    }
  }
  if (entries_.empty()) idle_.notify_all();
  // No entry belongs to the new round yet, so this publishes that nothing is announced.
  publish_locked();
}

// Counts only this round's registered entries: with three services wanted and two registered,
// nothing is announced yet. Call with mutex_ held.
void WindowsAnnouncer::publish_locked() {
  Announcement next;
  std::size_t registered = 0;
  for (const auto& entry : entries_) {
    if (entry->round == round_ && entry->state == Entry::State::registered) ++registered;
  }
  // The check for empty matters, as 0 registered of 0 wanted would otherwise count as announced.
  if (!wanted_.empty() && registered == wanted_.size()) {
    next.announced = true;
    next.service_name = numbered_service_name(wanted_.front().name, name_number_);
    next.host_name = host_name_;
  }
  if (next == current_) return;
  current_ = std::move(next);
  // Runs with the caller's mutex_ held, so a listener that waits here for another thread holds up
  // the announcer.
  if (events_.changed) events_.changed();
}

}  // namespace kv3
