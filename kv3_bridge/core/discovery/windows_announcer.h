#pragma once
// The announcer on Windows: the system's own DNS-SD responder (DnsServiceRegister and
// DnsServiceDeRegister of dnsapi.dll, Windows 10 1809 and later), looked up when the
// program runs so that it still starts where they are missing (older Windows, wine). The
// registrations complete on the system's threads; a mutex guards everything they touch.

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "discovery/service_announcer.h"

namespace kv3 {

class WindowsAnnouncer : public ServiceAnnouncer {
 public:
  // `library`: the DLL that has the DNS-SD calls (the system's, or a stand-in of the tests).
  explicit WindowsAnnouncer(AnnouncerEvents events, std::wstring library = L"dnsapi.dll");
  // Takes the services off the network and waits (a little) for the system to confirm.
  ~WindowsAnnouncer() override;
  WindowsAnnouncer(const WindowsAnnouncer&) = delete;
  WindowsAnnouncer& operator=(const WindowsAnnouncer&) = delete;

  void announce(const std::vector<ServiceDescription>& services,
                std::uint32_t interface_index) override;
  void withdraw() override;
  Announcement current() const override;

  struct Api;
  struct Entry;

 private:
  // Registers every wanted service under the current name; the INFO lines of those the
  // system refused at once, to be said once the mutex is let go.
  std::vector<std::string> register_all();
  // ERROR_SUCCESS when the system has it (its answer comes later), else why not.
  unsigned long register_entry(Entry& entry);
  void completed(Entry& entry, unsigned long status, void* instance);
  void deregistered(Entry& entry);
  void withdraw_locked();
  void publish_locked();
  std::string refused_text(const Entry& entry, unsigned long status) const;
  void say(const std::vector<std::string>& messages) const;  // without the mutex

  AnnouncerEvents events_;
  std::unique_ptr<Api> api_;  // null: the system has no DNS-SD registration

  // Recursive: a registration the system answered at once must not deadlock.
  mutable std::recursive_mutex mutex_;
  std::condition_variable_any idle_;
  std::vector<ServiceDescription> wanted_;
  std::uint32_t interface_ = 0;
  int name_number_ = 1;
  std::uint64_t round_ = 0;  // which announce() the live entries belong to
  std::list<std::unique_ptr<Entry>> entries_;  // alive until the system has let go of them
  Announcement current_;
  std::string host_name_;
};

}  // namespace kv3
