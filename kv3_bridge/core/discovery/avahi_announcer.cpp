/*
 * Keeps the wanted services registered with the Avahi daemon through one entry group, so that they
 * share a name and go on or off the network together. announce() stores what is wanted and
 * registers it at once if the daemon runs; otherwise the client's state callback does so when it
 * comes up. The daemon's answer reaches group_state_changed(), which publishes the result or moves
 * to the next numbered name. The wanted services, the name number and the group are shared with
 * the poll thread, so they change only under the poll's lock or once that thread has stopped.
 */
#include "discovery/avahi_announcer.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

namespace kv3 {

namespace {

// A conflict that keeps coming back (a misbehaving responder) stops the renaming here.
constexpr int MAX_NAME_NUMBER = 99;

std::string error_text(int error) { return avahi_strerror(error); }

// The TXT record in its order (avahi_string_list_add_pair puts each new pair first).
AvahiStringList* txt_list(const ServiceDescription& service) {
  // Built from the back: for the pairs a, b it adds b, then a in front of it, and the list reads
  // a, b.
  AvahiStringList* list = nullptr;
  for (auto it = service.txt.rbegin(); it != service.txt.rend(); ++it) {
    list = avahi_string_list_add_pair(list, it->first.c_str(), it->second.c_str());
  }
  return list;
}

}  // namespace

void AvahiAnnouncer::PollDeleter::operator()(AvahiThreadedPoll* poll) const {
  avahi_threaded_poll_free(poll);
}

void AvahiAnnouncer::ClientDeleter::operator()(AvahiClient* client) const {
  avahi_client_free(client);  // frees its entry groups too
}

AvahiAnnouncer::AvahiAnnouncer(AnnouncerEvents events) : events_(std::move(events)) {}

AvahiAnnouncer::~AvahiAnnouncer() { disconnect(); }

bool AvahiAnnouncer::connect(std::string& why) {
  poll_.reset(avahi_threaded_poll_new());
  if (!poll_) {
    why = "the Avahi client could not be made";
    return false;
  }
  int error = 0;
  // NO_FAIL: without a daemon the client waits for one (CONNECTING) instead of failing.
  const AvahiClientCallback on_state = [](AvahiClient* client, AvahiClientState state,
                                          void* self) {
    static_cast<AvahiAnnouncer*>(self)->client_state_changed(client, state);
  };
  client_.reset(avahi_client_new(avahi_threaded_poll_get(poll_.get()), AVAHI_CLIENT_NO_FAIL,
                                 on_state, this, &error));
  if (!client_) {
    why = "the D-Bus system bus, through which Avahi is reached, is not there (" +
          error_text(error) + ")";
    // A null poll_ is how announce() knows there is no connection, so a failed attempt clears it
    // and the next announce() tries again.
    poll_.reset();
    return false;
  }
  if (avahi_threaded_poll_start(poll_.get()) < 0) {
    why = "the Avahi client's thread could not start";
    // The client works through the poll, so it goes first here and in disconnect().
    client_.reset();
    poll_.reset();
    return false;
  }
  failed_ = false;
  return true;
}

void AvahiAnnouncer::disconnect() {
  if (!poll_) return;
  // Must be called without the poll's lock and never from a callback, as it waits for the thread
  // that runs them. After it no callback can run, so the members below need no lock.
  avahi_threaded_poll_stop(poll_.get());  // joins the poll thread
  group_ = nullptr;
  client_.reset();
  poll_.reset();
}

void AvahiAnnouncer::announce(const std::vector<ServiceDescription>& services,
                              std::uint32_t interface_index) {
  // A failed client does not recover by itself, so the whole connection is made anew.
  if (poll_ && failed_) disconnect();
  if (!poll_) {
    std::string why;
    if (!connect(why)) {
      info(not_announced_text(why));
      return;
    }
  }
  avahi_threaded_poll_lock(poll_.get());
  wanted_ = services;
  interface_ = interface_index == 0 ? AVAHI_IF_UNSPEC : static_cast<int>(interface_index);
  // A new announcement tries the plain name again, even if the last one ended at "(3)".
  name_number_ = 1;
  drop_group();
  // In the states not named here (the host's name being registered or in conflict) nothing is
  // said, as the daemon is there and its next state is still to come.
  const AvahiClientState state = avahi_client_get_state(client_.get());
  if (state == AVAHI_CLIENT_S_RUNNING) {
    register_services(client_.get());
  } else if (state == AVAHI_CLIENT_CONNECTING || state == AVAHI_CLIENT_FAILURE) {
    info(not_announced_text("the Avahi daemon does not run (announced once it starts)"));
  }
  avahi_threaded_poll_unlock(poll_.get());
}

void AvahiAnnouncer::withdraw() {
  if (poll_) {
    avahi_threaded_poll_lock(poll_.get());
    // Emptied together with the group: a daemon that starts later then finds nothing to register.
    wanted_.clear();
    drop_group();
    avahi_threaded_poll_unlock(poll_.get());
  }
  // Outside the poll's lock, so the listener does not hold up Avahi's callbacks. Without a
  // connection current_ is normally empty already and no change is reported.
  publish({});
}

Announcement AvahiAnnouncer::current() const {
  std::lock_guard lock(current_mutex_);
  return current_;
}

// `client` is the callback's own: avahi_client_new calls back before it returns.
void AvahiAnnouncer::client_state_changed(AvahiClient* client, int state) {
  switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
      if (!wanted_.empty() && !group_) register_services(client);
      break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
      // The host's own name is being (re)registered: ours follow once it runs again.
      if (group_) avahi_entry_group_reset(group_);
      publish({});
      break;
    case AVAHI_CLIENT_CONNECTING:
      // The daemon went away: its groups went with it.
      group_ = nullptr;
      publish({});
      break;
    case AVAHI_CLIENT_FAILURE:
      group_ = nullptr;
      // Only noted here: disconnect() joins the poll thread, and this callback runs on it. The
      // next announce() does the cleaning up.
      failed_ = true;
      if (!wanted_.empty()) {
        info(not_announced_text("the Avahi client failed (" +
                                error_text(avahi_client_errno(client)) + ")"));
      }
      publish({});
      break;
    default:
      break;
  }
}

void AvahiAnnouncer::register_services(AvahiClient* client) {
  if (wanted_.empty()) return;
  const AvahiEntryGroupCallback on_state = [](AvahiEntryGroup* group,
                                              AvahiEntryGroupState state, void* self) {
    static_cast<AvahiAnnouncer*>(self)->group_state_changed(group, state);
  };
  // After a name conflict the group is still there, emptied by name_taken(), and is filled again.
  if (!group_) group_ = avahi_entry_group_new(client, on_state, this);
  if (!group_) {
    info(not_announced_text(error_text(avahi_client_errno(client))));
    return;
  }
  // One name for all, taken from the first service, so a conflict on one type renames every type.
  const std::string name = numbered_service_name(wanted_.front().name, name_number_);
  for (const ServiceDescription& service : wanted_) {
    AvahiStringList* txt = txt_list(service);
    // IPv4 only. The null domain and host leave both to the daemon, which uses its own defaults.
    const int error = avahi_entry_group_add_service_strlst(
        group_, interface_, AVAHI_PROTO_INET, static_cast<AvahiPublishFlags>(0), name.c_str(),
        service.type.c_str(), nullptr, nullptr, static_cast<std::uint16_t>(service.port), txt);
    // The list stays ours, so it is freed before the error is looked at, whichever way the loop
    // goes on.
    avahi_string_list_free(txt);
    if (error == AVAHI_ERR_COLLISION) {
      name_taken(client);  // taken by another service of this host
      // name_taken() has already filled the group under the next name; going on would add the old
      // name to it.
      return;
    }
    if (error < 0) {
      info(not_announced_text(error_text(error)));
      avahi_entry_group_reset(group_);
      return;
    }
  }
  // Nothing is announced before the commit, and success here only means that it was accepted:
  // group_state_changed() hears the outcome.
  const int error = avahi_entry_group_commit(group_);
  if (error < 0) info(not_announced_text(error_text(error)));
}

void AvahiAnnouncer::group_state_changed(AvahiEntryGroup* group, int state) {
  if (group != group_) return;  // a group dropped since
  switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED: {
      Announcement announcement;
      announcement.announced = true;
      // front() is there because wanted_ is only emptied or replaced under the same lock as the
      // group is dropped.
      announcement.service_name = numbered_service_name(wanted_.front().name, name_number_);
      const char* host = avahi_client_get_host_name_fqdn(avahi_entry_group_get_client(group));
      announcement.host_name = host ? host : "";
      info("Announced on the network as \"" + announcement.service_name + "\" (" +
           announcement.host_name + ")");
      publish(std::move(announcement));
      break;
    }
    case AVAHI_ENTRY_GROUP_COLLISION:
      name_taken(avahi_entry_group_get_client(group));
      break;
    case AVAHI_ENTRY_GROUP_FAILURE:
      info(not_announced_text(
          error_text(avahi_client_errno(avahi_entry_group_get_client(group)))));
      publish({});
      break;
    default:
      break;
  }
}

// Tries the next number for all services: after "Bridge" comes "Bridge (2)". It and
// register_services() call each other while names are taken on this host, and the limit ends that.
void AvahiAnnouncer::name_taken(AvahiClient* client) {
  publish({});
  if (name_number_ >= MAX_NAME_NUMBER) {
    info(not_announced_text("every name up to \"" +
                            numbered_service_name(wanted_.front().name, name_number_) +
                            "\" is taken"));
    if (group_) avahi_entry_group_reset(group_);
    return;
  }
  ++name_number_;
  // Emptied before the new try, so that services already added under the old name do not stay
  // beside the new ones.
  if (group_) avahi_entry_group_reset(group_);
  register_services(client);
}

void AvahiAnnouncer::drop_group() {
  if (group_) avahi_entry_group_free(group_);  // takes its services off the network
  group_ = nullptr;
}

// Reports only a real change, and only after the mutex is let go, so that the listener can call
// current() from within changed().
void AvahiAnnouncer::publish(Announcement announcement) {
  {
    std::lock_guard lock(current_mutex_);
    if (current_ == announcement) return;
    current_ = std::move(announcement);
  }
  if (events_.changed) events_.changed();
}

void AvahiAnnouncer::info(const std::string& message) const {
  if (events_.info) events_.info(message);
}

}  // namespace kv3
